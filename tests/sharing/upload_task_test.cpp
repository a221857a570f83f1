// Uploads from this process to a real transfer server of its own on loopback: the request
// cycle, resumes, refusals and the events the main thread applies.
#include "sharing/upload_task.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "core/row_ids.h"
#include "platform/prefs/preferences.h"
#include "platform/runtime/main_thread.h"
#include "sharing/received_file_store.h"
#include "sharing/sharing_server.h"
#include "sharing/transfer_server.h"
#include "sharing/upload_events.h"
#include "sharing/upload_items.h"
#include "tests/sharing/loopback_peer.h"
#include "tests/sharing/transfer_receiver.h"
#include "tests/support/files.h"
#include "tests/support/main_loop.h"
#include "tests/support/null_services.h"
#include "tests/support/sandbox.h"

namespace zl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The credential window the handler opens, by upload row.
class RecordedAuthWindows : public NullCocoaWindows {
  public:
    // Keeps the row as a plain number, which can be compared with the upload's RowID later.
    void ShowUploadAuthFailureWindow(const RowKey& row, bool userWasValid) override {
        shown.emplace_back(RowIDOfKey(row), userWasValid);
    }
    std::vector<std::pair<std::uintptr_t, bool>> shown;
};

using test::RunMainLoopUntil;

class UploadTaskTest : public ::testing::Test {
  protected:
    // Sets up both ends in one process. Windows, folders, timings and the event handler are in
    // place before the receiver starts, so no upload can run without them.
    void SetUp() override {
        ServiceSet services = NullServices();
        services.Install(windows_);
        InstallServices(services);
        root_ = test::SandboxRoot() / "uploads";
        fs::remove_all(root_);
        fs::create_directories(root_ / "incoming");
        fs::create_directories(root_ / "outgoing");
        // Dropped so that an alias left by an earlier test does not stand in for the folder set in
        // the preference below.
        gIncomingFolderAlias.reset();
        Preferences().Set("last upload folder path", Value::String((root_ / "incoming").string()));
        UploadTaskTimings fast;
        // Short retry waits let the busy and dropped cases go through several rounds within a
        // test.
        fast.busyRetry = fast.droppedRetry = fast.stallRetry = 100ms;
        fast.progressFirst = fast.progressInterval = 50ms;
        SetUploadTaskTimings(fast);
        ASSERT_EQ(InstallUploadEventHandler(handler_), noErr);
        StartReceiver();
    }
    // Uploads and receiver end first, while the timings, the folder preference and the window
    // service they work with are still in place.
    void TearDown() override {
        EndUploadsAndReceiver();
        SetUploadTaskTimings({});
        Preferences().Set("last upload folder path", Value());
        InstallServices(NullServices());
    }
    // The first call passes port 0 and stores the port the server really got. A later call passes
    // that stored port, so uploads addressed before and after a restart reach the same place.
    void StartReceiver() {
        TransferServerOptions options;
        options.port = port_;
        options.loopbackOnly = true;
        options.idleTimeout = 5s;
        ASSERT_EQ(StartTransferServer(options, inputs_), std::nullopt);
        port_ = *TransferServerPort();
    }

    // Writes the file, queues it for this receiver and starts it at once. The upload then runs
    // while the caller turns the main loop, so its outcome has to be awaited with Ended.
    UploadItem& Send(const std::string& name, const std::string& bytes,
                     const std::string& password = "secret") {
        const fs::path file = root_ / "outgoing" / name;
        test::WriteWholeFile(file, bytes);
        CreateUpload(*FileRef::Create(file), "127.0.0.1:" + std::to_string(port_), "alice",
                     password, false);
        UploadItem& upload = *QueueOrder().back();
        // A non-fatal check, since a fatal one cannot be used in a function that returns a value.
        EXPECT_TRUE(StartUpload(upload));
        return upload;
    }
    // Both conditions are needed: the state must have left kUploading and the cancel source must
    // be gone, so that a test does not go on while the upload still holds one.
    static bool Ended(const UploadItem& upload) {
        return upload.State() != UploadState::kUploading && !upload.CancelSource();
    }
    // Received files are filed in a folder named after the user who logged in.
    fs::path Received(const std::string& name) const { return root_ / "incoming" / "alice" / name; }

