// The upload windows against a real transfer server of this process on loopback and a real
// Secret Service: a refused log-in opens the retry window, whose account finishes the upload and
// whose password reaches the keychain only; Edit Upload retargets a waiting upload and starts it;
// the transfer-log window follows a running upload's log.
#include "cocoa/upload_windows.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <algorithm>

#include "core/log.h"
#include "tests/support/null_services.h"
#include "core/transfer_log_text.h"
#include "events/application_events.h"
#include "platform/gui/commands.h"
#include "platform/gui/controls.h"
#include "platform/gui/log_view.h"
#include "platform/gui/window.h"
#include "platform/prefs/preferences.h"
#include "sharing/received_file_store.h"
#include "sharing/sharing_passwords.h"
#include "sharing/upload_events.h"
#include "sharing/upload_items.h"
#include "sharing/uploads_archive.h"
#include "tests/cocoa/windows/window_driving.h"
#include "tests/platform/gui/gui_test_environment.h"
#include "tests/sharing/transfer_receiver.h"
#include "tests/support/files.h"
#include "tests/support/main_loop.h"
#include "tests/support/sandbox.h"
#include "tests/support/secret_service.h"

namespace zl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Click;
using test::Control;
using test::RunMainLoopUntil;
using test::ShownWindow;
using test::Type;

// Runs uploads end to end and drives the windows that belong to them. SetUp starts a receiver in
// this process, and Queue makes items aimed either at it, when bytes shall arrive, or at the fixed
// kShownTarget, when only the window matters. A test opens a window itself or lets a refusal open
// it, works its controls by number, and waits for Ended before it compares state, log and received
// file. Services, preferences and the upload queue are shared by the whole process, so TearDown
// closes the windows, ends the uploads and puts the null services back.
constexpr std::int32_t kMessage = 1;
constexpr std::int32_t kUsername = 2;
constexpr std::int32_t kPassword = 3;
constexpr std::int32_t kOK = 4;
constexpr std::int32_t kRetryCancel = 5;
// Numbers start again at 1 here because they count within one window: 1 is the message in the
// retry window, the host name in the edit window and the text in the log window.
constexpr std::int32_t kHostName = 1;
constexpr std::int32_t kRendezvous = 2;
constexpr std::int32_t kSave = 3;
constexpr std::int32_t kStart = 5;
constexpr std::int32_t kLogText = 1;

// The one password the receiver accepts. It is distinctive, so a search of the sandbox files for
// it does not hit unrelated text.
constexpr char kCorrectPassword[] = "corrected-pw-73519";
// A target that no screenshot shows with a port of the moment.
constexpr char kShownTarget[] = "receiver.test:8080";

class UploadWindowsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure here or below makes the test body be skipped, while TearDown still runs.
        ASSERT_TRUE(keychain_.Ok());
        SetLogFile(test::SandboxRoot() / "log.txt");
        ServiceSet services = NullServices();
        services.Install(std::make_shared<UploadWindowService>());
        InstallServices(services);
        root_ = test::SandboxRoot() / "uploads";
        // Files received by an earlier test would otherwise satisfy Received() without any
        // transfer.
        fs::remove_all(root_);
        fs::create_directories(root_ / "incoming");
        fs::create_directories(root_ / "outgoing");
        gIncomingFolderAlias.reset();
        Preferences().Set("last upload folder path", Value::String((root_ / "incoming").string()));
        ASSERT_EQ(InstallUploadEventHandler(handler_), noErr);
        // The server shares this object, so the password is in place before it starts.
        inputs_->password = kCorrectPassword;
        TransferServerOptions options;
        options.port = 0;  // any free one: tests run side by side
        options.loopbackOnly = true;
        options.idleTimeout = 5s;
        // The result is an optional error: nullopt means that the server listens.
        ASSERT_EQ(StartTransferServer(options, inputs_), std::nullopt);
        // With port 0 the real number exists only after the start, so Receiver() is of use from
        // here on.
        port_ = *TransferServerPort();
    }
    void TearDown() override {
        // The list is a copy, so releasing windows does not disturb the walk. Widgets that are not
        // gui windows give null and are left alone.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (gui::Window* window = gui::Window::Of(widget)) {
                window->Release();
            }
        }
        // Events still pending for the released windows run before their uploads end and the
        // services are replaced.
        test::ProcessEvents();
        EndUploadsAndReceiver();
        Preferences().Set("last upload folder path", Value());
        InstallServices(NullServices());
    }

    // Host and port as one text, which also appears in the refusal message and in the keychain
    // account name.
    std::string Receiver() const { return "127.0.0.1:" + std::to_string(port_); }
    // A waiting upload of a new file with these bytes.
    UploadItem& Queue(const std::string& name, const std::string& bytes, const std::string& target,
                      const std::string& password) {
        const fs::path file = root_ / "outgoing" / name;
        test::WriteWholeFile(file, bytes);
        CreateUpload(*FileRef::Create(file), target, "alice", password, false);
        // The new upload is found by its place at the end of the queue, so nothing may be queued
        // between the creation and this line. The reference is to the queue's own item.
        return *QueueOrder().back();
    }
    // Leaving kUploading is not enough: the cancel source must be gone too before the upload
    // counts as over. The state test also passes for a queued upload, so a wait on this makes
    // sense only after a start.
    static bool Ended(const UploadItem& upload) {
        return upload.State() != UploadState::kUploading && !upload.CancelSource();
    }
    // The receiver files uploads under the user's name, and Queue gives each upload the user
    // alice.
    std::string Received(const std::string& name) const {
        return test::ReadWholeFile(root_ / "incoming" / "alice" / name);
    }

    // Declared first, so it is up before the other members are built and goes after them.
    test::SecretService keychain_;
    std::shared_ptr<ReceiverInputs> inputs_ = std::make_shared<ReceiverInputs>();
    EventHandlerRef handler_;
    fs::path root_;
    std::uint16_t port_ = 0;
};

TEST_F(UploadWindowsTest, ACorrectedPasswordFinishesARefusedUploadAndIsKeptInTheKeychainOnly) {
    // 262147 bytes: an odd size, so the data does not end on the boundary of any power-of-two
    // block.
    const std::string bytes = test::RandomBytes(256 * 1024 + 3, 7);
    UploadItem& upload = Queue("report.pdf", bytes, Receiver(), "wrong-guess");
    ASSERT_TRUE(StartUpload(upload));
    QWidget* window = nullptr;
    // Waits for both conditions, since the window may show while the refused run is still winding
    // down, and OK is to start a new run.
    ASSERT_TRUE(RunMainLoopUntil([&] {
        window = ShownWindow("Upload of report.pdf failed");
        return window != nullptr && Ended(upload);
    }));
    EXPECT_EQ(gui::GetControlText(Control(window, kMessage)),
              "The password for alice was rejected by " + Receiver() + ", please try again.");
    EXPECT_EQ(gui::GetControlText(Control(window, kUsername)), "alice");

    // Only the password is replaced; the user name stays alice, so the keychain entry checked
    // below is for alice.
    Type(window, kPassword, kCorrectPassword);
    Click(window, kOK);
    ASSERT_TRUE(RunMainLoopUntil([&] { return Ended(upload); }));
    EXPECT_EQ(upload.State(), UploadState::kFinished) << upload.Log();
    // Compared inside EXPECT_TRUE so that a mismatch does not print a quarter of a megabyte of
    // binary data.
    EXPECT_TRUE(Received("report.pdf") == bytes);
    test::ProcessEvents();
    EXPECT_EQ(ShownWindow("Upload of report.pdf failed"), nullptr);

    EXPECT_EQ(LookUpSharingPassword(kUploadPasswordService, "alice@" + Receiver()).password,
              kCorrectPassword);
    // The archive is written first, and its existence asserted, so that the search below really
    // covers it.
    SaveUploadsArchive();
    ASSERT_TRUE(fs::exists(UploadsArchiveFile()));
    EXPECT_FALSE(test::SandboxFilesContain(kCorrectPassword));
}

