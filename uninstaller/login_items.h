#pragma once

// The login items (XDG autostart entries) and the menu helper's message port.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/runtime/result_codes.h"

namespace zl {

inline constexpr const char* kMenuHelperSuffix = "ZU Vidi Varodu.app";
inline constexpr const char* kMenuHelperPortName = "com.quarnel.ZephlowWatchListPort";
inline constexpr std::int32_t kMenuHelperQuitMessage = 4;

struct LoginItem {
    std::filesystem::path entry;  // the autostart desktop file
    std::string path;             // the program its Exec key starts
};

// The current user's login items in name order: each autostart entry with the program of its
// Exec key (quotes and escapes undone).
std::vector<LoginItem> CopyLoginItemsArray();

// Removes the last login item whose program ends with "ZU Vidi Varodu.app".
void RemoveMenuAppFromLogin();

// The helper's port: a socket in the folder of the application's scripting socket.
std::filesystem::path MenuHelperPort();
// Sends message 4 (quit) when the port exists, waiting at most 0.5 s, without a reply.
void KillMenuApp();

}  // namespace zl
