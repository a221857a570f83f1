#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/result_codes.h"

namespace zl {

inline constexpr const char* kScriptsFolderName = "Scripts";
inline constexpr const char* kDisconnectModemScript = "Disconnect Modem";

// The user's scripts: "Scripts" in the Application Support folder.
std::filesystem::path ScriptsFolder();
// True for a plain file name: not empty, no "/", not "." or "..".
bool IsPlainScriptName(std::string_view name);
// Runs the executable file `name` of the Scripts folder with these arguments after its path,
// never through a shell, without waiting. bdNamErr for a name that is not plain, fnfErr when
// the file is missing, permErr when it is not an executable file.
OSStatus RunUserScript(std::string_view name, const std::vector<std::string>& arguments);
// The "Disconnect Modem" script when present; otherwise logs why and does nothing (0).
OSStatus RunDisconnectModemScript();

// Posts quit to the application's own event loop.
void SendQuitToSelf();
// Through logind; the result of the call.
OSStatus RequestShutDown();
OSStatus RequestSleep();
OSStatus RequestLogOut();

// A folder is opened; a file is shown selected in the file manager, else its folder opened.
void RevealInFinder(const std::filesystem::path& item);
// Opens each item with its default application; paramErr for none.
OSStatus OpenItemsInFinder(const std::vector<std::filesystem::path>& items);
// The file's comment as file managers show it (user.xdg.comment).
OSStatus SetFinderComment(const std::filesystem::path& item, std::string_view comment);
OSStatus OpenMakerHomePage();

// What the file-type mapping knows of a name: whether it asks to be opened after a download.
struct FileMapping {
    bool postProcess = false;
};
using FileMappingLookup = std::function<std::optional<FileMapping>(std::string_view name)>;
// Installed by the file mappings; without one no name maps and nothing is opened.
void SetFileMappingLookup(FileMappingLookup lookup);
// True for what must never be opened after a download: an execute bit, an ELF binary, a
// "#!" script or a .desktop entry.
bool IsExecutableFile(const std::filesystem::path& file);
// Opens a finished download with its default application when "Post Process" and the caller
// allow it, its mapping asks for it and its name ends with one of "postprocesstypes".
// True when it was opened.
bool PostProcessFile(const std::filesystem::path& file, bool openAllowed, std::string_view fileName,
                     std::string_view recordedName);

// What the idle action looks at when its timer fires.
struct IdleState {
    int runningUploads = 0;
    int activeDownloads = 0;
    int receivingFiles = 0;
    bool uploadQueueRunning = false;
    int waitingUploads = 0;
    bool queueRunning = false;
    std::int32_t queuedCount = 0;
    bool takeActionWhenDone = false;
    std::int64_t postDownloadAction = 0;
};
// The action to run (1 disconnect, 2 quit, 3 shut down, 4 sleep, 5 log out), or 0.
std::int64_t DecideIdleAction(const IdleState& state);
// Where the idle action reads the transfer state; start-up installs the real one.
void SetIdleStateSource(std::function<IdleState()> source);
// A transfer ended: arms the one-shot idle timer with the larger of 4 s and "inactivity timer
// duration", or moves an armed one to that delay. Without `installWhenNone` (a stopped
// download) only an armed timer moves.
void ArmIdleActionTimer(bool installWhenNone = true);
bool IsIdleActionTimerArmed();
void IdleActionTimerFired();
// Runs one of the five system actions by its number; other numbers do nothing.
void RunSystemAction(std::int64_t action);

}  // namespace zl
