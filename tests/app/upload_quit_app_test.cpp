// The whole application in this process on the offscreen platform: the display goes away while
// the save that holds the newest upload is still being written, or while the quit waits for a
// sound before any save. The quit run for a lost display (after which the process ends at once,
// with nothing torn down) returns only once every change is on disk.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "core/application.h"
#include "core/cocoa_bridge.h"
#include "core/seams/sharing.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "platform/prefs/preferences.h"
#include "platform/runtime/main_thread.h"
#include "platform/values/keyed_archive.h"
#include "queue/add_urls.h"
#include "queue/queue_file.h"
#include "sharing/uploads_archive.h"
#include "tests/app/upload_pair.h"
#include "tests/app/whole_application.h"
#include "tests/app/window_script.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"

namespace zl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(UploadQuitApp, TheQuitForALostDisplayWaitsForTheUploadsSaveUnderWay) {
    // Nothing starts the upload, so nothing changes after the save that holds it.
    ASSERT_NO_FATAL_FAILURE(StartNoQueueAndShareNothing());
    const fs::path file = test::SandboxRoot() / "outgoing" / "notes.txt";
    test::WriteWholeFile(file, "notes");

    // The save holding the upload is held up until a while after the quit began.
    std::atomic<bool> writing{false};
    std::atomic<bool> release{false};
    std::thread releaser;
    std::optional<std::string> archivedAtEnd;
    test::Script script;
    script.Then("the queue window", [] { return Service<QueueWindow>().IsQueueWindowVisible(); });
    script.Then("an upload", [&] {
        SetUploadsArchiveWriter([&](const fs::path& archive, const Value& root) {
            writing = true;
            while (!release) {
                std::this_thread::sleep_for(10ms);
            }
            return WriteKeyedArchiveFile(archive, root);
        });
        Service<UploadCommands>().CreateUpload({file, "127.0.0.1:9", "alice", "pw", false});
        return true;
    });
    script.Then("its save under way when the display goes", [&] {
        if (!writing) {
            return false;
        }
        EXPECT_FALSE(Service<UploadQueue>().UploadsChanged());
        releaser = std::thread([&] {
            std::this_thread::sleep_for(1s);
            release = true;
        });
        QuitWithoutLeavingTheLoop();
        // Here the process would end.
        archivedAtEnd = ArchivedUpload(UploadsArchiveFile());
        QuitApplicationEventLoop();
        return true;
    });
    test::RunWholeApplication([&] { script.Run(); });
    release = true;
    if (releaser.joinable()) {
        releaser.join();
    }
    WaitForUploadsArchive();  // no write reaches this test's flags after it
    SetUploadsArchiveWriter(nullptr);
    EXPECT_EQ(script.Unfinished(), "");
    EXPECT_TRUE(archivedAtEnd) << "the upload was not on disk when the process would have ended";
}

// The user queues a download and sends a file, then quits while a sound plays; the display goes
// while the quit waits for the sound, before the saves of those changes are due (and their
// timers would fire no more). What a restart reads holds both.
TEST(UploadQuitApp, TheDisplayLostWhileTheQuitWaitsForASoundKeepsTheChangesNotYetSaved) {
    ASSERT_NO_FATAL_FAILURE(StartNoQueueAndShareNothing());
    const fs::path file = test::SandboxRoot() / "outgoing" / "notes.txt";
    test::WriteWholeFile(file, "notes");
    const fs::path sound = test::SandboxRoot() / "done.aiff";
    test::WriteWholeFile(sound, "a sound");
    Preferences().Set("queue sound", Value::String(sound.string()));
    std::function<void()> endSound;
    SetSoundPlayer([&](const fs::path&, std::function<void()> finished) {
        endSound = std::move(finished);
        return true;
    });
    const std::string url = "http://127.0.0.1:9/kept.zip";
    bool queuedAtEnd = false;
    std::optional<std::string> archivedAtEnd;
    test::Script script;
    script.Then("the main loop running",
                [] { return gStartupDone && Service<QueueWindow>().IsQueueWindowVisible(); });
    script.Then("a download and an upload, then the quit while a sound plays", [&] {
        SetQueueSaveDelay(std::chrono::hours(1));
        SetUploadsArchiveSaveDelay(std::chrono::hours(1));
        EXPECT_NE(AddURLCString(url), 0u);
        Service<UploadCommands>().CreateUpload({file, "127.0.0.1:9", "alice", "pw", false});
        EXPECT_TRUE(PlayQueueSound());
        RequestApplicationQuit();
        return true;
    });
    script.Then("the display lost while the quit waits for the sound", [&] {
        if (!ApplicationQuitting() || CountPlayingSounds() == 0) {
            return false;
        }
        QuitWithoutLeavingTheLoop();
        // Here the process would end.
        queuedAtEnd = test::ReadWholeFile(QueueFilePath()).find(url) != std::string::npos;
        archivedAtEnd = ArchivedUpload(UploadsArchiveFile());
        endSound();
        return true;
    });
    test::RunWholeApplication([&] { script.Run(); });
    SetSoundPlayer(nullptr);
    EXPECT_EQ(script.Unfinished(), "");
    EXPECT_TRUE(queuedAtEnd) << "the download was not in the queue file when the process ended";
    EXPECT_TRUE(archivedAtEnd) << "the upload was not on disk when the process would have ended";
}

}  // namespace
}  // namespace zl
