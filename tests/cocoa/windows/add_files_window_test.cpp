// The add-files-from-URL window on real crawls: an nginx site and a vsftpd tree on loopback,
// the workers' events handled by the application's event hub and found files added to the real
// queue. One page of the site can be held by a scripted server behind nginx, so the window can
// be seen and stopped in the middle of a crawl.
#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>

#include "cocoa/add_files_window.h"
#include "core/event_hub.h"
#include "core/preferences.h"
#include "core/saved_passwords.h"
#include "platform/gui/commands.h"
#include "platform/gui/controls.h"
#include "platform/gui/window.h"
#include "platform/net/ftp_kept_connections.h"
#include "platform/prefs/user_defaults.h"
#include "queue/queue_model_services.h"
#include "tests/platform/gui/gui_test_environment.h"
#include "tests/queue/queue_fixture.h"
#include "tests/support/files.h"
#include "tests/support/nginx.h"
#include "tests/support/sandbox.h"
#include "tests/support/scripted_server.h"
#include "tests/support/vsftpd.h"

namespace zl {
namespace {

namespace fs = std::filesystem;
using test::RunMainLoopUntil;

// Numbers under which the tests ask the window for its controls through GetControl. They have to
// agree with the numbers the window itself gives them.
constexpr std::int32_t kURLCombo = 1;
constexpr std::int32_t kExtensionCombo = 2;
constexpr std::int32_t kTriangle = 7;
constexpr std::int32_t kAdvancedBox = 8;
constexpr std::int32_t kConnections = 10;
constexpr std::int32_t kUseScanLevels = 11;
constexpr std::int32_t kLevels = 12;
constexpr std::int32_t kUser = 14;
constexpr std::int32_t kPass = 15;
constexpr std::int32_t kStatus = 16;
constexpr std::int32_t kStart = 17;
constexpr std::int32_t kStop = 18;

// The host name the screenshots' crawls ask their proxy for, so the texts do not name a port.
constexpr char kSiteHost[] = "grabber.test";
// A chosen folder that is there, as a start needs; the same path wherever the tests run, for the
// pictures.
constexpr char kExistingFolder[] = "/tmp";

// Built from the source root, so the pictures are found whatever the working directory is.
fs::path Reference(const char* name) {
    return fs::path(ZL_TEST_SOURCE_ROOT) / "tests/cocoa/data/reference" /
           (std::string(name) + ".png");
}

// The real window service; also keeps every status line the hub appends and what the window's
// status log showed right after it.
class RecordingAddFilesService : public AddFilesWindowService {
  public:
    void AppendAddFilesStatus(const std::shared_ptr<void>& window, std::string_view text) override {
        // The base class goes first, so the status text read below already contains this line.
        AddFilesWindowService::AppendAddFilesStatus(window, text);
        lines.emplace_back(text);
        // Null before Open has set it and again once the widget is destroyed. Lines that arrive
        // then are still recorded, while shown keeps the text of the last line seen in a living
        // window.
        if (shownIn) {
            shown = gui::GetControlText(gui::Window::Of(shownIn)->GetControl(kStatus));
        }
    }
    void ShowAddFilesAlert(const std::shared_ptr<void>& window, std::string_view text) override {
        AddFilesWindowService::ShowAddFilesAlert(window, text);
        alerts.emplace_back(text);
    }
    std::vector<std::string> lines;
    std::vector<std::string> alerts;
    // A QPointer, because a window closes itself after a successful crawl and a plain pointer
    // would dangle.
    QPointer<QWidget> shownIn;
    std::string shown;
};

// A page that is answered only when the test lets it go.
class HeldPage {
  public:
    // The handler marks the page as requested, then sleeps on changed_ until Release is called. A
    // test can therefore wait for Requested, look at the window while the crawl hangs on this
    // page, and let it go afterwards.
    explicit HeldPage(std::string body)
        : server_([this, body = std::move(body)](net::test::ScriptedConnection& connection, int) {
              // A connection that ends without a request does not count as one, so Requested stays
              // false.
              if (connection.ReadHead().empty()) {
                  return;
              }
              std::unique_lock lock(mutex_);
              requested_ = true;
              // The wait is bounded, so a test that never calls Release cannot hang the handler
              // for good. Its result is ignored: after 60 seconds the page is answered anyway. The
              // predicate also covers a Release that came before the request.
              changed_.wait_for(lock, std::chrono::seconds(60), [this] { return released_; });
              // Sending needs no shared state, and holding the lock through it would block
              // Requested and Release on the network.
              lock.unlock();
              connection.Send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
          }) {}
    // Wakes a handler that is still waiting before server_ is destroyed, so that a test which
    // failed early does not have to sit out the 60 seconds.
    ~HeldPage() { Release(); }

