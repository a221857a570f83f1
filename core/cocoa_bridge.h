#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "platform/prefs/preferences.h"
#include "platform/runtime/notification_center.h"
#include "platform/values/value.h"

namespace zl {

// The plug-in type table that "pluginTypes" was last merged with.
inline constexpr std::int32_t kPluginTypesBaseVersion = 4;

struct cocoasetup {
    // {"description", "mimetypes", "extension", "enabled"} per type; built once and kept.
    static const Array& defaultPluginTypes();
    // Registers "pluginTypes" and merges a stored array of an older table into the current one.
    static void registerDefaultPluginTypes();
};

// The start-up of the windows' side: the value transformers, the factory defaults of every
// preferences pane in their order, the plug-in types and the upload tables.
void CocoaStartup();

// One value of a domain in a scope, buffered like every preference write.
void SetPreferenceValue(std::string_view key, const Value& value,
                        std::string_view applicationID = kApplicationDomain,
                        PreferenceScope scope = PreferenceScope::CurrentUserAnyHost);
// The standard user defaults; the registered factory defaults answer for keys never stored.
bool GetDefaultsBool(std::string_view key);
std::int64_t GetDefaultsInteger(std::string_view key);

// The first entry of a dictionary (in key order); false when it is empty.
bool GetAnyDictionaryEntry(const Dictionary& dict, const std::string** key, const Value** value);

// The centre of the application's local notifications ("active downloads change", ...): the
// same one on every call.
LocalNotificationCenter& GetNotificationCenter();
// Tells the host list window that the connected hosts changed.
void PostConnectedHostListChanged();

// Completion sounds, named by the user defaults "download sound" and "queue sound". True when
// a sound started.
bool PlayDownloadSound();
bool PlayQueueSound();
int CountPlayingSounds();
// The next time the last playing sound ends, the end-loop action runs.
void QuitWhenSoundsFinish();
// What ends the application's event loop (by default the quit event posted to the main
// queue); it may be called from a sound's own thread.
void SetEndEventLoopAction(std::function<void()> action);
// Replaces the sound player (tests): starts `file`, calls `finished` once when it ends.
using SoundPlayer =
    std::function<bool(const std::filesystem::path& file, std::function<void()> finished)>;
void SetSoundPlayer(SoundPlayer player);

// Hands a finished file to the music library: appends its path to the playlist named by the
// user default "playlist name", an .m3u file in the Music folder.
OSStatus AddFileToiTunes(const std::filesystem::path& file);

}  // namespace zl