// Opens the window directly, without a transfer, so the fixed target can stand in the message and
// the screenshot. The flag picks the wording: false blames the password, true says that the user
// may not upload there.
TEST_F(UploadWindowsTest, EachRefusalNamesTheUserAndTheTarget) {
    struct Case {
        bool userWasValid;
        std::string message;
        const char* reference;
    };
    const Case cases[] = {
        {false, "The password for alice was rejected by receiver.test:8080, please try again.",
         "upload_auth_failure_window"},
        {true,
         "The user alice is not allowed to upload to receiver.test:8080. You may try again with "
         "a different user name.",
         nullptr},
    };
    for (const Case& c : cases) {
        UploadItem& upload = Queue("photo.jpg", "bytes", kShownTarget, "kept-pw");
        QWidget* window = ShowUploadAuthFailureWindow(upload, c.userWasValid);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(gui::Window::Of(window)->Title(), "Upload of photo.jpg failed");
        EXPECT_EQ(gui::GetControlText(Control(window, kMessage)), c.message);
        if (c.reference) {
            EXPECT_TRUE(
                test::MatchesReference(test::Grab(window), test::CocoaReference(c.reference)));
        }
        // Cancel leaves the account as it was.
        Type(window, kUsername, "bob");
        // Both fields are changed before Cancel; with untouched fields the checks below would pass
        // even if Cancel stored them.
        Type(window, kPassword, "other");
        Click(window, kRetryCancel);
        // Lets the cancelled window go before the next case opens one with the same title.
        test::ProcessEvents();
        EXPECT_EQ(upload.User(), "alice");
        EXPECT_EQ(upload.Pass(), "kept-pw");
        EXPECT_EQ(upload.State(), UploadState::kQueued);
    }
}

// The item already has the right password, so the target is all that keeps it from succeeding. It
// begins with kShownTarget, and the screenshot is taken before the receiver's changing port is
// typed.
TEST_F(UploadWindowsTest, EditUploadRetargetsAWaitingUploadAndStartsItThere) {
    const std::string bytes = test::RandomBytes(64 * 1024, 9);
    UploadItem& upload = Queue("notes.txt", bytes, kShownTarget, kCorrectPassword);
    // Turned on so that the box starts checked and the click below has something to clear.
    upload.SetRendezvous(true);
    QWidget* window = ShowEditUploadWindow(upload);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(gui::Window::Of(window)->Title(), "Edit Upload: notes.txt");
    EXPECT_EQ(gui::GetControlText(Control(window, kHostName)), kShownTarget);
    EXPECT_EQ(gui::GetControlValue(Control(window, kRendezvous)), 1);
    EXPECT_TRUE(
        test::MatchesReference(test::Grab(window), test::CocoaReference("edit_upload_window")));

    Type(window, kHostName, Receiver());
    qobject_cast<QAbstractButton*>(Control(window, kRendezvous))->click();
    EXPECT_EQ(upload.Host(), kShownTarget) << "nothing is written before Start";
    Click(window, kStart);
    // Start writes the fields back within the click, before the main loop runs again.
    EXPECT_EQ(upload.Host(), Receiver());
    EXPECT_FALSE(upload.Rendezvous());
    ASSERT_TRUE(RunMainLoopUntil([&] { return Ended(upload); }));
    EXPECT_EQ(upload.State(), UploadState::kFinished) << upload.Log();
    EXPECT_TRUE(Received("notes.txt") == bytes);
}

// The blanks around the name must survive Save: the field's text is stored untrimmed, and the
// upload stays queued.
TEST_F(UploadWindowsTest, SaveWritesTheTargetAsTypedAndAnUploadingUploadOpensNoWindow) {
    UploadItem& upload = Queue("a.bin", "abc", kShownTarget, "pw");
    QWidget* window = ShowEditUploadWindow(upload);
    ASSERT_NE(window, nullptr);
    Type(window, kHostName, " other.test ");
    Click(window, kSave);
    test::ProcessEvents();
    EXPECT_EQ(upload.Host(), " other.test ");
    EXPECT_FALSE(upload.Rendezvous());
    EXPECT_EQ(upload.State(), UploadState::kQueued);
    EXPECT_EQ(ShownWindow("Edit Upload: a.bin"), nullptr);

    // Only the state is changed, with no transfer behind it. It is set back below so that TearDown
    // does not meet an upload that claims to be running.
    upload.SetStateQuietly(UploadState::kUploading);
    EXPECT_EQ(ShowEditUploadWindow(upload), nullptr);
    upload.SetStateQuietly(UploadState::kQueued);
}