    std::uint16_t Port() const { return server_.Port(); }
    bool Requested() {
        std::lock_guard lock(mutex_);
        return requested_;
    }
    // The flag stays set, so requests that come after a release are answered at once.
    void Release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool requested_ = false;
    bool released_ = false;
    // Declared last so that it is built after the mutex, the condition and the flags its handler
    // uses, and destroyed before them.
    net::test::ScriptedServer server_;
};

// Gives each test a running event hub, the real queue and the recording window service, plus
// helpers that work the window through its controls as a user would. The web site is started only
// by the tests that need it.
class AddFilesWindowTest : public test::QueueTest {
  protected:
    void SetUp() override {
        QueueTest::SetUp();
        // The set is completed before InstallServices puts it to use, and the hub comes after
        // that, so events it handles find these services.
        ServiceSet services = NullServices();
        services.Install(windows_);
        services.Install(std::make_shared<QueueModelServices>());
        services.Install(addFiles_);
        InstallServices(services);
        ASSERT_EQ(InstallApplicationEventHub(hub_), noErr);
        gSettings.anonFtpPassword = "zephlow@example.com";
        // The factory values that start-up registers.
        UserDefaults::Standard().RegisterDefaults(
            {{"lastExtension", Value::String(".jpg;.gif;.png;.pdf;.mov;.mpg;.mpeg;.avi")},
             {"addFilesUseExtensions", Value::Boolean(true)}});
    }
    void TearDown() override {
        // Releases windows a test left open, whether it passed or stopped at a failed assertion.
        // Of gives null for top-level widgets that are not windows of this toolkit, and those are
        // skipped.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (gui::Window* window = gui::Window::Of(widget)) {
                window->Release();
            }
        }
        // Lets deferred deletions and pending events run while the hub is still installed.
        test::ProcessEvents();
        hub_.Remove();
        // Kept connections and saved passwords are global. Left in place, a later test could pick
        // up a log-in or a connection that belongs to this test's server.
        net::DropKeptFtpConnections();
        gSavedPasswords.Lock()->entries.clear();
        QueueTest::TearDown();
    }

    // A site whose start page links files of several kinds and two pages; held.html is served
    // by `held` when there is one.
    void StartSite(HeldPage* held = nullptr) {
        test::Nginx::Options options;
        // An exact-match location wins over the prefix ones in nginx, so only held.html goes to
        // the scripted server and the other pages still come from disk. Without held there is no
        // such file, and the link to it is dead.
        if (held) {
            options.serverDirectives =
                "    location = /site/held.html { proxy_pass http://127.0.0.1:" +
                std::to_string(held->Port()) + "; }\n";
        }
        ASSERT_TRUE(nginx_.Start(options));
        const fs::path root = nginx_.WebRoot();
        test::WriteWholeFile(root / "site/index.html", R"(<html><body>
<a href="a.zip">a</a> <a href="Manual.PDF">manual</a> <a href="readme.txt">text</a>
<img src="pic.jpg"> <a href="sub/page.html">sub</a> <a href="held.html">held</a>
</body></html>)");
        // Neither link is closed, so the crawler has to find deep.zip without a matching end tag.
        test::WriteWholeFile(root / "site/sub/page.html",
                             R"(<body><a href="deep.zip"> <a href="deep.txt"></body>)");
    }
    std::string Site(const std::string& path) const { return nginx_.Url("/site/" + path); }
    // The site through nginx as an HTTP proxy, under a host name of its own.
    std::string ProxiedSite(const std::string& path) {
        // More than a look-up: the call switches the proxy on in gSettings, and nothing here
        // switches it off again, so later crawls of the same test run with it too.
        gSettings.httpProxyServerUse = true;
        gSettings.httpProxyServer = "127.0.0.1:" + std::to_string(nginx_.Port());
        return std::string("http://") + kSiteHost + "/site/" + path;
    }

