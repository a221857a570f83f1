#pragma once

// What the core and the queue call on the Cocoa-side windows.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/row_key.h"

namespace zl {

struct SpeedHistory;

// The error-log window.
class ErrorLogWindow {
  public:
    virtual ~ErrorLogWindow() = default;

    virtual void CreateErrorLogWindow() = 0;
    // A log entry was added (on any thread); the error-log window shows it.
    virtual void LogEntryAdded(bool isError, std::string_view text) = 0;
    virtual void ShowErrorLogWindow() = 0;
};

// The Cocoa windows' start-up.
class CocoaWindowSetup {
  public:
    virtual ~CocoaWindowSetup() = default;

    // The windows' value transformers and menu-item separators (the Cocoa start-up).
    virtual void RegisterValueTransformers() = 0;
};

// The download inspector windows.
class DownloadInspector {
  public:
    virtual ~DownloadInspector() = default;

    // The inspector of that download, if open, shows its news.
    virtual void UpdateDownloadInspector(std::uint32_t uid) = 0;
    // Opens the inspector of a download (the open one comes forward).
    virtual void ShowDownloadInspector(std::uint32_t uid) = 0;
    // The download goes away: its inspector closes with it.
    virtual void ReleaseDownloadInspector(std::uint32_t uid) = 0;
};

// The link grabber's add-files windows.
class AddFilesWindow {
  public:
    virtual ~AddFilesWindow() = default;

    // Every call opens another window.
    virtual void ShowAddFilesFromURLWindow() = 0;
    // The add-files window of a link-grabber job; `window` is the handle the job's events carry.
    virtual void AppendAddFilesStatus(const std::shared_ptr<void>& window,
                                      std::string_view text) = 0;
    virtual void ShowAddFilesAlert(const std::shared_ptr<void>& window, std::string_view text) = 0;
    virtual void CloseAddFilesWindow(const std::shared_ptr<void>& window) = 0;
    // Lets the window's controller drop its finished job.
    virtual void CleanUpAddFilesJob(const std::shared_ptr<void>& window) = 0;
};

// About and the bandwidth graph.
class InformationWindows {
  public:
    virtual ~InformationWindows() = default;

    // Every call opens another About window.
    virtual void ShowAboutWindow() = 0;
    // On the application's speed history; the open window comes forward.
    virtual void ShowBandwidthWindow(SpeedHistory& history) = 0;
};

// The one preferences window.
class PreferencesWindow {
  public:
    virtual ~PreferencesWindow() = default;

    // At this pane; -1 for the pane shown last. An open window only comes forward.
    virtual void ShowPreferencesWindow(std::int32_t pane) = 0;
};

// The Cocoa-side windows that the application's commands open.
class CocoaCommandWindows {
  public:
    virtual ~CocoaCommandWindows() = default;

    // With nothing filled in.
    virtual void ShowConnectDialog() = 0;
    // With this host text filled in (the computer that sent a received file).
    virtual void ShowConnectDialogForHost(const std::string& host) = 0;
    // For a Bonjour computer at its resolved "address:port"; the dialog connects as the user
    // says and its closing ends the computer's `connecting`. False when none opened.
    virtual bool ShowRendezvousConnectDialog(const std::string& address,
                                             const std::string& serviceName) = 0;
    virtual void ChooseFileAndSend() = 0;
    // The host picker that sends these files.
    virtual void ShowSendFileWindow(const std::vector<std::filesystem::path>& files) = 0;
};

// The windows of one upload (by its main-list row).
class UploadWindows {
  public:
    virtual ~UploadWindows() = default;

    // Its target; an upload that is uploading opens none.
    virtual void ShowEditUploadWindow(const RowKey& row) = 0;
    // The receiver refused an upload's account: its password (or, with `userWasValid`, its
    // right to upload); the user may try again with other credentials.
    virtual void ShowUploadAuthFailureWindow(const RowKey& row, bool userWasValid) = 0;
    // Another window of the upload's transfer log, following it while it grows.
    virtual void ShowUploadLogWindow(const RowKey& row) = 0;
};

}  // namespace zl
