/*
 * Runs the application's menu, dock and service commands. A single table maps each command code to
 * a handler and an enabled test; ProcessApplicationCommand and UpdateApplicationCommandStatus both
 * look their row up there, so what a menu item shows and what the command does rest on the same
 * test. BuildDockMenu hands out codes from that table, so a choice in the dock comes back through
 * the same lookup. The remaining functions act on the main list's selection or contents, and
 * several of them branch on the container being shown. The bandwidth functions share
 * gSettings.bandwidth: they change its limit, then send it to the limiter and save it.
 */
#include "core/application_commands.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <vector>

#include "core/application.h"
#include "core/cocoa_bridge.h"
#include "core/command_ids.h"
#include "core/containers.h"
#include "core/file_helpers.h"
#include "core/log.h"
#include "core/main_list_changes.h"
#include "core/preferences.h"
#include "core/row_ids.h"
#include "core/seams/application_services.h"
#include "core/seams/cocoa_windows.h"
#include "core/seams/queue.h"
#include "core/seams/sharing.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "core/speed_history.h"
#include "core/string_url_helpers.h"
#include "core/system_actions.h"
#include "core/toolbox_helpers.h"
#include "platform/runtime/main_thread.h"
#include "platform/strings/localized_strings.h"

namespace zl {
namespace {

constexpr std::uint32_t kAnyStatus = 0xFFFFFFFF;
// Covers bits 4 to 8, so the two running states below, 4 and 8, fall outside it. EditSelectedRows
// passes it to keep running downloads out of the edit dialog.
constexpr std::uint32_t kInactiveStatusMask = 0x1F0;
constexpr std::uint32_t kDownloading = 4;
constexpr std::uint32_t kStarting = 8;
constexpr std::int32_t kLastShownPane = -1;
constexpr std::int32_t kInformationPane = 14;
constexpr std::int32_t kFiltersPane = 7;

bool UploadsShown() {
    return gCurrentContainer == kMyUploadsContainer;
}

// Turns the main list's selected rows into keys and keeps only those that have an upload state, so
// a selected row that is no upload is dropped. The result may be empty, even with rows selected.
std::vector<RowKey> SelectedUploadRows() {
    std::vector<RowKey> rows;
    for (const std::uintptr_t row : Service<MainList>().SelectedMainListRows()) {
        const RowKey key = KeyOfRowID(row);
        if (Service<SharingRows>().UploadRowState(key)) {
            rows.push_back(key);
        }
    }
    return rows;
}

// The selection is asked for once, before the first call to `open`. `open` is a plain function
// pointer, so callers can pass only lambdas that capture nothing.
void ForEachSelectedElement(std::uint32_t mask, void (*open)(std::uint32_t uid)) {
    for (const std::uint32_t uid : Service<QueueCommands>().SelectedElementUIDs(mask)) {
        open(uid);
    }
}

// The selected uploads while My Uploads is shown, else the selected elements the mask lets in.
void ForEachSelectedRow(std::uint32_t mask, void (*openUpload)(const RowKey& row),
                        void (*openElement)(std::uint32_t uid)) {
    // The mask applies to queue elements alone. With My Uploads shown, every selected upload is
    // opened whatever its status.
    if (!UploadsShown()) {
        ForEachSelectedElement(mask, openElement);
        return;
    }
    for (const RowKey& row : SelectedUploadRows()) {
        openUpload(row);
    }
}

// A section of the source list that the View menu hides and shows again: its preference, its
// flag, its row where it has one, and the menu item's two titles.
struct HiddenSection {
    const char* preference;
    // Null where gSettings holds no flag for the section; its state is then read from the stored
    // preference each time.
    bool PreferenceSettings::*flag;
    // Zero means there is no single source list row to take away or put back, and toggling then
    // changes only the preference, the flag and the title.
    std::uint32_t row;
    // Both titles are keys for LocalizedString, not the text to show as it stands.
    const char* hideTitle;
    const char* showTitle;
};

const std::map<FourCharCode, HiddenSection>& HiddenSections() {
    // Adding an entry here is enough to get a working command: ApplicationCommands makes one row
    // for each entry, and the status update finds the title here.
    static const std::map<FourCharCode, HiddenSection> sections = {
        {kHideFileSharingCommand,
         {"show file sharing", &PreferenceSettings::showFileSharing, 0, "Hide File Sharing",
          "Show File Sharing"}},
        {kHideMyUploadsCommand,
         {"show uploads", &PreferenceSettings::showUploads, kMyUploadsContainer, "Hide Uploads",
          "Show Uploads"}},
        {kHideMyServersCommand,
         {"show servers", &PreferenceSettings::showServers, kMyServersContainer, "Hide Servers",
          "Show Servers"}},
        {kHideMyFiltersCommand,
         {"show filters", &PreferenceSettings::showFilters, kMyFiltersContainer, "Hide Filters",
          "Show Filters"}},
        {kHideHistoryCommand,
         {"show history", &PreferenceSettings::showHistory, kHistoryContainer, "Hide History",
          "Show History"}},
        {kHideReceivedFilesCommand,
         {"show received files", nullptr, kReceivedFilesContainer, "Hide Received Files",
          "Show Received Files"}},
        {kHideRemoteCommand,
         {"show remote", &PreferenceSettings::showRemote, 0, "Hide Remote Computers",
          "Show Remote Computers"}},
        {kHideRendezvousCommand,
         {"show rendezvous", &PreferenceSettings::showRendezvous, 0, "Hide Bonjour Computers",
          "Show Bonjour Computers"}},
    };
    return sections;
}

bool IsSectionShown(const HiddenSection& section) {
    // The member access binds before `.*`, so this reads the gSettings member that section.flag
    // points to.
    return section.flag ? gSettings.*section.flag : GetDefaultsBool(section.preference);
}

void UpdateSectionTitle(FourCharCode command, const HiddenSection& section) {
    Service<ApplicationWindows>().SetCommandTitle(
        command, LocalizedString(IsSectionShown(section) ? section.hideTitle : section.showTitle));
}

// The item hides a shown section and shows a hidden one, and says which it will do.
void ToggleSection(FourCharCode command, const HiddenSection& section) {
    // Worked out before the preference is written. For a section without a flag, IsSectionShown
    // reads that very preference, so asking again after the write would no longer tell the old
    // state.
    const bool show = !IsSectionShown(section);
    SetPreferenceValue(section.preference, Value::Boolean(show));
    if (section.flag) {
        // The flag has to change before the steps below, since the title is chosen from it and the
        // source list is told to show its rows as the settings say.
        gSettings.*section.flag = show;
    }
    // Hiding removes just this section's row, while showing asks the source list to bring its
    // fixed rows in line with the settings.
    if (section.row != 0 && !show) {
        Service<SourceList>().RemoveSidebarRow(section.row);
    } else if (section.row != 0) {
        Service<SourceList>().ShowFixedRowsAsSettingsSay();
    }
    UpdateSectionTitle(command, section);
}

void Quit() {
    // The warning needs both a file being received and the preference turned on. In that case
    // nothing here requests the quit; it is left to what follows the warning.
    if (Service<SharingNetwork>().ReceivingCount() > 0 &&
        GetDefaultsBool("warn on quit if receiving file")) {
        Service<ApplicationWindows>().ShowQuitWhileReceivingWarning();
    } else {
        RequestApplicationQuit();
    }
}

void NewItem() {
    // What "new" means follows the container shown: a filter, a connection, an upload, or
    // otherwise a download. kNewCommand is coarser and tells only uploads from everything else.
    switch (gCurrentContainer) {
        case kMyFiltersContainer:
            Service<PreferencesWindow>().ShowPreferencesWindow(kFiltersPane);
            break;
        case 5:
        case kMyServersContainer:
            Service<CocoaCommandWindows>().ShowConnectDialog();
            break;
        case kMyUploadsContainer:
            Service<CocoaCommandWindows>().ChooseFileAndSend();
            break;
        default:
            Service<WindowCommands>().ShowAddDownloadDialog();
            break;
    }
}

// Made on first use: here it is the user's own folder, where the scripts are put.
void OpenScriptsFolder() {
    std::error_code error;
    // The error_code form reports failure without throwing, and a folder that already exists is no
    // error, so this can run on each use.
    std::filesystem::create_directories(ScriptsFolder(), error);
    if (error) {
        AddLogMessage(true, "The Scripts folder could not be made: " + error.message() + "\r");
        return;
    }
    OpenItemsInFinder({ScriptsFolder()});
}

void ToggleFloater() {
    if (Service<FloaterWindow>().IsFloaterOpen()) {
        Service<FloaterWindow>().ReleaseFloaterWindow();
    } else {
        Service<FloaterWindow>().ShowFloaterWindow();
    }
}

void SliderChanged() {
    const auto slider = Service<WindowCommands>().BandwidthSliderValue();
    BandwidthSetting& bandwidth = gSettings.bandwidth;
    // An empty value means there is no slider to read; the limit then stays as it was, and nothing
    // is sent or saved.
    if (!slider) {
        return;
    }
    // The slider gives a percentage of the total. At 25 with a total of 1048576 the limit becomes
    // 0.25 * 1048576 = 262144 bytes per second; fractions are cut off.
    bandwidth.limit = static_cast<std::int32_t>(static_cast<float>(*slider) / 100.0f *
                                                static_cast<float>(bandwidth.total));
    SendDownloadLimit(bandwidth.limit);
    Service<PreferenceStore>().SaveBandwidthSettings();
}

bool Always() {
    return true;
}

bool LimiterOn() {
    return gSettings.bandwidth.status;
}

bool SpeedHistoryKept() {
    // Guards the bandwidth window's handler, which dereferences gSpeedHistory.
    // ProcessApplicationCommand makes this test right before it calls the handler.
    return gSpeedHistory != nullptr;
}

bool DocumentWindowInFront() {
    return Service<ApplicationWindows>().IsDocumentWindowInFront();
}

// One command of the event hub: what it does (its command is passed, so a row may stand for a
// range), when it is enabled, and whether it then goes on to the next handler.
struct ApplicationCommand {
    FourCharCode command;
    void (*handler)(FourCharCode command);
    bool (*enabled)();
    bool passesOn = false;
};

using Code = FourCharCode;

void ToggleSectionOf(FourCharCode command) {
    // `at` throws for a code that is not in the map, so this handler may stand only in rows made
    // from HiddenSections.
    ToggleSection(command, HiddenSections().at(command));
}

void StepCommand(FourCharCode command) {
    // The step is the distance from the base code: base + 7 gives step 7, which is 35 % of the
    // total.
    SetBandwidthStep(static_cast<int>(command - kDockBandwidthStepBase));
}

const std::vector<ApplicationCommand>& ApplicationCommands() {
    // Built once, on first use, and not changed afterwards, so the row pointers
    // FindApplicationCommand returns stay valid. The enabled tests are stored as functions and run
    // anew at each query.
    static const std::vector<ApplicationCommand> table = [] {
        std::vector<ApplicationCommand> rows = {
            {kAboutCommand, [](Code) { Service<InformationWindows>().ShowAboutWindow(); }, Always},
            {kAddFilesFromURLCommand,
             [](Code) { Service<AddFilesWindow>().ShowAddFilesFromURLWindow(); }, Always},
            {kBandwidthCommand,
             [](Code) { Service<InformationWindows>().ShowBandwidthWindow(*gSpeedHistory); },
             SpeedHistoryKept},
            {kConnectCommand, [](Code) { Service<CocoaCommandWindows>().ShowConnectDialog(); },
             Always},
            {kGetInfoCommand,
             [](Code) { Service<PreferencesWindow>().ShowPreferencesWindow(kInformationPane); },
             Always},
            {kPreferencesCommand,
             [](Code) { Service<PreferencesWindow>().ShowPreferencesWindow(kLastShownPane); },
             Always},
            {kSendFilesCommand, [](Code) { Service<CocoaCommandWindows>().ChooseFileAndSend(); },
             Always},
            {kViewLogCommand, [](Code) { Service<ErrorLogWindow>().ShowErrorLogWindow(); }, Always},
            {kToggleQueueWindowCommand, [](Code) { Service<WindowCommands>().ToggleQueueWindow(); },
             Always},
            {kOpenDownloadFolderCommand,
             [](Code) { Service<WindowCommands>().OpenDownloadFolder(); }, Always},
            {kOpenUploadFolderCommand, [](Code) { Service<WindowCommands>().OpenIncomingFolder(); },
             Always},
            {kViewOptionsCommand, [](Code) { Service<WindowCommands>().ShowViewOptionsWindow(); },
             Always},
            {kViewServerActivityCommand,
             [](Code) { Service<ServerActivityWindow>().ShowServerActivityWindow(); }, Always},
            {kScheduleCommand, [](Code) { Service<QueueCommands>().ShowSchedulesWindow(); },
             Always},
            {kToggleFloaterCommand, [](Code) { ToggleFloater(); }, Always},
            {kNewCommand,
             [](Code) {
                 UploadsShown() ? Service<CocoaCommandWindows>().ChooseFileAndSend()
                                : Service<WindowCommands>().ShowAddDownloadDialog();
             },
             Always},
            {kNewItemCommand, [](Code) { NewItem(); }, Always},
            {kBandwidthSliderCommand, [](Code) { SliderChanged(); }, LimiterOn},
            {kCheckForUpdatesCommand,
             [](Code) { Service<SetupAndUpdates>().CheckForUpdate(false); }, Always, true},
            {kOpenHomePageCommand, [](Code) { OpenMakerHomePage(); }, Always},
            {kOpenScriptsFolderCommand, [](Code) { OpenScriptsFolder(); }, Always},
            {kRevealLogFileCommand, [](Code) { RevealInFinder(LogFile()); }, Always},
            {kSwitchAppearanceCommand, [](Code) { ToggleAppearance(); }, Always},
            // Closing is the standard window command's: the hub only says when there is a
            // window to close.
            {kCloseCommand, [](Code) {}, DocumentWindowInFront, true},
            {kQuitCommand, [](Code) { Quit(); }, Always},
        };
        for (const auto& [command, section] : HiddenSections()) {
            rows.push_back({command, ToggleSectionOf, Always});
        }
        // Steps count from 1, so the base code itself stands for no step.
        for (int step = 1; step <= kDockBandwidthSteps; ++step) {
            rows.push_back(
                {kDockBandwidthStepBase + static_cast<FourCharCode>(step), StepCommand, Always});
        }
        return rows;
    }();
    return table;
}

const ApplicationCommand* FindApplicationCommand(FourCharCode command) {
    const auto& table = ApplicationCommands();
    // The first row with the code wins; a second row for the same code would never be reached.
    const auto found = std::find_if(table.begin(), table.end(),
                                    [command](const auto& row) { return row.command == command; });
    return found == table.end() ? nullptr : &*found;
}

// Command 0 marks lines that carry no command of their own, such as headings, progress lines and
// the parent of a submenu.
CommandMenuItem Entry(std::string title, FourCharCode command = 0, bool enabled = true,
                      int indent = 0) {
    CommandMenuItem item;
    item.title = std::move(title);
    item.command = command;
    item.enabled = enabled;
    item.indent = indent;
    return item;
}

std::string StepTitle(int step, std::int32_t total) {
    char title[96];
    // Each step is a twentieth of the total. Step 10 of 2097152 bytes per second reads "50 % (1024
    // kbytes/s)".
    std::snprintf(
        title, sizeof title, "%d %% (%d kbytes/s)", 5 * step,
        static_cast<int>(static_cast<float>(step) / 20.0f * static_cast<float>(total) / 1024.0f));
    return title;
}

void AppendRunningDownloads(CommandMenu& menu) {
    const auto running = Service<QueueCommands>().RunningDownloads();
    if (running.empty()) {
        return;
    }
    menu.items.push_back(Entry(LocalizedString("Downloads"), 0, false));
    for (const auto& download : running) {
        if (download.name.empty()) {
            continue;
        }
        const double kilobytes = static_cast<float>(download.speed / 1024.0);
        std::string title;
        if (download.status == kStarting) {
            title = FormatString(LocalizedString("%@: Starting"), {download.name});
        } else if (download.status == kDownloading && download.size > 0) {
            // The size is known to be above zero here, so the division holds: 512 of 2048 bytes
            // gives 25.00%. Without a known size, the next branch shows the speed alone.
            const double percent = static_cast<float>(static_cast<double>(download.done) * 100.0 /
                                                      static_cast<double>(download.size));
            title = FormatString(LocalizedString("%@: %.2f%% at %.1f k/s"),
                                 {download.name, percent, kilobytes});
        } else if (download.status == kDownloading) {
            title = FormatString(LocalizedString("%@: Downloading at  %.1f k/s"),
                                 {download.name, kilobytes});
        } else {
            continue;
        }
        menu.items.push_back(Entry(title, 0, false, 1));
    }
}

void AppendActiveUploads(CommandMenu& menu) {
    const auto uploads = Service<UploadCommands>().CopyActiveUploads();
    if (uploads.empty()) {
        return;
    }
    menu.items.push_back(Entry(LocalizedString("Uploads"), 0, false));
    for (const auto& upload : uploads) {
        // An upload of size zero shows 0.00% instead of dividing by zero.
        const double percent = upload.size > 0
                                   ? static_cast<float>(static_cast<double>(upload.sent) * 100.0 /
                                                        static_cast<double>(upload.size))
                                   : 0.0;
        const double kilobytes = static_cast<float>(upload.speed / 1024.0);
        menu.items.push_back(Entry(FormatString(LocalizedString("%@: %.2f%% at %.1f k/s"),
                                                {upload.name, percent, kilobytes}),
                                   0, false, 1));
    }
}

void AppendBandwidthSteps(CommandMenu& menu) {
    const BandwidthSetting& bandwidth = gSettings.bandwidth;
    if (!bandwidth.status) {
        return;
    }
    CommandMenuItem limiter = Entry(LocalizedString("Bandwidth limiter active"));
    limiter.submenuID = kDockBandwidthMenuID;
    // This yields exactly one step, with 1 as the fallback, so one item of the submenu carries the
    // check mark even when the limit matches no step.
    const int checked = CheckedBandwidthStep(bandwidth.limit, bandwidth.total);
    for (int step = 1; step <= kDockBandwidthSteps; ++step) {
        CommandMenuItem item =
            Entry(StepTitle(step, bandwidth.total), kDockBandwidthStepBase + step);
        item.checked = step == checked;
        limiter.submenu.push_back(std::move(item));
    }
    menu.items.push_back(std::move(limiter));
}

}  // namespace

// Adds nothing to an empty menu or after another separator. BuildDockMenu can therefore call it
// after each section without knowing whether that section added any items.
void CommandMenu::AppendSeparator() {
    if (!items.empty() && !items.back().separator) {
        CommandMenuItem separator;
        separator.separator = true;
        items.push_back(separator);
    }
}

OSStatus ProcessApplicationCommand(FourCharCode command) {
    const ApplicationCommand* row = FindApplicationCommand(command);
    if (!row) {
        return eventNotHandledErr;
    }
    // A disabled command does nothing, whichever way it came; what the row passes on goes on.
    if (row->enabled()) {
        row->handler(command);
    }
    // A disabled command whose row does not pass on still returns noErr, so the event stops here
    // rather than reaching another handler.
    return row->passesOn ? eventNotHandledErr : noErr;
}

OSStatus UpdateApplicationCommandStatus(FourCharCode command) {
    const ApplicationCommand* row = FindApplicationCommand(command);
    if (!row) {
        return eventNotHandledErr;
    }
    Service<ApplicationWindows>().EnableCommand(command, row->enabled());
    // Section items also get their title set again here, so it follows the present setting even if
    // that was changed by something other than the menu item.
    if (const auto hidden = HiddenSections().find(command); hidden != HiddenSections().end()) {
        UpdateSectionTitle(command, hidden->second);
    }
    return noErr;
}

CommandMenu BuildDockMenu() {
    CommandMenu menu;
    menu.id = kDockMenuID;
    AppendRunningDownloads(menu);
    menu.AppendSeparator();
    AppendActiveUploads(menu);
    menu.AppendSeparator();
    for (const FourCharCode folder : {kOpenDownloadFolderCommand, kOpenUploadFolderCommand}) {
        // The titles are taken from the menu bar's items for the same commands, so the two menus
        // read alike.
        menu.items.push_back(Entry(Service<ApplicationWindows>().MenuBarItemTitle(folder), folder));
    }
    menu.AppendSeparator();
    AppendBandwidthSteps(menu);
    menu.AppendSeparator();
    // The title names the appearance the command switches to, not the one in use.
    menu.items.push_back(Entry(LocalizedString(GetAppearanceType() == kMetalAppearance
                                                   ? "Switch Appearance to Aqua"
                                                   : "Switch Appearance to brushed metal"),
                               kSwitchAppearanceCommand));
    return menu;
}

// Finds the step whose share of the total lies nearest the limit. Step s covers limits above (2s -
// 1)/40 and up to (2s + 1)/40 of the total; multiplying by 40 keeps this in whole numbers, and 64
// bits keep the products from overflowing. With a total of 1000 and a limit of 333, 13320 lies
// between 13000 and 15000, so the step is 7.
int CheckedBandwidthStep(std::int32_t limit, std::int32_t total) {
    const std::int64_t scaledLimit = 40 * static_cast<std::int64_t>(limit);
    for (int step = 1; step <= kDockBandwidthSteps; ++step) {
        if ((2 * step - 1) * static_cast<std::int64_t>(total) < scaledLimit &&
            scaledLimit <= (2 * step + 1) * static_cast<std::int64_t>(total)) {
            return step;
        }
    }
    // Reached when the limit is below the first step's range or above the last one's, and also
    // when the total is zero.
    return 1;
}

void SetBandwidthStep(int step) {
    BandwidthSetting& bandwidth = gSettings.bandwidth;
    bandwidth.limit = static_cast<std::int32_t>(static_cast<float>(step) / 20.0f *
                                                static_cast<float>(bandwidth.total));
    WindowCommands& windows = Service<WindowCommands>();
    if (windows.BandwidthSliderValue()) {
        if (bandwidth.status) {
            const auto value = static_cast<std::int32_t>(
                static_cast<float>(bandwidth.limit) / static_cast<float>(bandwidth.total) * 100.0f);
            // The slider is not set below 1. With a total of 10, step 1 gives 0.5, cut to a limit
            // of 0, and the slider goes to 1.
            windows.SetBandwidthSlider(true, value == 0 ? 1 : value);
        } else {
            Service<ApplicationWindows>().EnableCommand(kBandwidthSliderItemCommand, false);
            // With the limiter off the slider gets its own value back, so it does not move to the
            // new limit.
            windows.SetBandwidthSlider(false, *windows.BandwidthSliderValue());
        }
    }
    // Done whether or not the limiter is on or a slider exists, so the chosen limit is kept in
    // either case.
    SendDownloadLimit(bandwidth.limit);
    Service<PreferenceStore>().SaveBandwidthSettings();
}

void CopySelectedURLs() {
    QueueCommands& queue = Service<QueueCommands>();
    std::string text;
    for (const std::uint32_t uid : queue.SelectedElementUIDs(kAnyStatus)) {
        text += queue.CopyItemURLs(uid) + "\r";
    }
    // Each element adds its URLs and a return, so one element without URLs leaves a lone "\r".
    // That and an empty selection both leave the clipboard as it was; otherwise the last return is
    // cut off.
    if (text.size() > 1) {
        text.pop_back();
        Service<ApplicationWindows>().PutTextOnClipboard(text);
    }
}

void ShowSelectedInspectors() {
    ForEachSelectedElement(kAnyStatus, [](std::uint32_t uid) {
        Service<DownloadInspector>().ShowDownloadInspector(uid);
    });
}

void MoveSelectedRows(std::int16_t steps) {
    if (UploadsShown()) {
        const auto rows = SelectedUploadRows();
        // The list is told to redraw only if the uploads really moved.
        if (!rows.empty() && Service<UploadCommands>().MoveUploadsInQueue(rows, steps)) {
            PostMainListChange(MainListChange::AllRowsChanged());
        }
        // Leaves even when no upload was selected or moved, so the download queue's selection is
        // not moved while uploads are shown.
        return;
    }
    Service<QueueCommands>().MoveSelectionInQueue(steps);
}

void ClearAllFilters() {
    // With confirmRemovals off, the dialog is not run at all and the filters are cleared at once.
    if (gSettings.confirmRemovals &&
        !Service<QueueDialogs>().RunConfirmation("confirmFilters").confirmed) {
        return;
    }
    Service<QueueCommands>().ClearAllFilters();
}

// The two containers are tested separately, so both parts run if both are shown.
void MoveFinishedFilesToTrash() {
    if (Service<QueueView>().IsContainerShown(kMyDownloadsContainer)) {
        Service<QueueCommands>().MoveFinishedFilesToTrash();
    }
    if (Service<QueueView>().IsContainerShown(kReceivedFilesContainer)) {
        const auto files = Service<UploadCommands>().CollectReceivedFileURLs();
        if (!files.empty()) {
            RecycleFiles(files);
        }
        // Comes after the files have been recycled, so the refresh sees where they are now; it
        // also runs when there was nothing to recycle.
        Service<QueueCommands>().RefreshContainerFileLocations(kReceivedFilesContainer);
    }
}

void EditSelectedRows() {
    ForEachSelectedRow(
        kInactiveStatusMask,
        [](const RowKey& row) { Service<UploadWindows>().ShowEditUploadWindow(row); },
        [](std::uint32_t uid) { Service<WindowCommands>().ShowEditDownloadDialog(uid); });
}

void ViewSelectedRowsDetails() {
    ForEachSelectedRow(
        kAnyStatus, [](const RowKey& row) { Service<UploadCommands>().ShowUploadLog(row); },
        [](std::uint32_t uid) { Service<WindowCommands>().ShowTransferLogWindow(uid); });
}

void ClearCancelledRows() {
    if (UploadsShown()) {
        Service<UploadQueue>().RemoveCancelledUploads(true);
    } else if (!Service<QueueView>().IsContainerShown(kReceivedFilesContainer)) {
        // Nothing is cleared while the received files are shown. ClearInactiveRows makes no such
        // exception.
        Service<QueueCommands>().ClearCancelledItems(true);
    }
}

void ClearInactiveRows() {
    if (UploadsShown()) {
        Service<UploadCommands>().RemoveFinishedUploads(true);
    } else {
        Service<QueueCommands>().ClearInactiveItems(true);
    }
}

// Repacks an Apple event as a services event and sends it to the main event target, so both ways
// of asking for a service end in the same handling. Both the message name and the text must be
// present.
OSStatus HandleServicesEvent(const AppleEvent& event, AppleEvent& /*reply*/,
                             std::intptr_t /*refcon*/) {
    const auto message = event.TextParam(kEventParamServiceMessageName);
    const auto text = event.TextParam(keyDirectObject);
    if (!message || !text) {
        return errAEDescNotFound;
    }
    Event service(kEventClassService, kEventServicePerform);
    service.SetParameter(kEventParamServiceMessageName, FourCC("TEXT"), *message);
    // The scrap parameter carries the text itself, typed as TEXT, rather than a reference to a
    // scrap; whatever reads this event has to expect that.
    service.SetParameter(kEventParamScrapRef, FourCC("TEXT"), *text);
    const OSStatus status = SendEventToEventTarget(service, MainEventTarget());
    // Every failure is reported as the one Apple event error, so the sender does not learn the
    // inner status.
    return status == noErr ? noErr : errAEEventNotHandled;
}

OSStatus PerformService(std::string_view message, std::string_view text) {
    if (message != "addurl") {
        return eventNotHandledErr;
    }
    // Takes text separated by returns, the form CopySelectedURLs writes. Empty pieces are skipped:
    // "a\r\rb" adds "a" and "b".
    for (const std::string_view piece : SplitCString(text, '\r')) {
        if (!piece.empty()) {
            Service<QueueCommands>().AddURLText(piece);
        }
    }
    // Marked once after all the pieces, also when none was added.
    Service<QueueLifecycle>().MarkQueueDirty();
    return noErr;
}

}  // namespace zl