// Adds ways to open a log window and to compare its text with the stored log, whose line ends are
// CR or CR LF while the window's are LF.
class UploadLogWindowTest : public UploadWindowsTest {
  protected:
    // Opens another log window of the upload as the 'Vdet' command does, and returns it.
    QWidget* OpenLog(UploadItem& upload) {
        // The new window is found as the visible one that was not there before; a title would not
        // do, since several windows may show the same upload.
        const QWidgetList before = QApplication::topLevelWidgets();
        upload.ShowLog();
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible() &&
                std::find(before.begin(), before.end(), widget) == before.end()) {
                return widget;
            }
        }
        return nullptr;
    }
    static QPlainTextEdit* Text(QWidget* window) {
        return qobject_cast<QPlainTextEdit*>(Control(window, kLogText));
    }
    static std::string Shown(QWidget* window) { return Text(window)->toPlainText().toStdString(); }
    // The log as the window shows it: every CR LF or CR a line end.
    static std::string Displayed(std::string log) {
        // CR LF pairs go first, as replacing each CR at once would make two line ends of a pair.
        // "a\r\nb\rc" becomes "a\nb\rc" here and "a\nb\nc" below.
        for (std::size_t at = log.find("\r\n"); at != std::string::npos;
             at = log.find("\r\n", at)) {
            log.erase(at, 1);
        }
        std::replace(log.begin(), log.end(), '\r', '\n');
        return log;
    }
};

TEST_F(UploadLogWindowTest, TheWindowFollowsTheLogWhileTheUploadRuns) {
    const std::string bytes = test::RandomBytes(128 * 1024, 11);
    UploadItem& upload = Queue("movie.mov", bytes, Receiver(), kCorrectPassword);
    upload.SetLog("an earlier run\r");  // as the archive gives it back
    QWidget* window = OpenLog(upload);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(gui::Window::Of(window)->Title(), "Transfer information for movie.mov");
    EXPECT_EQ(Shown(window), "an earlier run\n");

    ASSERT_TRUE(StartUpload(upload));
    // Checked before the main loop runs, so the new run has not yet shown anything.
    EXPECT_EQ(Shown(window), "") << "a start begins the log anew";
    ASSERT_TRUE(RunMainLoopUntil([&] { return Ended(upload); }));
    EXPECT_EQ(upload.State(), UploadState::kFinished) << upload.Log();
    // Shows that the log has real content, so the comparison that follows is not between two empty
    // texts.
    EXPECT_NE(upload.Log().find("POST /"), std::string::npos);
    EXPECT_EQ(Shown(window), Displayed(upload.Log()));

    // Enough lines to overflow the window. Without a scroll range the last check would hold
    // trivially as 0 == 0, hence the test of the maximum.
    for (int i = 0; i < 200; ++i) {
        upload.AppendLog("\rServer is busy, retrying in 20 seconds\r\r");
    }
    EXPECT_EQ(Shown(window), Displayed(upload.Log()));
    const QScrollBar* bar = Text(window)->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(UploadLogWindowTest, EachCallOpensAnotherWindowAndTheNewestFollows) {
    UploadItem& upload = Queue("a.txt", "abc", kShownTarget, "pw");
    upload.SetFirst(true);
    QWidget* first = OpenLog(upload);
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(upload.First()) << "opening clears it";
    // An empty log shows a placeholder, which the first appended text must replace rather than
    // follow.
    EXPECT_EQ(Shown(first), gui::kNoTransferInformation);
    upload.AppendLog("HTTP/1.1 200 OK\r");
    EXPECT_EQ(Shown(first), "HTTP/1.1 200 OK\n");

    // The stored log ends in a lone CR at this point, so the second window opens with a finished
    // line, and the LF appended next must not add an empty one.
    QWidget* second = OpenLog(upload);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_TRUE(first->isVisible());
    upload.AppendLog("\ndone\r");  // a CR LF cut between two lines is one line end
    EXPECT_EQ(Shown(second), "HTTP/1.1 200 OK\ndone\n");
    // The older window stays open but keeps the text it had when the newer one took over.
    EXPECT_EQ(Shown(first), "HTTP/1.1 200 OK\n");

    // Copy takes the log's selection, not the main list's URLs.
    Text(second)->selectAll();
    EXPECT_EQ(gui::SendCommand(FourCC("copy"), gui::Window::Of(second)->Target()), noErr);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "HTTP/1.1 200 OK\ndone\n");

    // QPointer turns null when its widget is destroyed, so this tells a deleted window from a
    // merely hidden one.
    QPointer<QWidget> closed = second;
    closed->close();
    test::ProcessEvents();
    EXPECT_TRUE(closed.isNull());
    upload.AppendLog("after\r");  // no window to address
    // The first window does not take over again once the newest is closed.
    EXPECT_EQ(Shown(first), "HTTP/1.1 200 OK\n");
}

