#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/runtime/result_codes.h"

namespace zl {

// The bus that logind answers on; empty means $DBUS_SYSTEM_BUS_ADDRESS, else the system's
// socket. Tests point it at a private bus.
void SetSystemBusAddress(std::string address);

// Asks the file manager (org.freedesktop.FileManager1 on the session bus) to show the items
// selected in their folders.
OSStatus ShowItemsInFileManager(const std::vector<std::filesystem::path>& items);

// logind's Manager.PowerOff, Manager.Suspend (interactive, so polkit may ask the user) and
// Terminate on the caller's own session.
OSStatus RequestPowerOff();
OSStatus RequestSuspend();
OSStatus RequestSessionLogOut();

// Starts a program with exactly this argument vector (never through a shell), without
// waiting for it; it is reaped when it ends. `argv[0]` is a path or a name looked up in PATH.
OSStatus SpawnDetached(const std::vector<std::string>& argv, pid_t* pid = nullptr);

// The program that opens files and URLs with their default application.
void SetOpenCommand(std::string program);
// Opens a file, a folder or a URL with its default application.
OSStatus OpenWithDefaultApplication(const std::string& target);

}  // namespace zl
