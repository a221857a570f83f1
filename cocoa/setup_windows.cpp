/*
 * Runs the set-up and update sheets, installs or removes the helper pieces they decide about, and
 * checks for a newer version. The preference "setup type" links the parts: an answer to the set-up
 * sheet stores 1 or 2, and ApplySetupType and IsUpdateSheetNeeded later act on that number. The
 * update check fetches the version file on a detached task and returns to the main thread for
 * every alert or window. Sheets and the notice window share one command handler, which releases
 * the window and then passes on the answer.
 */
#include "cocoa/setup_windows.h"

#include <QFont>
#include <QLabel>
#include <functional>

#include "cocoa/cocoa_window_loading.h"
#include "core/browser_components.h"
#include "core/file_mappings.h"
#include "core/log.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "core/toolbox_helpers.h"
#include "platform/desktop/desktop_actions.h"
#include "platform/gui/localized_strings.h"
#include "platform/gui/modal_dialog.h"
#include "platform/gui/window.h"
#include "platform/gui/window_controller.h"
#include "platform/net/url.h"
#include "platform/prefs/preferences.h"
#include "platform/runtime/main_thread.h"
#include "platform/runtime/task.h"
#include "queue/web_page_fetch.h"

namespace zl {

namespace fs = std::filesystem;

namespace {

constexpr std::int32_t kTitleControl = 1;
constexpr std::int32_t kVersionTextControl = 4;
constexpr double kTitlePoints = 18;
constexpr FourCharCode kOK = FourCC("ok  ");
constexpr FourCharCode kNo = FourCC("not!");
constexpr std::size_t kUpdateCheckStack = 0x5000;

// System font, 18 points, bold, red.
void GiveTitleStyle(gui::Window& window) {
    // A nib without this label, or with another kind of control under the number, keeps its window
    // unstyled and still usable.
    auto* title = qobject_cast<QLabel*>(window.GetControl(kTitleControl));
    if (!title) {
        return;
    }
    QFont font = title->font();
    font.setPointSizeF(kTitlePoints);
    font.setBold(true);
    title->setFont(font);
    title->setStyleSheet("color: #ff0000");
}

// OK and "not!" each release the window, then `answer` learns which it was.
void AnswerOKOrNot(gui::Window& window, std::function<void(bool)> answer) {
    auto& controller = gui::MakeController<gui::WindowController>(window);
    controller.HandleCommands([&window, answer = std::move(answer)](FourCharCode command) {
        // Other commands are passed on unhandled and leave the window open; only the two buttons
        // end it.
        if (command != kOK && command != kNo) {
            return eventNotHandledErr;
        }
        window.Release();
        answer(command == kOK);
        return noErr;
    });
}

// The sheet on the queue window (a plain window while there is none); each answer releases it.
void ShowSheet(const char* windowName, void (*answer)(bool)) {
    gui::Window* sheet = LoadCocoaWindow("setup", windowName);
    if (!sheet) {
        return;
    }
    GiveTitleStyle(*sheet);
    AnswerOKOrNot(*sheet, answer);
    if (gui::Window* owner = gui::AlertOwner()) {
        // The owner is shown first, since a sheet attached to a hidden window would not be seen.
        owner->Show();
        sheet->ShowAsSheet(*owner);
    } else {
        sheet->Centre();
        sheet->Select();
    }
}

void StoreSetupType(std::int32_t type) {
    SetAppIntegerPreference("setup type", type);
    Preferences().Synchronize();
}

std::int64_t StoredSetupType() {
    // A missing or non-integer preference reads as 0, which is neither installed (1) nor declined
    // (2): ApplySetupType then touches nothing and no update sheet is wanted.
    return Preferences().Copy("setup type").AsInteger().value_or(0);
}

// The pieces but the plug-in, each when it is missing or older.
void InstallMissingPiecesButPlugin() {
    if (IsContextualMenuPluginMissing()) {
        InstallContextualMenuPlugin();
    }
    if (IsInputManagerOutdated()) {
        InstallInputManager();
    }
}

void RemoveEveryPiece() {
    RemoveBrowserPlugins();
    RemoveInputManager();
    RemoveContextualMenuPlugin();
}

}  // namespace

bool InstalledBrowserPlugin::IsBrowserPluginOutdated(const fs::path& folder) {
    return IsBrowserPluginOutdatedIn(folder);
}

OSStatus InstalledBrowserPlugin::InstallFreshCopy(const fs::path& folder) {
    return InstallFreshBrowserPlugin(folder);
}

void InstalledBrowserPlugin::RestorePluginFileMappings() {
    RestoreAllTypeData();
}

void InstalledBrowserPlugin::InstallPluginFileMappings(const fs::path& plugin) {
    // The zl:: is needed: inside the class the bare name finds this method first, and the call
    // would recurse without end.
    zl::InstallPluginFileMappings(plugin);
}

void InstallBrowserPlugin() {
    InstalledBrowserPlugin plugin;
    // The two arguments select another overload, which works through the BrowserPluginFiles
    // interface; this function only supplies the installed plug-in and the type setting.
    InstallBrowserPlugin(plugin, SystemPlugSetting());
}

void AnswerSetup(bool install) {
    if (install) {
        // The stored 1 makes later calls of ApplySetupType put back pieces that went missing,
        // while the 2 of the other branch makes them remove the pieces again.
        StoreSetupType(1);
        RemoveBrowserPlugins();
        InstallBrowserPlugin();
        InstallContextualMenuPlugin();
        InstallInputManager();
    } else {
        RemoveEveryPiece();
        StoreSetupType(2);
    }
    InstallDesktopEntry();
}

void AnswerUpdate(bool update) {
    // Declining stores nothing, so "setup type" stays 1 and a later run of the program can offer
    // the update again.
    if (!update) {
        return;
    }
    // The plug-in is tested here because InstallMissingPiecesButPlugin leaves it out; pieces that
    // are up to date are not installed again.
    if (IsBrowserPluginOutdated()) {
        InstallBrowserPlugin();
    }
    InstallMissingPiecesButPlugin();
}

void ApplySetupType() {
    switch (StoredSetupType()) {
        case 1:
            InstallMissingPiecesButPlugin();
            break;
        case 2:
            RemoveEveryPiece();
            break;
        default:
            break;
    }
}

bool IsUpdateSheetNeeded() {
    // After a declined or unanswered set-up, missing pieces are expected, so they are not even
    // looked for.
    if (StoredSetupType() != 1) {
        return false;
    }
    return IsInputManagerOutdated() || IsBrowserPluginOutdated() || IsContextualMenuPluginMissing();
}

void SetupWindowsService::ShowSetupSheet() {
    ShowSheet("setup", AnswerSetup);
}

void SetupWindowsService::ShowUpdateSheetIfNeeded() {
    if (updateSheetOffered_) {
        return;
    }
    // Set before the test, so a call that finds every piece in order uses up the single offer too.
    // A piece that goes missing later brings no sheet from this service object.
    updateSheetOffered_ = true;
    if (IsUpdateSheetNeeded()) {
        ShowSheet("update", AnswerUpdate);
    }
}

void SetupWindowsService::CheckForUpdate(bool automatic) {
    const std::optional<Url> url = Url::Parse(VersionFileURL());
    if (!url) {
        ShowUpdateCheckFailure(UpdateHost(), "its address is not valid", automatic);
        return;
    }
    // The task is detached and may outlive this call, so the address, the server name and the flag
    // are captured by value.
    const OSStatus started = Task::StartDetached(
        "update check", kUpdateCheckStack, [url = *url, server = UpdateHost(), automatic] {
            WebPageInfo info;
            const std::optional<std::string> body = FetchURL(url, std::nullopt, &info);
            if (body) {
                // The blocks given to RunOnMainThread refer to locals of the task, so they rely on
                // it returning only after they have run.
                RunOnMainThread([&] { ShowUpdateResult(*body, automatic); });
            } else {
                const std::string reason = FetchFailureReason(info);
                RunOnMainThread([&] { ShowUpdateCheckFailure(server, reason, automatic); });
            }
        });
    if (started != noErr) {
        AddLogMessage(true,
                      "The update check could not start, error " + std::to_string(started) + "\r");
    }
}

void ShowUpdateCheckFailure(const std::string& server, const std::string& reason, bool automatic) {
    AddLogMessage(true, "The update check could not reach " + server + ": " + reason + "\r");
    // The log line is written in both cases; an automatic check leaves it at that and does not
    // interrupt the user.
    if (!automatic) {
        Service<Alerts>().ShowStandardAlert(
            gui::FormatString(gui::LocalizedString("The update server %@ could not be reached: %@"),
                              {server, reason}));
    }
}

void ShowUpdateResult(const std::string& versionFile, bool automatic) {
    // The switch below does not look at `automatic`. Whatever an automatic check should keep quiet
    // about must therefore come back from DecideUpdate as kNothing, because kCorrupt and kLatest
    // show an alert whenever they are returned.
    const UpdateDecision decision = DecideUpdate(versionFile, automatic);
    switch (decision.outcome) {
        case UpdateOutcome::kCorrupt:
            Service<Alerts>().ShowStandardAlert(
                gui::LocalizedString("Could not retrieve version Data. Corrupt data"));
            break;
        case UpdateOutcome::kLatest:
            Service<Alerts>().ShowStandardAlert(
                gui::LocalizedString("You are using the latest version of Zephlow"));
            break;
        case UpdateOutcome::kNewer:
            ShowUpdateNotice(decision.versionText);
            break;
        case UpdateOutcome::kNothing:
            break;
    }
}

QWidget* ShowUpdateNotice(const std::string& versionText) {
    gui::Window* window = LoadCocoaWindow("version", "new");
    if (!window) {
        return nullptr;
    }
    if (QWidget* text = window->GetControl(kVersionTextControl)) {
        // The control's own text from the nib is the format, so the version replaces its
        // placeholder. This has to happen once per loaded window, as the result no longer holds
        // the placeholder.
        gui::SetControlText(text, gui::FormatString(gui::GetControlText(text), {versionText}));
    }
    window->InstallStandardHandler();
    AnswerOKOrNot(*window, [](bool ok) {
        // Only OK opens the download page. The short-circuit keeps "not!" from opening it, and a
        // page that fails to open is reported in the log alone.
        if (ok && OpenWithDefaultApplication(kMakerDownloadPage) != noErr) {
            AddLogMessage(true,
                          std::string("The page ") + kMakerDownloadPage + " could not be opened\r");
        }
    });
    window->Centre();
    window->Select();
    return window->Widget();
}

}  // namespace zl
