/*
 * Collects the services around the interface: startup defaults, the table of download types,
 * sounds and the playlist. CocoaStartup registers the value transformers, then the general and the
 * panes' defaults, then brings a stored type list up to date, and last prepares the upload tables.
 * A sound is counted from before its player starts until its finish arrives, and the last finish
 * runs the end action if quitting was asked for. The count and the quit flag are atomic, while a
 * mutex guards the replaceable player and end action. The playlist is a text file in the Music
 * folder, read whole and rewritten for each new path.
 */
#include "core/cocoa_bridge.h"

#include <atomic>
#include <mutex>
#include <string>

#include "core/factory_defaults.h"
#include "core/log.h"
#include "core/seams/cocoa_windows.h"
#include "core/seams/sharing.h"
#include "core/services.h"
#include "platform/desktop/sound.h"
#include "platform/files/atomic_file.h"
#include "platform/files/standard_folders.h"
#include "platform/prefs/user_defaults.h"
#include "platform/runtime/main_thread.h"

namespace zl {
namespace fs = std::filesystem;

namespace {

// One row of the built-in table, whose field names return as dictionary keys in
// defaultPluginTypes(). Several MIME types share one string, separated by commas.
struct PluginType {
    const char* description;
    const char* mimetypes;
    const char* extension;
    bool enabled;
};

// The extension identifies a row when a stored list is merged, so it must stay unique here. It is
// compared exactly, in lower case and without a dot. A changed row reaches a user with a stored
// list only when kPluginTypesBaseVersion is raised as well.
constexpr PluginType kPluginTypes[] = {
    {"Quicktime Movie", "video/quicktime", "mov", false},
    {"Compressed Tape ARchive", "application/x-compress", "taz", false},
    {"Audible Content", "audio/audible, audio/x-audible", "aa", false},
    {"Microsoft Word file", "application/msword", "doc", false},
    {"Postscript file", "application/postscript", "ps", false},
    {"EPS file", "application/postscript", "eps", false},
    {"Compact Pro archive", "application/mac-compactpro", "cpt", false},
    {"AVI video file", "application/x-msvideo, video/x-msvideo", "avi", false},
    {"PDF document", "application/pdf", "pdf", false},
    {"MPEG Layer 3 Audio",
     "application/x-octet-stream, audio/mpeg, audio/x-mpeg3, audio/mpeg3, audio/mp3, "
     "audio/x-mp3, audio/x-mpeg, application/octet-stream",
     "mp3", false},
    {"Stuffit Archive", "application/x-stuffit", "sitx", true},
    {"Palm Digital Book", "application/x-pilot", "prc", false},
    {"Palm Digital Book", "chemical/x-pdb", "pdb", false},
    {"RAR archive", "application/x-rar-compressed", "rar", false},
    {"Stuffit Archive", "application/x-stuffit, application/stuffit, application/x-sit", "sit",
     true},
    {"MacBinary file", "application/octet-stream, application/x-macbinary, application/macbinary",
     "bin", true},
    {"BinHex file", "application/mac-binhex40", "hqx", true},
    {"bzip2 archive",
     "application/x-bzip2, application/bzip2, application/x-bz2, application/octet-stream", "bz2",
     true},
    {"tbz archive", "application/x-bzip2", "tbz", false},
    {"Zip archive", "application/zip-compressed, application/zip, application/x-zip-compressed",
     "zip", true},
    {"GZip archive", "application/x-gzip, application/octet-stream, application/x-tar", "gz", true},
    {"MPEG video", "video/mpeg, video/x-mpeg", "mpg", false},
    {"Windows Media Player Video", "video/x-ms-wmv, video/ms-wmv, video/x-msvideo, video/msvideo",
     "wmv", false},
    {"MPEG-4 Video file", "video/mp4", "mp4", false},
    {"MPEG-4 Video file", "video/mp4", "mpg4", false},
    {"Windows Media Player Video", "video/x-ms-asf", "asf", false},
    {"MPEG video", "video/x-mpeg, video/mpeg", "mpeg", false},
    {"DVI file", "application/x-dvi", "dvi", false},
    {"PowerPoint presentation", "application/vnd.ms-powerpoint", "ppt", false},
    {"Disk Image",
     "application/x-diskcopy, application/binary, application/dmg, "
     "application/x-apple-diskimage, application/disk-image, application/octet-stream, "
     "application/x-disk-image, application/force-download",
     "dmg", true},
    {"Gzipped tar archive",
     "application/x-tar, application/x-gzip, application/octet-stream, application/x-gtar", "tgz",
     true},
    {"LHA archive", "application/octet-stream", "lha", false},
    {"LZH archive", "application/octet-stream", "lzh", false},
    {"Windows executable", "application/octet-stream", "exe", true},
    {"Tape ARchive", "application/x-tar", "tar", true},
    {"Shorten audio file", "audio/shorten, audio/x-shorten", "shn", false},
    {"FLAC (Free Lossless Audio Codec)", "audio/x-flac", "flac", false},
    {"Streamload data", "application/x-url-list", "urls", true},
    {"Microsoft Excel document", "application/vnd.ms-excel", "xls", false},
};

// Sound state: playing sounds and the quit-when-done flag. The finish of a sound arrives on
// the player's thread, so both are atomic.
std::atomic<int> gPlayingSounds{0};
// Nothing in this code clears the flag: once it is set, each later moment at which the count falls
// to zero runs the end action.
std::atomic<bool> gQuitWhenSoundsFinish{false};

// Guards the two functions below, not the counters. It is held just long enough to copy or replace
// one, so a player or an end action may call the setters without a deadlock.
std::mutex& SoundMutex() {
    static std::mutex mutex;
    return mutex;
}
std::function<void()>& EndEventLoopAction() {
    static std::function<void()> action = QuitApplicationEventLoop;
    return action;
}
SoundPlayer& CurrentSoundPlayer() {
    static SoundPlayer player = PlaySoundFile;
    return player;
}

void SoundDidFinishPlaying() {
    // fetch_sub returns the count before the subtraction, so 1 marks the last sound. With two
    // playing, the first finish sees 2 and does nothing, and the second sees 1 and may quit.
    // Reading the count separately could let two threads both take themselves for the last.
    if (gPlayingSounds.fetch_sub(1) == 1 && gQuitWhenSoundsFinish.load()) {
        std::function<void()> action;
        {
            std::lock_guard lock(SoundMutex());
            action = EndEventLoopAction();
        }
        if (action) {
            action();
        }
    }
}

// The key names a preference that holds the sound's path. An empty path returns false before
// anything is counted, so a caller cannot tell it from a sound that failed to start.
bool PlaySoundNamedBy(const char* key) {
    const std::string path = UserDefaults::Standard().String(key);
    if (path.empty()) {
        return false;
    }
    SoundPlayer player;
    {
        std::lock_guard lock(SoundMutex());
        player = CurrentSoundPlayer();
    }
    // Counted before the player starts, since a short sound can finish on the other thread before
    // the call returns. Counted afterwards, that finish would see 0 instead of 1 and miss its turn
    // as the last sound.
    gPlayingSounds.fetch_add(1);
    if (!player(path, SoundDidFinishPlaying)) {
        // Undone directly, without the quit test. A player that returns false must not call the
        // finish function as well, or the sound would be taken off twice.
        gPlayingSounds.fetch_sub(1);
        return false;
    }
    return true;
}

// A playlist name as a file name inside the Music folder.
std::string PlaylistFileName(std::string name) {
    // Keeps the name a single, visible file in the folder: "Rock/Pop" becomes "Rock_Pop.m3u", ".."
    // becomes "_...m3u" and an empty name becomes "_.m3u".
    for (char& c : name) {
        if (c == '/' || c == '\0') {
            c = '_';
        }
    }
    if (name.empty() || name.front() == '.') {
        name.insert(0, "_");
    }
    return name + ".m3u";
}

}  // namespace

// Built on the first call and kept for the life of the process, so the returned reference stays
// valid. Callers that want to change the list need a copy, as the merge below takes.
const Array& cocoasetup::defaultPluginTypes() {
    static const Array table = [] {
        Array types;
        for (const PluginType& type : kPluginTypes) {
            types.push_back(Value::MakeDictionary({{"description", Value::String(type.description)},
                                                   {"mimetypes", Value::String(type.mimetypes)},
                                                   {"extension", Value::String(type.extension)},
                                                   {"enabled", Value::Boolean(type.enabled)}}));
        }
        return types;
    }();
    return table;
}

void cocoasetup::registerDefaultPluginTypes() {
    UserDefaults& defaults = UserDefaults::Standard();
    defaults.RegisterDefaults({{"pluginTypes", Value::MakeArray(defaultPluginTypes())}});
    const std::int64_t baseVersion = defaults.Integer("pluginTypes base version");
    // With a base version of 0, or one that is already current, a stored list stays as it is and
    // only the number is written. A higher number is set back to this application's.
    if (baseVersion == 0 || baseVersion >= kPluginTypesBaseVersion) {
        defaults.Set("pluginTypes base version", Value::Int32(kPluginTypesBaseVersion));
        return;
    }
    const Value stored = defaults.Domain().Copy("pluginTypes");
    const Array* storedTypes = stored.AsArray();
    // Without a stored list there is nothing to merge. The number is not raised on this path, so
    // the next start makes the same check again.
    if (!storedTypes) {
        return;
    }
    Array merged = defaultPluginTypes();
    auto inTable = [](const std::string& extension) {
        for (const PluginType& type : kPluginTypes) {
            if (extension == type.extension) {
                return true;
            }
        }
        return false;
    };
    // Table rows win over stored entries with the same extension, including their "enabled"
    // choice; the rest are kept behind them. A stored list of "zip" and "foo" ends as the whole
    // table, with its own "zip", followed by "foo". An entry without a text extension is kept too.
    for (const Value& entry : *storedTypes) {
        const std::string* extension =
            entry.Find("extension") ? entry.Find("extension")->AsString() : nullptr;
        if (!extension || !inTable(*extension)) {
            merged.push_back(entry);
        }
    }
    defaults.Set("pluginTypes base version", Value::Int32(kPluginTypesBaseVersion));
    defaults.Set("pluginTypes", Value::MakeArray(std::move(merged)));
}

void CocoaStartup() {
    Service<CocoaWindowSetup>().RegisterValueTransformers();
    UserDefaults& defaults = UserDefaults::Standard();
    defaults.RegisterDefaults(
        {{"lastExtension", Value::String(".jpg;.gif;.png;.pdf;.mov;.mpg;.mpeg;.avi")},
         {"addFilesUseExtensions", Value::Boolean(true)}});
    for (PaneDefaults table : PaneDefaultsInRegistrationOrder()) {
        defaults.RegisterDefaults(table());
    }
    cocoasetup::registerDefaultPluginTypes();
    Service<UploadQueue>().InitializeUploadTables();
}

void SetPreferenceValue(std::string_view key, const Value& value, std::string_view applicationID,
                        PreferenceScope scope) {
    Preferences(scope, applicationID).Set(key, value);
}

bool GetDefaultsBool(std::string_view key) {
    return UserDefaults::Standard().Bool(key);
}

std::int64_t GetDefaultsInteger(std::string_view key) {
    return UserDefaults::Standard().Integer(key);
}

// Gives the first entry in the dictionary's own order, as pointers into it that last only while
// that entry does. For an empty dictionary the value pointer is left untouched, so the result must
// be tested before it is used.
bool GetAnyDictionaryEntry(const Dictionary& dict, const std::string** key, const Value** value) {
    if (dict.empty()) {
        *key = nullptr;
        return false;
    }
    *key = &dict.begin()->first;
    *value = &dict.begin()->second;
    return true;
}

LocalNotificationCenter& GetNotificationCenter() {
    return LocalNotificationCenter::Default();
}

void PostConnectedHostListChanged() {
    GetNotificationCenter().Post("ConnectedHostListChanged");
}

bool PlayDownloadSound() {
    return PlaySoundNamedBy("download sound");
}
bool PlayQueueSound() {
    return PlaySoundNamedBy("queue sound");
}
int CountPlayingSounds() {
    return gPlayingSounds.load();
}
// Only sets the flag. With no sound playing, no finish will arrive to run the end action, so a
// caller has to look at CountPlayingSounds() and end the loop itself when it is 0.
void QuitWhenSoundsFinish() {
    gQuitWhenSoundsFinish.store(true);
}

// An empty function is accepted and turns the action off: the last finish then does nothing.
void SetEndEventLoopAction(std::function<void()> action) {
    std::lock_guard lock(SoundMutex());
    EndEventLoopAction() = std::move(action);
}

// An empty player puts PlaySoundFile back, so PlaySoundNamedBy can call its copy without testing
// it.
void SetSoundPlayer(SoundPlayer player) {
    std::lock_guard lock(SoundMutex());
    CurrentSoundPlayer() = player ? std::move(player) : SoundPlayer(PlaySoundFile);
}

OSStatus AddFileToiTunes(const fs::path& file) {
    // Made absolute so that the line does not depend on the working directory. Links and ".." are
    // not resolved, so one file reached by two paths gets two lines.
    const std::string path = fs::absolute(file).string();
    // One path per line: a name that would split the line is not added.
    if (path.find_first_of("\r\n") != std::string::npos) {
        AddLogMessage(true,
                      "A file whose name holds a line break cannot be added to the playlist.");
        return bdNamErr;
    }
    const fs::path folder = StandardFolder(StandardFolderKind::Music);
    OSStatus status = EnsureFolder(folder);
    if (status != noErr) {
        return status;
    }
    const fs::path playlist =
        folder / PlaylistFileName(UserDefaults::Standard().String("playlist name"));
    std::string text;
    if (FILE* in = std::fopen(playlist.c_str(), "rb")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
            text.append(buffer, n);
        }
        std::fclose(in);
    }
    // A new or empty playlist gets its header line. One whose last line is unfinished gets a line
    // break first, or the new path would be glued to that line.
    if (text.empty()) {
        text = "#EXTM3U\n";
    } else if (text.back() != '\n') {
        text += '\n';
    }
    // The line breaks on both sides make this a whole-line match: "/m/a.mp3" is not found inside
    // "/x/m/a.mp3". The one put before the text lets the first line match as well. A path already
    // listed is a success, and the file is not rewritten.
    if (("\n" + text).find("\n" + path + "\n") != std::string::npos) {
        return noErr;
    }
    text += path + "\n";
    status = WriteFileAtomically(playlist, text, 0644);
    if (status != noErr) {
        AddLogMessage(true, "The file could not be added to the playlist, error " +
                                std::to_string(status) + ".");
    }
    return status;
}

}  // namespace zl
