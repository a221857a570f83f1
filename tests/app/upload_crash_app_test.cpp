// Copy A sends a file to copy B and is killed (SIGKILL) soon after: the upload its user made
// is in A's uploads archive well before the first autosave, so A, started again, resumes it
// from what B holds and the file arrives byte-equal. Killed after B has put the whole file in
// place but before A records the upload done, A started again learns from B that it is done
// and sends nothing twice. A's first run is this test program again, running the whole
// application in a sandbox of its own, where the user makes the upload.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <vector>

#include "core/seams/sharing.h"
#include "core/services.h"
#include "core/transfer_states.h"
#include "platform/files/atomic_file.h"
#include "platform/values/keyed_archive.h"
#include "sharing/uploads_archive.h"
#include "tests/app/second_copy.h"
#include "tests/app/upload_pair.h"
#include "tests/app/whole_application.h"
#include "tests/app/window_script.h"
#include "tests/support/files.h"
#include "tests/support/null_services.h"
#include "tests/support/sandbox.h"
#include "tests/support/secret_service.h"

namespace zl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::int64_t kFileSize = 100 * 1000 * 1000;
constexpr const char* kPassword = "pw-crash-alice";
// B takes at most this many bytes a second, so that the upload is under way at the kill.
constexpr std::int32_t kReceiveLimit = 4 * 1024 * 1024;

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A's first run, started by the test below: the user sends the file, then the application runs
// until it is killed.
TEST(UploadSenderRun, DISABLED_SendsAFileUntilKilled) {
    const std::string file = Environment("ZL_SENDER_FILE");
    ASSERT_FALSE(file.empty()) << "started only by UploadCrashAppTest";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", Environment("ZL_SENDER_BUS").c_str(), 1);
    PreferenceDomain& preferences = Preferences();
    preferences.SetMultiple(
        {{"Start On Launch", Value::Boolean(false)}, {"Share Folders", Value::Boolean(false)}});
    ASSERT_EQ(preferences.Synchronize(), noErr);
    // Whole or not at all: the test reads the note as soon as it exists.
    ASSERT_EQ(WriteFileAtomically(Environment("ZL_SENDER_HOME_NOTE"), test::SandboxRoot().string()),
              noErr);
    if (!Environment("ZL_SENDER_DIES_AT_ITS_RECORD").empty()) {
        SetUploadsArchiveWriter([](const fs::path& archive, const Value& root) {
            if (ArchivedUploadState(root) == static_cast<std::int64_t>(UploadState::kFinished)) {
                ::kill(::getpid(), SIGKILL);
            }
            return WriteKeyedArchiveFile(archive, root);
        });
    }
    test::Script script;
    script.Then("the upload", [&] {
        Service<UploadCommands>().CreateUpload(
            {file, Environment("ZL_SENDER_TARGET"), "alice", kPassword, false});
        return true;
    });
    script.Then("until killed", [] { return false; });
    test::RunWholeApplication([&] { script.Run(); });
}

// B's settings that take at most kReceiveLimit bytes a second.
Dictionary LimitedReceive() {
    return {{"server in Bandwidth settings",
             Value::MakeDictionary(
                 {{"status", Value::Boolean(true)}, {"limit", Value::Int32(kReceiveLimit)}})}};
}

// A's first run, sending `source` to B on `port`, with `more` settings of its environment;
// its home once it has one, or none.
std::optional<fs::path> StartSenderFirstRun(test::ChildProcess& firstRun, const fs::path& source,
                                            std::uint16_t port,
                                            const std::vector<std::string>& more = {}) {
    const fs::path homeNote = test::SandboxRoot() / "sender-home";
    std::vector<std::string> command = {"env", "ZL_SENDER_FILE=" + source.string(),
                                        "ZL_SENDER_TARGET=127.0.0.1:" + std::to_string(port + 1),
                                        "ZL_SENDER_BUS=" + Environment("DBUS_SESSION_BUS_ADDRESS"),
                                        "ZL_SENDER_HOME_NOTE=" + homeNote.string()};
    command.insert(command.end(), more.begin(), more.end());
    command.insert(command.end(), {fs::read_symlink("/proc/self/exe").string(),
                                   "--gtest_filter=UploadSenderRun.DISABLED_SendsAFileUntilKilled",
                                   "--gtest_also_run_disabled_tests"});
    if (!firstRun.Start(command, test::SandboxRoot() / "first-run.out") ||
        !test::WaitUntil([&] { return fs::exists(homeNote); }, 60s)) {
        return std::nullopt;
    }
    return fs::path(test::ReadWholeFile(homeNote)) / "home";
}