TEST_F(UploadLogWindowTest, ALongLogKeepsItsNewestLinesAndTheWindowShowsThemAnew) {
    UploadItem& upload = Queue("a.txt", "abc", kShownTarget, "pw");
    QWidget* window = OpenLog(upload);
    ASSERT_NE(window, nullptr);
    // Lowered only after the ASSERT, which would otherwise be able to leave the small limit in
    // force for later tests.
    SetTransferLogLimit(400);
    // A receiver answering 503 with a large head, again and again.
    for (int answer = 0; answer < 50; ++answer) {
        // Each answer is 133 or 134 bytes: three make 399 and fit, the fourth passes 400, and all
        // fifty come to 6690.
        upload.AppendLog("HTTP/1.1 503 Busy\r\nX-Pad: " + std::string(90, 'p') +
                         "\r\nX-Answer: " + std::to_string(answer) + "\r\n\r\n");
    }
    SetTransferLogLimit(kTransferLogLimit);
    const std::string& log = upload.Log();
    EXPECT_LE(log.size(), 400u);
    // The log now opens with a line in parentheses that counts the dropped bytes, and that note
    // counts toward the limit too.
    EXPECT_TRUE(log.starts_with("(")) << log;
    EXPECT_NE(log.find(" bytes of older lines dropped)\r"), std::string::npos) << log;
    EXPECT_TRUE(log.ends_with("X-Answer: 49\r\n\r\n")) << log;
    // The LF of a cut CR LF went with its line.
    EXPECT_NE(log.at(log.find('\r') + 1), '\n') << log;
    // Old lines left the front, so appending to the window's text would not be enough; it must
    // match the trimmed log as a whole.
    EXPECT_EQ(Shown(window), Displayed(log));
}

TEST_F(UploadLogWindowTest, Screenshot) {
    UploadItem& upload = Queue("report.pdf", "abc", kShownTarget, "pw");
    upload.SetLog(
        "POST /2F1C3A52-7B0E-4E8A-9D61-0C4F5B7A9E13 HTTP/1.1\r\nHost: receiver.test:8080\r\n"
        "Authorization: Digest <hidden>\r\nContent-Range: 0-\r\n\r\n"
        "HTTP/1.1 200 OK\r\nServer: Zephlow/3011\r\n\r\n"
        "\rServer time out, retrying in 10 seconds\r\r");
    QWidget* window = OpenLog(upload);
    ASSERT_NE(window, nullptr);
    // A fixed size, so that the lines wrap as in the reference image.
    window->resize(400, 300);
    EXPECT_TRUE(
        test::MatchesReference(test::Grab(window), test::CocoaReference("upload_log_window")));
}

}  // namespace
}  // namespace zl