    std::shared_ptr<ReceiverInputs> inputs_ = std::make_shared<ReceiverInputs>();
    std::shared_ptr<RecordedAuthWindows> windows_ = std::make_shared<RecordedAuthWindows>();
    EventHandlerRef handler_;
    fs::path root_;
    std::uint16_t port_ = 0;
};

TEST_F(UploadTaskTest, AFileArrivesWholeAndTheUploadIsRenewed) {
    // 3 MiB plus 5 bytes is 3145733, an odd size, so the last piece cannot fill a block of any
    // even length.
    const std::string bytes = test::RandomBytes(3 * 1024 * 1024 + 5, 21);
    UploadItem& upload = Send("report\r\n.pdf", bytes);
    // Taken before the upload ends, because finishing renews the identity.
    const std::string first = upload.UidString();
    ASSERT_TRUE(RunMainLoopUntil([&] { return Ended(upload); }));
    EXPECT_EQ(upload.State(), UploadState::kFinished);
    // The contents are compared inside EXPECT_TRUE so that a mismatch does not print megabytes of
    // bytes.
    EXPECT_TRUE(test::ReadWholeFile(Received("report.pdf")) == bytes) << "sent without CR and LF";
    EXPECT_EQ(upload.Count(), 1);
    // The renewed upload starts over at 0 bytes, while its count keeps the one completed transfer.
    EXPECT_EQ(upload.BytesTransferred(), 0);
    EXPECT_NE(upload.UidString(), first);
    EXPECT_EQ(gRunningUploadTaskCount, 0);
    // Every request went out with its Digest answer, which the log never shows.
    EXPECT_NE(upload.Log().find("Authorization: Digest <hidden>"), std::string::npos)
        << upload.Log();
    // This is the field of a Digest header that carries the computed answer, so its absence shows
    // that the whole value was hidden.
    EXPECT_EQ(upload.Log().find("response="), std::string::npos);
    // The request path carries the identity the upload had while it was running, not the renewed
    // one.
    EXPECT_NE(upload.Log().find("POST /" + first), std::string::npos);
}

TEST_F(UploadTaskTest, AnUploadResumesFromWhatTheReceiverHolds) {
    const std::string bytes = test::RandomBytes(2 * 1024 * 1024, 22);
    // The receiver already holds the first 1000 bytes of this upload.
    const fs::path file = root_ / "outgoing" / "half.bin";
    test::WriteWholeFile(file, bytes);
    CreateUpload(*FileRef::Create(file), "127.0.0.1:" + std::to_string(port_), "alice", "secret",
                 false);
    UploadItem& upload = *QueueOrder().back();
    // The partial data must be stored under this identity, since that is what ties it to the
    // upload when the transfer starts.
    const TransferUUID uuid = upload.Uid();
    // The order matters: the partial folder comes first, then the data is written from offset 0
    // and closed, and last the stored information is brought up to 1000 bytes.
    ASSERT_TRUE(CreatePartialFolder(uuid, "alice", "half.bin", bytes.size(), 0, nullptr));
    auto opened = OpenPartialDataStream("alice", uuid, 0);
    ASSERT_TRUE(opened && opened->stream->Open());
    ASSERT_EQ(opened->stream->Write(bytes.data(), 1000), 1000);
    opened->stream->Close();
    ASSERT_TRUE(UpdatePartialFileInfo("alice", uuid, 1000, 0));

    ASSERT_TRUE(StartUpload(upload));
    ASSERT_TRUE(RunMainLoopUntil([&] { return Ended(upload); }));
    EXPECT_EQ(upload.State(), UploadState::kFinished);
    EXPECT_TRUE(test::ReadWholeFile(Received("half.bin")) == bytes);
    // Bytes 0 to 999 are already there, so the range sent starts at 1000 and covers the remaining
    // 2096152 of 2097152 bytes.
    EXPECT_NE(upload.Log().find("Content-Range: 1000-"), std::string::npos) << upload.Log();
}

