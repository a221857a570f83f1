/*
 * Runs user scripts, asks the system to quit, sleep, shut down or log out, opens files, and drives
 * the idle action after transfers. ArmIdleActionTimer starts or moves one timer; when it fires,
 * IdleActionTimerFired takes a state from the installed source, adds two preferences, and passes
 * DecideIdleAction's number to RunSystemAction. PostProcessFile opens a finished download only
 * after the installed mapping lookup, the settings and IsExecutableFile have agreed. The lookup,
 * the source and the timer are file-level variables without a lock, so their callers must keep to
 * one thread.
 */
#include "core/system_actions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include "core/cocoa_bridge.h"
#include "core/log.h"
#include "core/preferences.h"
#include "platform/desktop/desktop_actions.h"
#include "platform/files/item_comments.h"
#include "platform/files/standard_folders.h"
#include "platform/runtime/main_thread.h"
#include "platform/runtime/run_loop.h"

namespace zl {
namespace {

constexpr const char* kMakerHomePage = "https://zephlow.example.org/";
constexpr std::chrono::seconds kShortestIdleDelay{4};

FileMappingLookup gFileMappingLookup;
std::function<IdleState()> gIdleStateSource;
std::shared_ptr<RunLoopTimer> gIdleActionTimer;

// An empty suffix is refused because every text ends with it: the gap in ".zip;;.pdf" would
// otherwise match any name.
bool EndsWith(std::string_view text, std::string_view suffix) {
    return !suffix.empty() && text.ends_with(suffix);
}

// Walks the ";"-separated list and stops at the first suffix that fits. The comparison is
// case-sensitive, so ".zip" does not match "A.ZIP".
bool NameMatchesPostProcessTypes(std::string_view name) {
    std::string_view types = gSettings.postProcessTypes;
    while (!types.empty()) {
        const std::size_t end = types.find(';');
        if (EndsWith(name, types.substr(0, end))) {
            return true;
        }
        // The last entry has no ";" after it and must clear the list here: npos + 1 wraps to 0,
        // and the loop would start over on the same text.
        types = end == std::string_view::npos ? std::string_view() : types.substr(end + 1);
    }
    return false;
}

}  // namespace

std::filesystem::path ScriptsFolder() {
    return StandardFolder(StandardFolderKind::ApplicationSupport) / kScriptsFolderName;
}

// A NUL is refused as well, since C calls such as access() stop at it and would look at a
// different path from the one named.
bool IsPlainScriptName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

OSStatus RunUserScript(std::string_view name, const std::vector<std::string>& arguments) {
    if (!IsPlainScriptName(name)) {
        AddLogMessage(true, "Script name refused: not a plain file name");
        return bdNamErr;
    }
    const std::filesystem::path script = ScriptsFolder() / std::string(name);
    std::error_code error;
    if (!std::filesystem::exists(script, error)) {
        return fnfErr;
    }
    // The regular-file test is needed beside X_OK because a folder one may enter passes X_OK too.
    if (!std::filesystem::is_regular_file(script, error) || access(script.c_str(), X_OK) != 0) {
        AddLogMessage(true, "Script " + std::string(name) + " is not an executable file");
        return permErr;
    }
    // Each argument stays its own element, so spaces and quotes in it reach the script unchanged.
    std::vector<std::string> argv{script.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return SpawnDetached(argv);
}

OSStatus RunDisconnectModemScript() {
    // Only a missing script counts as success; a refused or failed one keeps its error code.
    const OSStatus status = RunUserScript(kDisconnectModemScript, {});
    if (status == fnfErr) {
        AddLogMessage(false, "No \"Disconnect Modem\" script in " + ScriptsFolder().string() +
                                 ": nothing to disconnect");
        return noErr;
    }
    return status;
}

void SendQuitToSelf() {
    QuitApplication();
}

OSStatus RequestShutDown() {
    return RequestPowerOff();
}

OSStatus RequestSleep() {
    return RequestSuspend();
}

OSStatus RequestLogOut() {
    return RequestSessionLogOut();
}

void RevealInFinder(const std::filesystem::path& item) {
    std::error_code error;
    const auto status = std::filesystem::status(item, error);
    // An item that is missing or cannot be examined ends here, without opening its parent folder.
    if (error) {
        return;
    }
    if (std::filesystem::is_directory(status)) {
        OpenItemsInFinder({item});
    } else if (ShowItemsInFileManager({item}) != noErr) {
        OpenItemsInFinder({item.parent_path()});
    }
}

OSStatus OpenItemsInFinder(const std::vector<std::filesystem::path>& items) {
    if (items.empty()) {
        return paramErr;
    }
    // A failure does not stop the loop: the remaining items are still opened, and the last failure
    // is the one returned.
    OSStatus result = noErr;
    for (const auto& item : items) {
        if (const OSStatus status = OpenWithDefaultApplication(item.string()); status != noErr) {
            result = status;
        }
    }
    return result;
}

OSStatus SetFinderComment(const std::filesystem::path& item, std::string_view comment) {
    return SetItemComment(item, comment);
}

OSStatus OpenMakerHomePage() {
    return OpenWithDefaultApplication(kMakerHomePage);
}

void SetFileMappingLookup(FileMappingLookup lookup) {
    gFileMappingLookup = std::move(lookup);
}

bool IsExecutableFile(const std::filesystem::path& file) {
    struct stat info {};
    if (stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return true;  // what cannot be looked at is not opened either
    }
    // One execute bit of the three is enough: mode 0644 passes on to the next tests, 0744 does
    // not.
    if ((info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0 ||
        EndsWith(file.filename().string(), ".desktop")) {
        return true;
    }
    char head[4] = {};
    std::ifstream in(file, std::ios::binary);
    in.read(head, sizeof head);
    // gcount() limits the view to the bytes really read, so a file of two bytes is still compared
    // correctly and an empty one matches neither mark.
    const std::string_view start(head, static_cast<std::size_t>(in.gcount()));
    // The literal is split because "E" is a hex digit: written in one piece, the escape would be
    // read as \x7fE.
    return start.starts_with(
               "\x7f"
               "ELF") ||
           start.starts_with("#!");
}

// The recorded name is only a second chance to find a mapping; the suffix test always uses the
// current file name.
bool PostProcessFile(const std::filesystem::path& file, bool openAllowed, std::string_view fileName,
                     std::string_view recordedName) {
    // Calling an empty std::function throws, so a lookup that was not installed has to be caught
    // first.
    if (fileName.empty() || !gFileMappingLookup) {
        return false;
    }
    auto mapping = gFileMappingLookup(fileName);
    if (!mapping && !recordedName.empty()) {
        mapping = gFileMappingLookup(recordedName);
    }
    // IsExecutableFile comes last because it touches the disk; the cheaper tests settle most
    // refusals before it.
    if (!mapping || !gSettings.postProcess || !openAllowed || !mapping->postProcess ||
        !NameMatchesPostProcessTypes(fileName) || IsExecutableFile(file)) {
        return false;
    }
    return OpenWithDefaultApplication(file.string()) == noErr;
}

// Waiting items count as busy only while their queue runs: three queued downloads in a stopped
// queue do not hold the action back, but one active download does.
std::int64_t DecideIdleAction(const IdleState& s) {
    const bool busy = s.runningUploads > 0 || s.activeDownloads > 0 || s.receivingFiles > 0 ||
                      (s.uploadQueueRunning && s.waitingUploads > 0) ||
                      (s.queueRunning && s.queuedCount > 0);
    if (busy || !s.takeActionWhenDone || s.postDownloadAction < 1 || s.postDownloadAction > 5) {
        return 0;
    }
    return s.postDownloadAction;
}

void SetIdleStateSource(std::function<IdleState()> source) {
    gIdleStateSource = std::move(source);
}

void ArmIdleActionTimer(bool installWhenNone) {
    // A preference of 0 or less gives 4 seconds, and 30 gives 30.
    const auto delay = std::max<std::chrono::seconds>(
        kShortestIdleDelay, std::chrono::seconds(GetDefaultsInteger("inactivity timer duration")));
    // Moving the existing timer keeps at most one pending, so several transfers ending close
    // together lead to one action, counted from the last of them.
    if (gIdleActionTimer && gIdleActionTimer->IsValid()) {
        gIdleActionTimer->SetNextFireIn(delay);
        return;
    }
    if (!installWhenNone) {
        return;
    }
    gIdleActionTimer = RunLoop::Main().AddTimer(delay, Duration::zero(),
                                                [](RunLoopTimer&) { IdleActionTimerFired(); });
}

bool IsIdleActionTimerArmed() {
    return gIdleActionTimer && gIdleActionTimer->IsValid();
}

void IdleActionTimerFired() {
    // The timer is dropped before the action runs, so from here on it reads as not armed and a
    // later transfer end installs a new one.
    if (gIdleActionTimer) {
        gIdleActionTimer->Invalidate();
        gIdleActionTimer.reset();
    }
    IdleState state = gIdleStateSource ? gIdleStateSource() : IdleState();
    // These two fields are always overwritten from the preferences, whatever the source put in
    // them, so a choice changed while the timer was waiting still counts.
    state.takeActionWhenDone = GetDefaultsBool("take action when done");
    state.postDownloadAction = GetDefaultsInteger("post download action");
    RunSystemAction(DecideIdleAction(state));
}

void RunSystemAction(std::int64_t action) {
    switch (action) {
        case 1:
            RunDisconnectModemScript();
            break;
        case 2:
            SendQuitToSelf();
            break;
        case 3:
            RequestShutDown();
            break;
        case 4:
            RequestSleep();
            break;
        case 5:
            RequestLogOut();
            break;
        default:
            break;
    }
}

}  // namespace zl
