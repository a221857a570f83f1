/*
 * Exercises a mixed group of helpers: the table of plug-in types, the sounds played for events,
 * the playlist that receives files, the notification centre and a dictionary lookup. Most of them
 * read their settings from the preferences, so the tests store values there before calling. For
 * the sounds, a fixture replaces the player and the action that ends the event loop, so a test
 * decides when a sound finishes; two other tests use the player of the machine itself.
 */
#include "core/cocoa_bridge.h"

#include <gtest/gtest.h>
#include <fstream>
#include <mutex>

#include "platform/files/standard_folders.h"
#include "platform/prefs/user_defaults.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"
#include "tests/support/wait_until.h"

namespace zl {
namespace {
namespace fs = std::filesystem;

// Only the extension and the enabled flag differ between entries; the other two fields are fillers
// that give the entry its full shape.
Value TypeEntry(const char* extension, bool enabled) {
    return Value::MakeDictionary({{"description", Value::String("x")},
                                  {"mimetypes", Value::String("a/b")},
                                  {"extension", Value::String(extension)},
                                  {"enabled", Value::Boolean(enabled)}});
}

TEST(PluginTypes, AFirstLaunchStoresTheBaseVersionOnly) {
    ASSERT_EQ(cocoasetup::defaultPluginTypes().size(), 39u);
    // Both calls return the same object, so the table is not built anew for each caller.
    EXPECT_EQ(&cocoasetup::defaultPluginTypes(), &cocoasetup::defaultPluginTypes());
    cocoasetup::registerDefaultPluginTypes();
    EXPECT_EQ(GetDefaultsInteger("pluginTypes base version"), 4);
    // Nothing is stored under the key, yet the standard defaults still answer with all 39 entries:
    // the table is registered as a fallback and not written to the preferences.
    EXPECT_TRUE(Preferences().Copy("pluginTypes").IsNone());
    EXPECT_EQ(UserDefaults::Standard().Object("pluginTypes").AsArray()->size(), 39u);
}

TEST(PluginTypes, AnOlderStoredTableIsMergedBehindTheCurrentOne) {
    // Version 2 is below the current 4, which sets off the merge.
    Preferences().Set("pluginTypes base version", Value::Int32(2));
    Preferences().Set("pluginTypes",
                      Value::MakeArray({TypeEntry("zip", false), TypeEntry("xyz", true)}));
    cocoasetup::registerDefaultPluginTypes();
    EXPECT_EQ(GetDefaultsInteger("pluginTypes base version"), 4);
    const Array merged = *Preferences().Copy("pluginTypes").AsArray();
    // The 39 current entries plus "xyz" make 40. "zip" is already in the table, so the stored copy
    // adds no second entry and its disabled state is lost.
    ASSERT_EQ(merged.size(), 40u);
    EXPECT_EQ(*merged.back().Find("extension")->AsString(), "xyz");
    for (const Value& entry : merged) {
        if (*entry.Find("extension")->AsString() == "zip") {
            EXPECT_EQ(*entry.Find("enabled"), Value::Boolean(true));  // the table's value again
        }
    }
}

class Sounds : public ::testing::Test {
  protected:
    void SetUp() override {
        // Stands in for playback: it keeps the finished callback and calls nothing itself, so a
        // sound goes on until FinishOldest runs. Returning false tells the caller that the file
        // cannot be played.
        SetSoundPlayer([this](const fs::path& file, std::function<void()> finished) {
            if (file.extension() != ".aiff") {
                return false;
            }
            std::lock_guard lock(mutex_);
            playing_.push_back(std::move(finished));
            return true;
        });
        // Counts the requests to end the loop, since no event loop runs in these tests.
        SetEndEventLoopAction([this] { ++loopEnded_; });
    }
    void TearDown() override { SetSoundPlayer(nullptr); }
    // Needs at least one sound playing, as front() on an empty vector is undefined. The callback
    // is moved out under the lock but called after it is released, so it may start another sound
    // without blocking on the mutex.
    void FinishOldest() {
        std::function<void()> finished;
        {
            std::lock_guard lock(mutex_);
            finished = std::move(playing_.front());
            playing_.erase(playing_.begin());
        }
        finished();
    }
    std::mutex mutex_;
    std::vector<std::function<void()>> playing_;
    std::atomic<int> loopEnded_{0};
};

TEST_F(Sounds, TheLoopEndsWhenTheLastOfTwoSoundsFinishes) {
    Preferences().Set("download sound", Value::String("/s/done.aiff"));
    Preferences().Set("queue sound", Value::String("/s/queue.aiff"));
    ASSERT_TRUE(PlayDownloadSound());
    ASSERT_TRUE(PlayQueueSound());
    EXPECT_EQ(CountPlayingSounds(), 2);
    // Two sounds are still playing, so this only asks for the end. The first finish leaves one
    // sound and the loop goes on; the second leaves none and ends it once.
    QuitWhenSoundsFinish();
    FinishOldest();
    EXPECT_EQ(loopEnded_, 0);
    FinishOldest();
    EXPECT_EQ(loopEnded_, 1);
    EXPECT_EQ(CountPlayingSounds(), 0);
}

TEST(SoundsOnThisMachine, NoSoundOrAFileThatIsNoSoundPlaysNothing) {
    EXPECT_FALSE(PlayDownloadSound());
    // The name has a sound's extension but the content is plain text, so the refusal must come
    // from looking into the file.
    const fs::path text = test::SandboxRoot() / "notes.aiff";
    std::ofstream(text) << "just text";
    Preferences().Set("download sound", Value::String(text.string()));
    EXPECT_FALSE(PlayDownloadSound());
    EXPECT_EQ(CountPlayingSounds(), 0);
}

TEST(SoundsOnThisMachine, ARealSoundFileFinishesEvenWithoutAnAudioDevice) {
    const fs::path wav = test::SandboxRoot() / "beep.wav";
    // The length is given because the text contains zero bytes, at which a plain C string would
    // end. The 16 bytes are 4 for RIFF, 4 for the size, 4 for WAVE and 4 for "fmt ", so the file
    // has a header start and no samples.
    std::ofstream(wav, std::ios::binary) << std::string("RIFF\x24\0\0\0WAVEfmt ", 16);
    Preferences().Set("queue sound", Value::String(wav.string()));
    ASSERT_TRUE(PlayQueueSound());
    // The finish is reported later, so the count is polled until it drops to 0.
    EXPECT_TRUE(test::WaitUntil([] { return CountPlayingSounds() == 0; }));
}

TEST(MusicLibrary, FilesGoIntoTheNamedPlaylistAsData) {
    const fs::path music = StandardFolder(StandardFolderKind::Music);
    const fs::path song = test::SandboxRoot() / "a \"quoted\" $(song) name.mp3";
    Preferences().Set("playlist name", Value::String("ZL3 downloads"));
    ASSERT_EQ(AddFileToiTunes(song), noErr);
    ASSERT_EQ(AddFileToiTunes(song), noErr);  // listed once
    EXPECT_EQ(test::ReadWholeFile(music / "ZL3 downloads.m3u"), "#EXTM3U\n" + song.string() + "\n");

    // A playlist holds one path per line, so a name with a line break would read as two entries
    // and is refused.
    EXPECT_EQ(AddFileToiTunes(test::SandboxRoot() / "two\nlines.mp3"), bdNamErr);
    Preferences().Set("playlist name", Value::String("../escape/attempt"));
    ASSERT_EQ(AddFileToiTunes(song), noErr);
    // Slashes become underscores and one more is put in front, which turns "../escape/attempt"
    // into a plain file name that stays in the music folder.
    EXPECT_TRUE(fs::exists(music / "_.._escape_attempt.m3u"));
}

TEST(Notifications, OneCentreCarriesTheConnectedHostListChange) {
    EXPECT_EQ(&GetNotificationCenter(), &GetNotificationCenter());
    int seen = 0;
    // The address of seen serves as the key for the later removal. The observer holds a reference
    // to seen, so it has to be removed before the test returns.
    GetNotificationCenter().AddObserver(&seen, "ConnectedHostListChanged",
                                        [&](const LocalNotification&) { ++seen; });
    PostConnectedHostListChanged();
    EXPECT_EQ(seen, 1);
    GetNotificationCenter().RemoveObserver(&seen);
}

TEST(Dictionaries, AnyEntryIsTheFirstOrNone) {
    const std::string* key = nullptr;
    const Value* value = nullptr;
    // An empty dictionary gives false and leaves the output pointers untouched.
    EXPECT_FALSE(GetAnyDictionaryEntry({}, &key, &value));
    EXPECT_EQ(key, nullptr);
    const Dictionary dict{{"b", Value::Int32(2)}, {"a", Value::Int32(1)}};
    ASSERT_TRUE(GetAnyDictionaryEntry(dict, &key, &value));
    // "b" is listed first, yet "a" comes back: first means first in key order, not in order of
    // insertion.
    EXPECT_EQ(*key, "a");
    EXPECT_EQ(*value, Value::Int32(1));
}

}  // namespace
}  // namespace zl