TEST_F(UploadTaskTest, RefusalsEndTheUploadAsTheReceiverSays) {
    struct Case {
        const char* name;
        std::function<void(ReceiverInputs&)> receiver;
        const char* password;
        UploadState state;
        std::optional<bool> window;  // whether the user was valid
    };
    // Each case spoils one thing: the password, the right to upload, or the quota, where 100 is
    // too small for the 1000 bytes sent. Only the wrong password reports the user as invalid; the
    // other two log in and are then refused.
    const Case cases[] = {
        {"wrong password", [](ReceiverInputs&) {}, "guess", UploadState::kFailed, false},
        {"no upload right", [](ReceiverInputs& r) { r.canUpload = false; }, "secret",
         UploadState::kRefused, true},
        {"over quota", [](ReceiverInputs& r) { r.quota = 100; }, "secret", UploadState::kRefused,
         true},
    };
    const char* reasons[] = {"log-in refused", "refused by the receiver",
                             "refused by the receiver"};
    for (const Case& c : cases) {
        // The loop variable refers to the array element itself, so subtracting the array gives its
        // index. The reasons must therefore stay in the same order as the cases.
        const char* reason = reasons[&c - cases];
        {
            // The receiver shares these inputs with this test, so they are changed under their
            // mutex. Both values are reset first, or one case's refusal would carry over to the
            // next.
            const std::lock_guard lock(inputs_->mutex);
            inputs_->canUpload = true;
            inputs_->quota = -1;
            c.receiver(*inputs_);
        }
        // Emptied so that the count of 1 below belongs to this case alone.
        windows_->shown.clear();
        UploadItem& upload = Send(std::string(c.name) + ".bin", std::string(1000, 'x'), c.password);
        ASSERT_TRUE(RunMainLoopUntil([&] { return Ended(upload); })) << c.name;
        EXPECT_EQ(upload.State(), c.state) << c.name;
        // Fatal, because the next line reads the first element.
        ASSERT_EQ(windows_->shown.size(), 1u) << c.name;
        EXPECT_EQ(windows_->shown[0], std::make_pair(upload.RowID(), *c.window)) << c.name;
        EXPECT_FALSE(fs::exists(Received(std::string(c.name) + ".bin"))) << c.name;
        EXPECT_EQ(upload.FailureReason(), reason) << c.name;
    }
}

TEST_F(UploadTaskTest, WhyAnUploadFailedIsInItsRowAndItsLog) {
    // A sharing server with nobody in it: what answers on the sharing port.
    const auto sharing = test::StartLoopbackListener(std::make_shared<test::QuietPeer>());
    ASSERT_TRUE(sharing);
    const std::uint16_t sharingPort = sharing->Port();
    struct Case {
        const char* name;
        std::string target;
        const char* user;
        const char* reason;
        const char* logged;
    };
    const Case cases[] = {
        {"the sharing port", "127.0.0.1:" + std::to_string(sharingPort), "alice",
         "not a transfer server", "did not answer as a transfer server"},
        {"no user name", "127.0.0.1:" + std::to_string(port_), "", "no user name",
         "No user name was given to log in to 127.0.0.1:"},
    };
    for (const Case& c : cases) {
        const fs::path file = root_ / "outgoing" / (std::string(c.name) + ".bin");
        test::WriteWholeFile(file, "bytes");
        CreateUpload(*FileRef::Create(file), c.target, c.user, "secret", false);
        UploadItem& upload = *QueueOrder().back();
        // The result is not looked at here; what counts is the state, reason and log once the
        // upload has ended.
        StartUpload(upload);
        ASSERT_TRUE(RunMainLoopUntil([&] { return Ended(upload); })) << c.name;
        EXPECT_EQ(upload.State(), UploadState::kFailed) << c.name;
        EXPECT_EQ(upload.FailureReason(), c.reason) << c.name;
        // Only part of the log is compared, since the port number in the message differs from run
        // to run.
        EXPECT_NE(upload.Log().find(c.logged), std::string::npos) << c.name << ": " << upload.Log();
    }
}

