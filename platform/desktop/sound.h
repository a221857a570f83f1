#pragma once

#include <filesystem>
#include <functional>

namespace zl {

// True when the file is a readable sound in a format a desktop player knows (WAVE, AIFF, Ogg,
// FLAC, MP3, MPEG-4 audio, Sun audio), judged by its first bytes.
bool IsSoundFile(const std::filesystem::path& file);

// Starts playing a sound file without blocking, through the first desktop player found on the
// PATH (paplay, pw-play, aplay), started from an argument vector. `finished` runs once, on a
// thread of its own, when playback ends; where no player or audio device exists it runs at
// once, so callers that wait for sounds never hang. False when the file is no sound.
bool PlaySoundFile(const std::filesystem::path& file, std::function<void()> finished);

}  // namespace zl
