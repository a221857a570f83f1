/*
 * Checks the upload tables, the moves of one upload between states, and the archive that carries
 * uploads over a restart. The tables, the waiting order, the active list and the changed flag are
 * process-wide, so the fixture empties them before every test. A test queues real files from a
 * sandbox folder, takes an upload out of the order when it should look idle or running, and then
 * calls the function under test. The archive tests add a keychain and reload from disk, which
 * replaces every upload object, so identities have to be copied beforehand.
 */
#include "sharing/upload_items.h"

#include <gtest/gtest.h>

#include "core/cocoa_bridge.h"
#include "core/log.h"
#include "platform/prefs/user_defaults.h"
#include "platform/values/keyed_archive.h"
#include "sharing/received_files.h"
#include "sharing/sharing_passwords.h"
#include "sharing/uploads_archive.h"
#include "tests/support/files.h"
#include "tests/support/null_services.h"
#include "tests/support/sandbox.h"
#include "tests/support/secret_service.h"

namespace zl {
namespace {

// Long enough that the archive's random uid bytes never spell it.
constexpr const char* kPassword = "pw-4b7d2e-upload";

namespace fs = std::filesystem;

// Searches the formatted text of each entry, so a match may also fall in whatever the formatter
// adds around the message.
bool LogContains(std::string_view text) {
    for (const LogEntry& entry : CopyLogEntries()) {
        if (FormatLogEntry(entry).find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

class UploadItemsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        InstallServices(NullServices());
        folder_ = test::SandboxRoot() / "outgoing";
        // Removing before creating leaves an empty folder, so a file from an earlier test cannot
        // satisfy an existence check.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        UploadQueueTable().clear();
        QueueOrder().clear();
        ActiveUploads().clear();
        SetReceivedFiles(Value::MakeDictionary());
        fs::remove_all(UploadsArchiveFile().parent_path());
        // Starting from false means a later true was set by the test's own calls.
        gUploadsChanged = false;
    }
    // The tables own the uploads, so references handed out by Add must not be used after this.
    void TearDown() override {
        UploadQueueTable().clear();
        QueueOrder().clear();
        ActiveUploads().clear();
    }

    // A queued upload of a new file, filed in the tables.
    UploadItem& Add(const std::string& name, const std::string& host = "10.0.0.2:2551",
                    bool rendezvous = false) {
        const fs::path file = folder_ / name;
        test::WriteWholeFile(file, "contents of " + name);
        CreateUpload(*FileRef::Create(file), host, "alice", kPassword, rendezvous);
        // A new upload joins the end of the waiting order, which is how it is found here. The
        // reference lasts only as long as some shared pointer, normally the one in the table,
        // keeps the upload alive.
        return *QueueOrder().back();
    }

    // Names are joined without a separator, so uploads A and B in that order read as "AB".
    std::string Order() const {
        std::string names;
        for (const auto& item : QueueOrder()) {
            names += item->FileName();
        }
        return names;
    }

    fs::path folder_;
};

// Brings B to the state of a running upload by hand, then cancels it with the requeue flag set.
// The cancellation has to end as a return to the queue, with one notification and the flag used
// up.
TEST_F(UploadItemsTest, ACancelledRequeuedUploadGoesBackToTheHeadOnce) {
    UploadItem& a = Add("A");
    UploadItem& b = Add("B");
    DequeueUpload(b);
    // The quiet setter puts the upload into the running state without the follow-up work that
    // SetState does further down.
    b.SetStateQuietly(UploadState::kUploading);
    ActiveUploads().push_back(b.shared_from_this());
    int posted = 0;
    GetNotificationCenter().AddObserver(this, kActiveUploadsChangedNotification,
                                        [&](const auto&) { ++posted; });

    // The flag must be set before the state changes, because SetState reads it while handling the
    // cancellation.
    b.SetRequeueAfterCancellation(true);
    b.SetState(UploadState::kCancelled);
    // The observer holds a reference to the local counter, so it has to go before the test
    // returns.
    GetNotificationCenter().RemoveObserver(this);
    EXPECT_EQ(b.State(), UploadState::kQueued);
    // B was queued after A, so "BA" shows that it went to the head and not back to its old place.
    EXPECT_EQ(Order(), "BA");
    EXPECT_TRUE(ActiveUploads().empty());
    EXPECT_FALSE(b.RequeueAfterCancellation());
    EXPECT_EQ(posted, 1);
    EXPECT_TRUE(gUploadsChanged);
    (void)a;
}

TEST_F(UploadItemsTest, TheClockCountsOnlyWhileATaskRuns) {
    UploadItem& a = Add("A");
    a.SetTimeTaskStarted(AbsoluteTimeNow() - 100);
    a.SetTimeElapsedBeforeTask(5);
    // The task started 100 seconds ago, but with the task clock off that span counts as 0 and the
    // total is just the 5 seconds from before.
    EXPECT_EQ(a.TimeElapsedThisTask(), 0);
    EXPECT_EQ(a.TotalTimeElapsed(), 5);
    a.SetUseTaskTime(true);
    EXPECT_GE(a.TimeElapsedThisTask(), 100);
    a.StopClock();
    EXPECT_FALSE(a.UseTaskTime());
    // Stopping folds the running span into the stored time: 5 + 100 gives at least 105. The
    // comparison is not exact because real time passes during the test.
    EXPECT_GE(a.TimeElapsedBeforeTask(), 105);
}

TEST_F(UploadItemsTest, MovesInTheWaitingOrder) {
    struct Case {
        const char* selected;
        std::int16_t steps;
        const char* order;
    };
    const Case cases[] = {
        {"FJ", 5, "ABCDEGHIFJ"}, {"AF", -10, "AFBCDEGHIJ"},
        {"IJ", 3, "ABCDEFGHIJ"},  // already the run at that end
        {"C", -1, "ACBDEFGHIJ"}, {"C", 0, "ABCDEFGHIJ"},
    };
    for (const Case& c : cases) {
        // Each case needs the untouched order A to J, so the fixture is set up afresh inside the
        // loop.
        SetUp();
        for (const char name : std::string("ABCDEFGHIJ")) {
            Add(std::string(1, name));
        }
        std::vector<UploadItem*> selected;
        // Collects the uploads in the order the case names them. The raw pointers stay good
        // because the waiting order still owns the items.
        for (const char name : std::string(c.selected)) {
            for (const auto& item : QueueOrder()) {
                if (item->FileName() == std::string(1, name)) {
                    selected.push_back(item.get());
                }
            }
        }
        MoveUploadsInQueue(selected, c.steps);
        EXPECT_EQ(Order(), c.order) << c.selected << " by " << c.steps;
    }
}

// An upload that is merely idle and one that is waiting both have the state kQueued. What protects
// the waiting one from the mask is its place in the order, and what protects the running one is
// its state.
TEST_F(UploadItemsTest, RemovalByStateKeepsWaitingAndRunningUploads) {
    UploadItem& waiting = Add("waiting");
    UploadItem& idle = Add("idle");
    DequeueUpload(idle);
    UploadItem& finished = Add("finished");
    DequeueUpload(finished);
    finished.SetState(UploadState::kFinished);
    UploadItem& running = Add("running");
    DequeueUpload(running);
    running.SetStateQuietly(UploadState::kUploading);

    // Removing a running upload directly leaves it in the table.
    running.RemoveFromQueue();
    EXPECT_EQ(FindUploadByUUID(running.UidString()), &running);
    DeleteUploadsWithMask(UploadState::kQueued | UploadState::kFinished, true);
    EXPECT_EQ(FindUploadByUUID(waiting.UidString()), &waiting);
    // The two left are the waiting and the running upload.
    EXPECT_EQ(UploadQueueTable().size(), 2u) << "idle and finished are gone";
    EXPECT_FALSE(fs::exists(folder_ / "finished")) << "moved to the Trash";
    EXPECT_TRUE(fs::exists(folder_ / "waiting"));
}

// Clearing cancelled or finished uploads asks in the clearing window with the uploads' own
// question, and removes only what the question named.
TEST_F(UploadItemsTest, ClearingAsksWithTheUploadsQuestion) {
    // Records every question as "window: message" and gives an answer that lets the removal go
    // ahead.
    struct Asked : NullWindows {
        std::vector<std::string> asked;
        Confirmation RunConfirmationSaying(std::string_view window,
                                           std::string_view message) override {
            asked.push_back(std::string(window) + ": " + std::string(message));
            return {true, false};
        }
    };
    // The question depends on this preference, so it is switched on before either clearing
    // function runs.
    UserDefaults::Standard().Set("confirm removals", Value::Boolean(true));
    const struct {
        void (*clear)(bool);
        UploadState state;
        const char* asked;
    } cases[] = {
        {RemoveCancelledUploads, UploadState::kCancelled,
         "confirmCancelled: Do you really want to remove all cancelled uploads ?"},
        {RemoveFinishedUploads, UploadState::kFinished,
         "confirmInactive: Do you really want to remove all finished uploads ?"},
    };
    for (const auto& c : cases) {
        // The test keeps its own shared pointer to the window service so that it can read the
        // recorded questions after installing it.
        auto windows = std::make_shared<Asked>();
        ServiceSet services = NullServices();
        services.Install(windows);
        InstallServices(services);
        UploadItem& cleared = Add("cleared");
        DequeueUpload(cleared);
        cleared.SetState(c.state);
        // Copied now, because clearing destroys the upload that the reference points to.
        const std::string clearedUid = cleared.UidString();
        UploadItem& kept = Add("kept");
        DequeueUpload(kept);
        kept.SetState(UploadState::kFailed);

        c.clear(true);
        // Comparing the whole list also catches a second question or none.
        EXPECT_EQ(windows->asked, std::vector<std::string>{c.asked});
        EXPECT_EQ(FindUploadByUUID(clearedUid), nullptr) << c.asked;
        EXPECT_EQ(FindUploadByUUID(kept.UidString()), &kept) << c.asked;
        // Drops the kept upload so that the next case starts with an empty table.
        UploadQueueTable().clear();
    }
}

// Renewal changes the identity of the same object, so the table entry has to move to the new key
// along with it. The old key must find nothing, and the new one must find the very same address.
TEST_F(UploadItemsTest, ARenewedUploadIsFoundOnlyUnderItsNewIdentity) {
    UploadItem& a = Add("A");
    const std::string old = a.UidString();
    RenewFinishedUpload(a);
    EXPECT_NE(a.UidString(), old);
    EXPECT_EQ(FindUploadByUUID(old), nullptr);
    EXPECT_EQ(FindUploadByUUID(a.UidString()), &a);
    EXPECT_TRUE(a.EndDate());
}

TEST_F(UploadItemsTest, CancellingAPeersUploadsMatchesItsKindOfTarget) {
    UploadItem& direct = Add("direct", "10.0.0.2:2551");
    UploadItem& otherPort = Add("otherPort", "10.0.0.2:2552");
    UploadItem& bonjour = Add("bonjour", "Anna's Mac", true);
    UploadItem& sameNameDirect = Add("sameNameDirect", "Anna's Mac");

    // A Bonjour target is matched by its name and its kind. The direct upload has the same host
    // text and stays, and the port plays no part, since the stored name has none.
    CancelUploadsToHost("Anna's Mac", 2551, "alice", kPassword, true);
    EXPECT_EQ(Order(), "directotherPortsameNameDirect");
    CancelUploadsToHost("10.0.0.2", 2551, "alice", kPassword, false);
    EXPECT_EQ(Order(), "otherPortsameNameDirect");
    EXPECT_EQ(direct.State(), UploadState::kQueued) << "idle, not failed";
    (void)otherPort;
    (void)bonjour;
    (void)sameNameDirect;
}

// The file disappears between queuing and starting. The failed start must also drop the stale path
// and alias and take the upload out of the waiting order.
TEST_F(UploadItemsTest, StartingAnUploadWhoseFileIsGoneFailsIt) {
    UploadItem& a = Add("A");
    fs::remove(folder_ / "A");
    EXPECT_FALSE(StartUpload(a));
    EXPECT_EQ(a.State(), UploadState::kFailed);
    EXPECT_FALSE(a.Path());
    EXPECT_FALSE(a.FileAlias());
    EXPECT_TRUE(QueueOrder().empty());
}

// ---- the archive

class UploadsArchiveTest : public UploadItemsTest {
  protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running without a working keychain.
        ASSERT_TRUE(keychain_.Ok());
        UploadItemsTest::SetUp();
    }
    // Imitates a restart: memory is emptied and the archive is read again. References and pointers
    // to uploads taken before this call are no longer valid.
    static void Reload() {
        UploadQueueTable().clear();
        QueueOrder().clear();
        LoadUploadsArchive();
    }
    // As a member it is ready before SetUp runs and lasts until after TearDown.
    test::SecretService keychain_;
};

TEST_F(UploadsArchiveTest, UploadsComeBackInTheirOrderWithARunningOneFirst) {
    UploadItem& a = Add("A");
    UploadItem& b = Add("B");
    UploadItem& c = Add("C");
    // C leaves the waiting order and is marked as running, so only the loader can put it back in
    // the queue.
    DequeueUpload(c);
    c.SetStateQuietly(UploadState::kUploading);
    c.SetTimeElapsedBeforeTask(7);
    c.SetBytesTransferred(1234);
    UploadItem& idle = Add("idle");
    DequeueUpload(idle);
    idle.SetState(UploadState::kFailed);
    const std::string cUid = c.UidString();
    (void)a;
    (void)b;
    SaveUploadsArchive();
    // A successful save clears the changed flag that the calls above had set.
    EXPECT_FALSE(gUploadsChanged);
    EXPECT_EQ(test::ReadWholeFile(UploadsArchiveFile()).find(kPassword), std::string::npos)
        << "passwords stay in the keychain";

    Reload();
    // C was running when saved and comes back at the head, followed by A and B in their old order.
    // The failed upload is in the table but not in this order.
    EXPECT_EQ(Order(), "CAB");
    const UploadItem* loaded = FindUploadByUUID(cUid);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->State(), UploadState::kQueued);
    EXPECT_EQ(loaded->BytesTransferred(), 1234);
    EXPECT_GE(loaded->TotalTimeElapsed(), 7);
    EXPECT_FALSE(loaded->UseTaskTime());
    EXPECT_EQ(loaded->Pass(), kPassword);
    EXPECT_EQ(UploadQueueTable().size(), 4u);
}

TEST_F(UploadsArchiveTest, OddUidsLostFilesAndOldPasswordsReadBack) {
    // An entry with a three-byte uid, too short for a UUID, a path to a file that was never
    // created, and a password in clear text.
    const Value lost =
        Value::Object(kUploadItemClass, {{"uid", Value::Data({1, 2, 3})},
                                         {"fileName", Value::String("gone.zip")},
                                         {"path", Value::String((folder_ / "gone.zip").string())},
                                         {"state", Value::Int32(8)},
                                         {"host", Value::String("10.0.0.9:2551")},
                                         {"user", Value::String("bob")},
                                         {"pass", Value::String("old-clear-pw")}});
    fs::create_directories(UploadsArchiveFile().parent_path());
    ASSERT_EQ(WriteKeyedArchiveFile(
                  UploadsArchiveFile(),
                  Value::MakeDictionary({{"objects", Value::MakeDictionary({{"x", lost}})}})),
              noErr);
    Reload();
    ASSERT_EQ(UploadQueueTable().size(), 1u);
    const UploadItem& item = *UploadQueueTable().begin()->second;
    EXPECT_TRUE(TransferUUID::Parse(item.UidString())) << "a new random identity";
    EXPECT_FALSE(item.Path());
    EXPECT_FALSE(item.FileAlias());
    // The stored state 8 reads back as cancelled.
    EXPECT_EQ(item.State(), UploadState::kCancelled);
    EXPECT_EQ(item.Pass(), "old-clear-pw");

    // Saving moves the clear password out of the file, and the second reload shows that it can
    // still be found.
    SaveUploadsArchive();
    EXPECT_EQ(test::ReadWholeFile(UploadsArchiveFile()).find("old-clear-pw"), std::string::npos);
    Reload();
    EXPECT_EQ(UploadQueueTable().begin()->second->Pass(), "old-clear-pw") << "from the keychain";
}

TEST_F(UploadsArchiveTest, ADamagedArchiveIsKeptAsideAndStartUpGoesOn) {
    fs::create_directories(UploadsArchiveFile().parent_path());
    // The text begins like a binary property list but cannot be parsed as one.
    test::WriteWholeFile(UploadsArchiveFile(), "bplist00 and then nonsense");
    Reload();
    EXPECT_TRUE(UploadQueueTable().empty());
    EXPECT_FALSE(fs::exists(UploadsArchiveFile()));
    // The suffix is added to the full file name, so the kept copy lies beside the archive.
    const fs::path kept = UploadsArchiveFile().string() + ".damaged";
    EXPECT_EQ(test::ReadWholeFile(kept), "bplist00 and then nonsense");
    EXPECT_TRUE(LogContains("The uploads archive could not be read"));

    // After the damage a normal save and load must work again, without touching the copy that was
    // set aside.
    Add("A");
    SaveUploadsArchive();
    Reload();
    EXPECT_EQ(Order(), "A");
    EXPECT_TRUE(fs::exists(kept)) << "a later save leaves it";
}

}  // namespace
}  // namespace zl
