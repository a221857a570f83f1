#pragma once

// The send-file host picker (nib "CSendFile"): it asks to which computer one or more files go
// (a connected computer that lets this copy upload, a Bonjour computer that takes uploads, or
// one typed by hand, with the favourites to fill it) and queues one upload per file. Several
// pickers may be open; each lives as long as its window.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace zl {

// One computer of the picker's list.
struct UploadHost {
    std::string hostName;  // shown in the list
    // The transfer server as "address:port" (the sharing port plus one), or the Bonjour
    // service name that the upload resolves when it starts.
    std::string address;
    std::string user;
    std::string password;
    bool rendezvous = false;
};

// The Bonjour computers that are not connected and take uploads (all of them while the upload
// services are not browsed), then the connected hosts that no session works on and that let
// this copy upload; each table in its own order.
std::vector<UploadHost> CollectUploadHosts();

// A new picker for the files; null when its nib is missing.
QWidget* ShowSendFileWindow(const std::vector<std::filesystem::path>& files);

// The application-modal chooser; the first of the chosen files, none when cancelled.
std::optional<std::filesystem::path> ChooseFileToSend();
// Chooses a file and opens a picker for it.
void ChooseFileAndSend();

}  // namespace zl