    QWidget* Open() {
        QWidget* window = ShowAddFilesFromURLWindow();
        // From here on the service can read this window's status log. With several windows open,
        // it follows the one opened last.
        addFiles_->shownIn = window;
        return window;
    }
    static QWidget* Control(QWidget* window, std::int32_t number) {
        return gui::Window::Of(window)->GetControl(number);
    }
    // Fills the fields as a user types them and presses Start.
    static void Start(QWidget* window, const std::string& url, const std::string& extensions,
                      std::optional<int> levels = std::nullopt) {
        gui::SetControlText(Control(window, kURLCombo), url);
        gui::SetControlText(Control(window, kExtensionCombo), extensions);
        // Without levels the box is unticked, yet the field still gets "1", so nothing from an
        // earlier start stays behind in it.
        gui::SetControlValue(Control(window, kUseScanLevels), levels ? 1 : 0);
        gui::SetControlText(Control(window, kLevels), levels ? std::to_string(*levels) : "1");
        Click(window, kStart);
    }
    static void Click(QWidget* window, std::int32_t number) {
        // click() runs the connected handlers before it returns, so their direct effects can be
        // checked on the next line. A disabled button ignores it.
        qobject_cast<QAbstractButton*>(Control(window, number))->click();
    }
    // Judged by the Start button, which is disabled while a crawl runs. The window has to exist.
    static bool Working(QWidget* window) { return !Control(window, kStart)->isEnabled(); }
    // Null when no message is up. Only one box is returned, so tests dismiss a sheet and process
    // events before they look for the next.
    static QMessageBox* Sheet(QWidget* window) { return window->findChild<QMessageBox*>(); }

    // Every queued download's URL.
    static std::set<std::string> QueuedURLs() {
        // Takes the first mirror of each element. Being a set, it does not show whether the same
        // address was queued twice.
        std::set<std::string> urls;
        gDownloadElements.With([&](ElementTable& table) {
            for (const auto& [uid, element] : table) {
                urls.insert(element->mirrors.front().url.Text());
            }
        });
        return urls;
    }
    static const DownloadQueueElement& Queued(const std::string& url) {
        // The reference is used after With has returned, so it is good only as long as the element
        // stays in the table.
        const DownloadQueueElement* found = nullptr;
        gDownloadElements.With([&](ElementTable& table) {
            for (const auto& [uid, element] : table) {
                if (element->mirrors.front().url.Text() == url) {
                    found = element.get();
                }
            }
        });
        EXPECT_NE(found, nullptr) << url;
        return *found;
    }

    // Shared with the installed services, so the recorded lines and alerts can still be read after
    // the window has gone.
    std::shared_ptr<RecordingAddFilesService> addFiles_ =
        std::make_shared<RecordingAddFilesService>();
    EventHandlerRef hub_;
    test::Nginx nginx_;
};

TEST_F(AddFilesWindowTest, TheMenuCommandOpensAnotherWindowEachTime) {
    auto windows = [] {
        int count = 0;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            // Counts visible windows only, as hidden or closing ones may still be in the list of
            // top-level widgets.
            count += widget->isVisible() && widget->windowTitle() == "Add Files from URL";
        }
        return count;
    };
    // The menu bar's command goes to the user focus; with no window of ours active it reaches
    // the application's command hub.
    ASSERT_EQ(gui::SendCommandToUserFocus(FourCC("AurS")), noErr);
    EXPECT_EQ(windows(), 1);
    ASSERT_EQ(gui::SendCommandToUserFocus(FourCC("AurS")), noErr);
    EXPECT_EQ(windows(), 2);
}