TEST_F(UploadTaskTest, ABusyReceiverIsAskedAgainUntilItTakesTheUpload) {
    {
        // With one upload slot and a low receive limit, the first upload keeps the second one out.
        // The receiver is restarted below so that it starts with these settings.
        const std::lock_guard lock(inputs_->mutex);
        inputs_->settings.maxUploads = 1;
        inputs_->settings.receiveLimited = true;
        inputs_->settings.receiveLimit = 64 * 1024;
    }
    StopTransferServer();
    // The old connections must be gone before the server starts again on the same port.
    ASSERT_TRUE(EndTransferConnections(10s));
    StartReceiver();
    // A slow receive holds the only receive slot until the limit is lifted.
    const std::string bytes = test::RandomBytes(100000, 23);
    // 16 MiB is 256 times the limit of 64 KiB, so this transfer is still going on when the second
    // upload asks for the slot.
    UploadItem& holder = Send("holder.bin", test::RandomBytes(16 * 1024 * 1024, 24));
    // Without this wait the second upload could get the slot first.
    ASSERT_TRUE(RunMainLoopUntil([] { return ReceivingFileCount() == 1; }));
    UploadItem& waiting = Send("waiting.bin", bytes);
    // The logged text speaks of 20 seconds even though the fixture has cut the real wait to 100
    // ms.
    ASSERT_TRUE(RunMainLoopUntil([&] {
        return waiting.Log().find("\rServer is busy, retrying in 20 seconds\r\r") !=
               std::string::npos;
    }));
    // A busy answer is not an end: the upload stays in the running state between tries.
    EXPECT_EQ(waiting.State(), UploadState::kUploading);
    {
        const std::lock_guard lock(inputs_->mutex);
        inputs_->settings.receiveLimit = 512 * 1024 * 1024;
    }
    // Hands the raised limit to the running server, so the holder finishes and frees the slot
    // without a restart.
    UpdateTransferServerLimits(inputs_->Settings());
    ASSERT_TRUE(RunMainLoopUntil([&] { return Ended(waiting) && Ended(holder); }));
    EXPECT_EQ(waiting.State(), UploadState::kFinished);
    EXPECT_EQ(holder.State(), UploadState::kFinished);
    EXPECT_TRUE(test::ReadWholeFile(Received("waiting.bin")) == bytes);
}

TEST_F(UploadTaskTest, TheTaskStatesMapToTheUploadStates) {
    // The first five task states each end the upload in a state of its own. A task that is still
    // sending has no result yet, so it maps to nothing.
    const std::pair<UploadTaskState, std::optional<UploadState>> cases[] = {
        {UploadTaskState::kComplete, UploadState::kFinished},
        {UploadTaskState::kFailed, UploadState::kFailed},
        {UploadTaskState::kCancelled, UploadState::kCancelled},
        {UploadTaskState::kRefused, UploadState::kRefused},
        {UploadTaskState::kAborted, UploadState::kAbortedByPeer},
        {UploadTaskState::kSend, std::nullopt},
    };
    for (const auto& [task, upload] : cases) {
        EXPECT_EQ(UploadStateAfterTask(task), upload) << static_cast<int>(task);
    }
    // The offset is the number after the first dash, 4096 here. In "0--5/10" that number is -5 and
    // is raised to 0, while text that does not begin with a number gives no offset at all.
    EXPECT_EQ(ScanResumeOffset("0-4096/10000"), 4096);
    EXPECT_EQ(ScanResumeOffset("0--5/10"), 0);
    EXPECT_EQ(ScanResumeOffset("bytes 1-2"), std::nullopt);
}

}  // namespace
}  // namespace zl