// The names in a folder.
std::set<std::string> NamesIn(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// This process's home is B's: alice may upload into its incoming folder.
class UploadCrashAppTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(keychain_.Ok());
        InstallServices(NullServices());
        ASSERT_TRUE(StartReceivingCopy(b_, "alice", kPassword, port_, incoming_, LimitedReceive()));
    }
    void TearDown() override {
        b_.Stop();
        InstallServices(NullServices());
    }

    // A file of random bytes for A to send.
    static fs::path Source(const std::string& name, std::uint64_t size, unsigned seed) {
        const fs::path source = test::SandboxRoot() / "outgoing" / name;
        fs::create_directories(source.parent_path());
        test::WriteRandomFile(source, size, seed);
        return source;
    }

    test::SecretService keychain_;
    const std::uint16_t port_ = test::FreeSharingPorts();
    const fs::path incoming_ = test::SandboxRoot() / "incoming";
    test::ChildProcess b_;
};

TEST_F(UploadCrashAppTest, AnUploadMadeJustBeforeTheSendersKillIsKept) {
    const fs::path source = Source("big.bin", kFileSize, 47);
    test::ChildProcess firstRun;
    const std::optional<fs::path> senderHome = StartSenderFirstRun(firstRun, source, port_);
    ASSERT_TRUE(senderHome);
    SecondCopy a(*senderHome);
    const fs::path archive = a.PreferencesFolder() / kUploadsArchiveName;

    // Well before the first autosave (100 s after the start): the upload is on disk and running.
    std::optional<std::string> uid;
    const auto bytesAtB = [&] {
        std::error_code error;
        const auto size = fs::file_size(incoming_ / "alice" / (*uid + ".partial") / "data", error);
        return error ? 0 : static_cast<std::int64_t>(size);
    };
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            uid = ArchivedUpload(archive);
            return uid && bytesAtB() > 0;
        },
        60s))
        << test::ReadWholeFile(test::SandboxRoot() / "first-run.out");
    firstRun.Stop(SIGKILL);
    ASSERT_LT(bytesAtB(), kFileSize);

    ASSERT_TRUE(a.Start());
    const fs::path arrived = incoming_ / "alice" / "big.bin";
    EXPECT_TRUE(Arrives(arrived, kFileSize, 180s)) << bytesAtB();
    EXPECT_TRUE(test::SameFileContents(arrived, source));
    a.Quit();
}

TEST_F(UploadCrashAppTest, AnUploadReceivedWholeBeforeTheSendersKillIsNotSentAgain) {
    // Slow enough that A saves the upload while it runs.
    const fs::path source = Source("u3.bin", 3 * kReceiveLimit, 53);
    test::ChildProcess firstRun;
    const std::optional<fs::path> senderHome =
        StartSenderFirstRun(firstRun, source, port_, {"ZL_SENDER_DIES_AT_ITS_RECORD=1"});
    ASSERT_TRUE(senderHome);
    SecondCopy a(*senderHome);
    const fs::path archive = a.PreferencesFolder() / kUploadsArchiveName;

    // A kills itself as it is about to write the upload done; B finished before A learnt it.
    int status = 0;
    ASSERT_TRUE(firstRun.WaitForExit(120s, &status))
        << test::ReadWholeFile(test::SandboxRoot() / "first-run.out");
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    const fs::path arrived = incoming_ / "alice" / "u3.bin";
    ASSERT_TRUE(test::SameFileContents(arrived, source));
    const std::optional<std::int64_t> recorded = ArchivedUploadState(archive);
    ASSERT_TRUE(recorded && *recorded != static_cast<std::int64_t>(UploadState::kFinished));

    ASSERT_TRUE(a.Start());
    EXPECT_TRUE(test::WaitUntil(
        [&] {
            return ArchivedUploadState(archive) ==
                   static_cast<std::int64_t>(UploadState::kFinished);
        },
        120s))
        << test::ReadWholeFile(a.LogFile());
    EXPECT_EQ(NamesIn(incoming_ / "alice"), std::set<std::string>{"u3.bin"});
    EXPECT_TRUE(test::SameFileContents(arrived, source));
    a.Quit();
}

}  // namespace
}  // namespace zl