TEST_F(AddFilesWindowTest, ACrawlReportsEachPageAndQueuesExactlyTheChosenFiles) {
    StartSite();
    const fs::path folder = test::SandboxRoot() / "grabbed";
    fs::create_directories(folder);
    QPointer<QWidget> window = Open();
    SetAddFilesLocation(window, folder.string());
    // A value other than a plain default, so the check on each queued element below shows that it
    // came from this field.
    gui::SetControlText(Control(window, kConnections), "5");
    // Spaces and a line break typed into the address are dropped.
    Start(window, " " + nginx_.Url("/site/ index.html\n"), ".ZIP; .Pdf;", 2);
    EXPECT_TRUE(Working(window));
    // The window may be hidden first and deleted later, or be gone by the next check, so the
    // pointer is tested before it is used.
    ASSERT_TRUE(RunMainLoopUntil([&] { return !window || !window->isVisible(); }));

    // Done with files found: the window closed itself.
    const std::set<std::string> expected = {Site("a.zip"), Site("Manual.PDF"),
                                            Site("sub/deep.zip")};
    EXPECT_EQ(QueuedURLs(), expected);
    for (const std::string& url : expected) {
        const DownloadQueueElement& element = Queued(url);
        EXPECT_EQ(element.connections, 5);
        ASSERT_TRUE(element.destination.has_value());
        EXPECT_EQ(element.destination->Path(), folder);
        // The referer is the page that carried the link, not the start page: deep.zip was found on
        // sub/page.html, the other two on index.html.
        ASSERT_NE(element.mirrors.front().Referer(), nullptr);
        EXPECT_EQ(*element.mirrors.front().Referer(),
                  url == Site("sub/deep.zip") ? Site("sub/page.html") : Site("index.html"));
    }
    // The counts cover chosen files only: a.zip and Manual.PDF make 2, deep.zip makes 1. held.html
    // does not exist in this site, and its failed fetch adds no line here.
    EXPECT_EQ(addFiles_->lines,
              (std::vector<std::string>{"URL: " + Site("index.html") + " 2 links found\n",
                                        "URL: " + Site("sub/page.html") + " 1 links found\n"}));
    EXPECT_EQ(addFiles_->shown, addFiles_->lines[0] + addFiles_->lines[1]);
    // The cleaned address is remembered, without the spaces and the line break that were typed.
    EXPECT_EQ(UserDefaults::Standard().Object("lastURLs"),
              Value::MakeArray({Value::String(Site("index.html"))}));
    // Stored in normal form: ".ZIP; .Pdf;" becomes "zip;pdf;".
    EXPECT_EQ(UserDefaults::Standard().Object("lastExtensions"),
              Value::MakeArray({Value::String("zip;pdf;")}));
}

TEST_F(AddFilesWindowTest, AnFTPTreeIsListedWithTheSavedLogInOfItsServer) {
    test::Vsftpd ftp;
    ASSERT_TRUE(ftp.Start(test::Vsftpd::Options{.virtualUser = true}));
    test::WriteWholeFile(ftp.UserRoot() / "pub/a.zip", "hello");
    test::WriteWholeFile(ftp.UserRoot() / "pub/readme.txt", "text");
    test::WriteWholeFile(ftp.UserRoot() / "pub/sub/c.zip", "c");
    // The entry names the server with its port, since the test server does not listen on the
    // standard one. No user or password is typed into the window, so the log-in can only come from
    // here.
    gSavedPasswords.Lock()->entries = {*SavedPassword::Make(
        "127.0.0.1:" + std::to_string(ftp.Port()), ftp.UserName(), ftp.UserPassword(), "ftp")};

    QPointer<QWidget> window = Open();
    Start(window, ftp.Url("/pub"), "zip", 2);
    ASSERT_TRUE(RunMainLoopUntil([&] { return !window || !window->isVisible(); }));

    EXPECT_EQ(QueuedURLs(),
              (std::set<std::string>{ftp.Url("/pub/a.zip"), ftp.Url("/pub/sub/c.zip")}));
    const DownloadQueueElement& a = Queued(ftp.Url("/pub/a.zip"));
    // The five bytes of "hello".
    EXPECT_EQ(a.fileSize, 5);
    EXPECT_TRUE(a.useAuth);
    EXPECT_EQ(a.authUser, ftp.UserName());
    // Folders are reported with a slash at the end, even the one typed without it. readme.txt is
    // not among the links counted for pub.
    EXPECT_EQ(addFiles_->lines,
              (std::vector<std::string>{"URL: " + ftp.Url("/pub/") + " 1 links found\n",
                                        "URL: " + ftp.Url("/pub/sub/") + " 1 links found\n"}));
    // The address is remembered as typed, without the folder's slash.
    EXPECT_EQ(UserDefaults::Standard().Object("lastURLs"),
              Value::MakeArray({Value::String(ftp.Url("/pub"))}));
}

TEST_F(AddFilesWindowTest, ATypedLogInServesTheRunAndIsStoredNowhere) {
    test::Vsftpd ftp;
    ASSERT_TRUE(ftp.Start(test::Vsftpd::Options{.virtualUser = true}));
    test::WriteWholeFile(ftp.UserRoot() / "home.zip", "mine");
    QPointer<QWidget> window = Open();
    gui::SetControlText(Control(window, kUser), ftp.UserName());
    gui::SetControlText(Control(window, kPass), ftp.UserPassword());
    // No levels are given, so this run lists the top folder alone.
    Start(window, ftp.Url("/"), "zip");
    ASSERT_TRUE(RunMainLoopUntil([&] { return !window || !window->isVisible(); }));
    EXPECT_EQ(QueuedURLs(), std::set<std::string>{ftp.Url("/home.zip")});
    EXPECT_EQ(Queued(ftp.Url("/home.zip")).authUser, ftp.UserName());

    // Writes the preferences out first; otherwise the file read below could lack what this run
    // changed.
    ASSERT_EQ(UserDefaults::Standard().Synchronize(), noErr);
    const std::string stored = test::ReadWholeFile(UserDefaults::Standard().Domain().File());
    // Shows that the file does hold this run's settings, without which the missing password on the
    // next line would prove nothing.
    EXPECT_NE(stored.find("lastURLs"), std::string::npos);
    EXPECT_EQ(stored.find(ftp.UserPassword()), std::string::npos);
    EXPECT_TRUE(gSavedPasswords.Lock()->entries.empty());
}

TEST_F(AddFilesWindowTest, StopInTheMiddleOfACrawlQueuesNothingMore) {
    // Links a file that matches the chosen extension, so held.zip would turn up in the queue if
    // the crawl went on past the stop.
    HeldPage held(R"(<body><a href="held.zip"></body>)");
    StartSite(&held);
    QPointer<QWidget> window = Open();
    SetAddFilesLocation(window, kExistingFolder);
    Start(window, ProxiedSite("index.html"), "zip", 2);
    // Both conditions matter: the line shows that index.html is finished and its file reported,
    // the request that the worker now hangs on the held page. Nothing moves from here on, which
    // keeps the picture below stable.
    ASSERT_TRUE(RunMainLoopUntil([&] { return held.Requested() && !addFiles_->lines.empty(); }));
    test::ProcessEvents();
    EXPECT_TRUE(Working(window));
    EXPECT_TRUE(test::MatchesReference(test::Grab(window), Reference("add_files_window_crawling")));

    // Closing asks first; Cancel keeps the crawl going.
    window->close();
    QMessageBox* sheet = Sheet(window);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->text().toStdString(), "Closing this window will stop the operation.");
    // Button 1 is Cancel; button 0, pressed in the next test, closes the window.
    sheet->buttons().at(1)->click();
    test::ProcessEvents();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(Working(window));

    // Stop: Start comes back at once, before the worker has noticed.
    Click(window, kStop);
    EXPECT_FALSE(Working(window));
    EXPECT_TRUE(window->isVisible());
    // The window goes away while the page is still held, so the stop does not wait for the
    // server's answer. a.zip had been found, so the crawl ends as one with results and the window
    // closes itself.
    ASSERT_TRUE(RunMainLoopUntil([&] { return !window || !window->isVisible(); }));
    // Only after the crawl has ended; released earlier, the page could still deliver held.zip.
    held.Release();

    // A level's pages go in the order of their addresses: held.html before sub/page.html, which
    // the stopped crawl never fetched.
    EXPECT_EQ(QueuedURLs(),
              (std::set<std::string>{std::string("http://") + kSiteHost + "/site/a.zip"}));
    // Only index.html was reported; the held page never got its line.
    EXPECT_EQ(addFiles_->lines.size(), 1u);
}

TEST_F(AddFilesWindowTest, CloseInTheClosingQuestionStopsTheCrawl) {
    HeldPage held(R"(<body><a href="held.zip"></body>)");
    StartSite(&held);
    QPointer<QWidget> window = Open();
    // Starts at the held page itself, so the crawl is caught before it has found anything.
    Start(window, Site("held.html"), "zip");
    ASSERT_TRUE(RunMainLoopUntil([&] { return held.Requested(); }));
    // Weak, so that the test does not keep alive the very objects whose end it waits for.
    const std::weak_ptr<void> handle = AddFilesWindowHandle(window);
    window->close();
    ASSERT_NE(Sheet(window), nullptr);
    Sheet(window)->buttons().at(0)->click();
    test::ProcessEvents();
    // The widget goes at once, although the worker has not reported back yet.
    EXPECT_TRUE(window.isNull());
    // The stopped job still reports its end, and with it lets the window's objects go.
    EXPECT_TRUE(RunMainLoopUntil([&] { return handle.expired(); }));
    held.Release();
    EXPECT_TRUE(QueuedURLs().empty());
}

TEST_F(AddFilesWindowTest, ACrawlThatFindsNothingLeavesTheWindowOpenToTryAgain) {
    StartSite();
    QPointer<QWidget> window = Open();
    SetAddFilesLocation(window, kExistingFolder);
    // The site links no exe file, so the crawl succeeds with an empty result, which is a different
    // case from the missing page further down.
    Start(window, ProxiedSite("index.html"), "exe");
    ASSERT_TRUE(RunMainLoopUntil([&] { return !Working(window); }));
    test::ProcessEvents();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(QueuedURLs().empty());
    // An empty result is told in the status log alone, without a sheet.
    EXPECT_TRUE(addFiles_->alerts.empty());
    EXPECT_NE(gui::GetControlText(Control(window, kStatus)).find("No links were found."),
              std::string::npos);
    // The address is in the combo box's list of recent ones now.
    const auto* urls = qobject_cast<QComboBox*>(Control(window, kURLCombo));
    // The crawl was started once, so the list holds a single address, and its text is the one that
    // was typed.
    ASSERT_EQ(urls->count(), 1);
    EXPECT_EQ(urls->itemText(0).toStdString(), ProxiedSite("index.html"));
    EXPECT_TRUE(test::MatchesReference(test::Grab(window), Reference("add_files_window_end")));

    // A start page that is not there: the window stays, with the reason on a sheet.
    Start(window, Site("gone.html"), "zip");
    ASSERT_TRUE(RunMainLoopUntil([&] { return !Working(window); }));
    ASSERT_NE(Sheet(window), nullptr);
    EXPECT_EQ(Sheet(window)->text().toStdString(),
              "An error of type 404 occured: the file could not be found.");
    // Dismissed before the status log is read and Stop is pressed, so no sheet stands in the way.
    Sheet(window)->buttons().at(0)->click();
    test::ProcessEvents();
    EXPECT_NE(gui::GetControlText(Control(window, kStatus))
                  .find("An error of type 404 occured: the file could not be found."),
              std::string::npos)
        << "the status log keeps the reason";

    // Stop while nothing runs closes the window.
    Click(window, kStop);
    test::ProcessEvents();
    EXPECT_TRUE(!window || !window->isVisible());
}

TEST_F(AddFilesWindowTest, AFolderDeletedBeforeStartIsSaidAndNothingIsQueued) {
    StartSite();
    const fs::path folder = test::SandboxRoot() / "chosen";
    fs::create_directories(folder);
    QPointer<QWidget> window = Open();
    SetAddFilesLocation(window, folder.string());
    // The folder has to exist when it is chosen and be gone when Start is pressed. remove deletes
    // an empty folder only, and nothing has been written into this one.
    fs::remove(folder);
    Start(window, Site("index.html"), "zip");
    test::ProcessEvents();
    EXPECT_FALSE(Working(window));
    ASSERT_NE(Sheet(window), nullptr);
    const std::string said = "The folder \"" + folder.string() + "\" no longer exists.";
    // Searched for and not compared whole, as the sheet may say more than this sentence.
    EXPECT_NE(Sheet(window)->text().toStdString().find(said), std::string::npos)
        << Sheet(window)->text().toStdString();
    EXPECT_NE(gui::GetControlText(Control(window, kStatus)).find(said), std::string::npos);
    EXPECT_TRUE(QueuedURLs().empty());
}

TEST_F(AddFilesWindowTest, AnAddressThatCannotBeCrawledIsRefusedWithoutTouchingThePreferences) {
    struct Case {
        std::string typed;
        std::string alert;
    };
    const std::vector<Case> cases = {
        {"", "Invalid URL. Please check the syntax"},
        {"mailto:someone@example.com", "URLs must start with http://, https:// or ftp://"},
        {"file:///etc/", "URLs must start with http://, https:// or ftp://"},
    };
    QPointer<QWidget> window = Open();
    for (const Case& c : cases) {
        // Names the typed address in a failure, as all cases share the lines below.
        SCOPED_TRACE(c.typed);
        Start(window, c.typed, "zip");
        QMessageBox* sheet = Sheet(window);
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->text().toStdString(), c.alert);
        EXPECT_FALSE(Working(window));
        // The next round looks for a sheet again and would find this one if it were still up.
        sheet->buttons().at(0)->click();
        test::ProcessEvents();
    }
    // A refused address must not get into the recent lists. SetUp registers a default for
    // lastExtension, which is another key than lastExtensions, so none here means that nothing was
    // stored.
    EXPECT_TRUE(UserDefaults::Standard().Object("lastURLs").IsNone());
    EXPECT_TRUE(UserDefaults::Standard().Object("lastExtensions").IsNone());
}

TEST_F(AddFilesWindowTest, TheTriangleShowsTheAdvancedOptionsBelowAndHidesThemAgain) {
    QWidget* window = Open();
    QWidget* box = Control(window, kAdvancedBox);
    const QRect collapsed = window->geometry();
    EXPECT_TRUE(box->isHidden());
    Click(window, kTriangle);
    EXPECT_FALSE(box->isHidden());
    // The window grows downwards: the top edge stays and only the height changes.
    EXPECT_EQ(window->geometry().top(), collapsed.top());
    EXPECT_GT(window->height(), collapsed.height());
    gui::SetControlText(Control(window, kConnections), "4");
    // The folder need not exist, since the crawl is not started.
    SetAddFilesLocation(window, "/srv/downloads");
    EXPECT_TRUE(test::MatchesReference(test::Grab(window), Reference("add_files_window_advanced")));
    Click(window, kTriangle);
    EXPECT_TRUE(box->isHidden());
    // The whole rectangle is compared, so both size and position have to come back exactly.
    EXPECT_EQ(window->geometry(), collapsed);
}

}  // namespace
}  // namespace zl
