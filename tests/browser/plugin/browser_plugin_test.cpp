// The plug-in as a browser loads it: its shared object in the user's plug-in folder beside its
// bundle, driven by a host that plays the browser, handing off to a listener on the
// application's socket or to the real application.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/appleevents/transport.h"
#include "platform/files/standard_folders.h"
#include "platform/prefs/preferences.h"
#include "platform/resources/plugin_types.h"
#include "platform/runtime/run_loop.h"
#include "tests/app/application_driver.h"
#include "tests/browser/plugin/plugin_host.h"
#include "tests/browser/browser_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/nginx.h"
#include "tests/support/sandbox.h"
#include "tests/support/wait_until.h"

namespace zl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::PluginHost;
using test::RecordingApplication;
using test::SetPreference;
using test::Texts;

// A string of one zero byte; the length is given because a bare "\0" literal would end at its
// terminator and make an empty string. The event's texts carry this byte after the URL of a single
// stream and after a referer derived from that URL, but not after the URLs of a list or a referer
// taken from the page.
const std::string kZero(1, '\0');
constexpr const char* kStepBack = "javascript:window.history.go(-1)";
constexpr const char* kStepBackTwice = "javascript:window.history.go(-2)";

// The plug-in's time as these tests set it. No test resets it, so tests may only add to it and
// must not count on an absolute value such as 1000.
double gManualSeconds = 1000.0;
// Reads the global at each call, so a test can move time on after SetUp has handed over the clock,
// without installing it again.
double ManualSeconds() {
    return gManualSeconds;
}

fs::path PluginsFolder() {
    return StandardFolder(StandardFolderKind::UserInternetPlugIns);
}

// The shared object as installed: in the plug-in folder, its bundle with the type file beside it.
fs::path InstallPlugin(const std::vector<PluginMimeType>& types) {
    // The type file goes first: creating the bundle's folders also creates the plug-in folder,
    // which the symbolic link below needs and would not create by itself.
    const fs::path typeFile = PluginsFolder() / kBrowserPluginName / kPluginTypeFileInPlugin;
    fs::create_directories(typeFile.parent_path());
    ResourceFile file;
    SetPluginMimeTypes(file, types);
    EXPECT_EQ(file.Write(typeFile), noErr);
    const fs::path installed = PluginsFolder() / kBrowserPluginFileName;
    // A link leaves the built shared object where it is while the plug-in is loaded by its
    // installed path. Creating it throws when the name already exists, so this helper works once
    // for each plug-in folder.
    fs::create_symlink(BROWSER_PLUGIN_FILE, installed);
    return installed;
}

// Where the plug-in puts pages it writes itself, as opposed to a page carried in its bundle. An
// empty name gives the folder with a trailing slash, which is how a test below gets at the
// folder's permissions.
fs::path PageFile(const std::string& name) {
    return fs::path(std::getenv("XDG_RUNTIME_DIR")) / "zephlow3" / "pages" / name;
}

// The form the plug-in uses, with no slashes for a host: a file /run/p/x.html becomes
// "file:/run/p/x.html". Nothing is percent-encoded here, so it only suits paths without spaces.
std::string PageURL(const std::string& name) {
    return "file:" + PageFile(name).string();
}

// Loads the plug-in afresh for each test, with an empty list of types. That list does not stop the
// streams, because the host opens them on the instance directly, whatever their type.
class BrowserPlugin : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(host_.Load(InstallPlugin({}), error)) << error;
        host_.SetClock(ManualSeconds);
        // The list is static and outlives any host, so what an earlier test in the same process
        // loaded has to go before exact comparisons can hold.
        PluginHost::LoadedURLs().clear();
    }
    // Runs while host_ and its instances still exist, so the plug-in must have given back its
    // variants and window objects by now and not only when an instance is destroyed. The count is
    // not reset between tests: one left over would show up in later tests of the process too.
    void TearDown() override { EXPECT_EQ(PluginHost::Outstanding(), 0); }

    PluginHost host_;
};

// One page and one download with what must come of them. For the page's answers, none makes the
// script fail while "" is an answer that succeeds and is empty; for pluginBack, none leaves the
// preference unset.
struct OneStreamCase {
    const char* name;
    std::optional<std::string> referrer;  // the page's "document.referrer"
    std::optional<std::string> cookie;    // the page's "document.cookie"
    std::optional<bool> pluginBack;
    std::optional<std::string> sentReferer;  // 'Refe' as sent
    std::vector<std::string> sentCookies;    // 'Co_k' as sent
    std::string loaded;                      // what the browser is asked to load afterwards
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages;
// otherwise it would fall back on dumping the struct's bytes.
void PrintTo(const OneStreamCase& c, std::ostream* out) {
    *out << c.name;
}

class OneStream : public BrowserPlugin, public ::testing::WithParamInterface<OneStreamCase> {};

TEST_P(OneStream, IsHandedOffWithItsRefererAndCookiesAndTheBrowserStepsBack) {
    const OneStreamCase& c = GetParam();
    if (c.pluginBack) {
        SetPreference("plugin back", Value::Boolean(*c.pluginBack));
    }
    // Set before the instance is made, so the answers are in place whichever call into the plug-in
    // evaluates the scripts.
    host_.pageAnswers = {{"document.referrer", c.referrer}, {"document.cookie", c.cookie}};
    RecordingApplication application;
    NPP instance = host_.NewInstance();
    ASSERT_TRUE(instance);
    const std::string url = "http://127.0.0.1:9/files/setup.zip";
    host_.OpenStream(instance, url, "application/zip");

    const auto& events = application.AwaitEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(Texts(events[0], keyDirectObject), std::vector<std::string>{url + kZero});
    const auto referer = events[0].Param(FourCC("Refe"));
    // Compared as optionals, so a parameter that is absent and one that is present but empty count
    // as different.
    EXPECT_EQ(referer ? std::optional(referer->Bytes()) : std::nullopt, c.sentReferer);
    EXPECT_EQ(Texts(events[0], FourCC("Co_k")), c.sentCookies);
    EXPECT_EQ(PluginHost::LoadedURLs(), std::vector<std::string>{c.loaded});
}

// A referer of one character, like none at all, is replaced by index.html in the folder of the
// download: ".../files/setup.zip" gives ".../files/index.html" with a zero byte after it. An empty
// cookie string sends no 'Co_k' text. With "plugin back" unset or true the browser is told to step
// back one page; with false it gets the page the plug-in has written.
INSTANTIATE_TEST_SUITE_P(
    Cases, OneStream,
    ::testing::Values(OneStreamCase{"RefererAndCookies",
                                    "http://127.0.0.1:9/download.html",
                                    "sid=1; lang=en",
                                    std::nullopt,
                                    "http://127.0.0.1:9/download.html",
                                    {"sid=1; lang=en"},
                                    kStepBack},
                      OneStreamCase{"EmptyCookieString",
                                    "http://127.0.0.1:9/download.html",
                                    "",
                                    true,
                                    "http://127.0.0.1:9/download.html",
                                    {},
                                    kStepBack},
                      OneStreamCase{"OneCharacterReferer",
                                    "/",
                                    std::nullopt,
                                    std::nullopt,
                                    "http://127.0.0.1:9/files/index.html" + kZero,
                                    {},
                                    kStepBack},
                      OneStreamCase{"PluginBackOff",
                                    std::nullopt,
                                    "sid=2",
                                    false,
                                    "http://127.0.0.1:9/files/index.html" + kZero,
                                    {"sid=2"},
                                    PageURL(".__ZLPluginHelperNB.html")}),
    [](const auto& info) { return std::string(info.param.name); });

// The link goes back two entries where the script goes back one, because the written page has
// itself become an entry in the browser's history.
TEST_F(BrowserPlugin, PluginBackOffWritesThePageThatLeadsBack) {
    SetPreference("plugin back", Value::Boolean(false));
    RecordingApplication application;
    NPP instance = host_.NewInstance();
    host_.OpenStream(instance, "http://127.0.0.1:9/a.zip", "application/zip");
    application.AwaitEvents(1);
    EXPECT_EQ(test::ReadWholeFile(PageFile(".__ZLPluginHelperNB.html")),
              "<html><body><p>The file has been sent to Zephlow 3 for downloading.</p><p>To "
              "resume browsing, please click <a href=\"javascript:history.go(-2)\">here</a>.</p>"
              "</body></html>");
    struct stat status {};
    // The mask drops the file type bits; what is left must let the owner alone list, enter or
    // change the folder.
    ASSERT_EQ(::stat(PageFile("").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}

// With T as the time at the start, the streams open at T, T+45 and T+45.5. The second still counts
// as a repeat, so the limit of 45 seconds is inclusive. The third is sent although it comes half a
// second after the second, so the time runs from the download that was sent and an ignored repeat
// does not extend it.
TEST_F(BrowserPlugin, TheSameDownloadWithin45SecondsIsNotSentAgainAndStepsBackFurther) {
    RecordingApplication application;
    NPP instance = host_.NewInstance();
    host_.OpenStream(instance, "http://127.0.0.1:9/get/file.zip?id=7", "application/zip");
    gManualSeconds += 45.0;
    // Another server, same last path component and query: the same download.
    host_.OpenStream(instance, "http://127.0.0.2:9/mirror/file.zip?id=7", "application/zip");
    gManualSeconds += 0.5;
    host_.OpenStream(instance, "http://127.0.0.1:9/get/file.zip?id=7", "application/zip");

    const auto& events = application.AwaitEvents(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(Texts(events[1], keyDirectObject),
              std::vector<std::string>{"http://127.0.0.1:9/get/file.zip?id=7" + kZero});
    // The repeat steps back two pages instead of one, and the stream sent after it steps back one
    // again.
    EXPECT_EQ(PluginHost::LoadedURLs(),
              (std::vector<std::string>{kStepBack, kStepBackTwice, kStepBack}));
}

// A list is collected over many writes and handed off when its stream closes, unlike a single
// download, which is decided as the stream opens.
TEST_F(BrowserPlugin, AURLListWrittenInOddPiecesIsHandedOffAsOneEventOfItsCompleteLines) {
    RecordingApplication application;
    NPP instance = host_.NewInstance();
    NPStream* stream =
        host_.OpenStream(instance, "http://127.0.0.1:9/list.urls", "application/x-url-list");
    EXPECT_EQ(host_.WriteReady(instance, stream), 8192);
    const std::string body = "http://127.0.0.1:9/a.iso\r\nhttp://127.0.0.1:9/b.iso\r\n\r\nhttp://c";
    // The pieces are 1, 3, 5, 2, 4, 6 bytes long, then 3, 5, 2, 4, 6 over again, and substr
    // shortens the last one. The cuts fall after 1, 4, 9, 11 bytes and so on; the one after 51
    // bytes parts the CR from the LF of the second line, so a line end must be recognised across
    // two writes.
    for (std::size_t at = 0, piece = 1; at < body.size(); at += piece, piece = piece % 5 + 2) {
        const std::string bytes = body.substr(at, piece);
        EXPECT_EQ(host_.Write(instance, stream, bytes), static_cast<std::int32_t>(bytes.size()));
    }
    host_.CloseStream(instance, stream);

    const auto& events = application.AwaitEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(
        Texts(events[0], keyDirectObject),
        (std::vector<std::string>{"http://127.0.0.1:9/a.iso", "http://127.0.0.1:9/b.iso", ""}));
    // The page gives no answers here, and a single download would then still send a derived
    // referer; a list sends none.
    EXPECT_FALSE(events[0].Param(FourCC("Refe")));
    EXPECT_FALSE(events[0].Param(FourCC("Co_k")));
    EXPECT_EQ(PluginHost::LoadedURLs(), std::vector<std::string>{kStepBack});
}

TEST_F(BrowserPlugin, AJavaScriptStreamIsIgnored) {
    RecordingApplication application;
    NPP instance = host_.NewInstance();
    NPStream* script = host_.OpenStream(instance, "javascript:void(0)", "text/html");
    // The ignored stream answers 8000 where a list answers 8192. The host goes on to write to it
    // regardless, and the negative result is NPAPI's way of reporting an error to the browser.
    EXPECT_EQ(host_.WriteReady(instance, script), 8000);
    EXPECT_EQ(host_.Write(instance, script, "<html>"), -1);
    host_.CloseStream(instance, script);
    // That nothing was sent cannot be waited for, so an ordinary download follows: when its event
    // is the first and only one, the script stream sent none. The single step back below shows the
    // same for the browser.
    host_.OpenStream(instance, "http://127.0.0.1:9/after.zip", "application/zip");

    const auto& events = application.AwaitEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(Texts(events[0], keyDirectObject),
              std::vector<std::string>{"http://127.0.0.1:9/after.zip" + kZero});
    EXPECT_EQ(PluginHost::LoadedURLs(), std::vector<std::string>{kStepBack});
}

TEST_F(BrowserPlugin, WithNoApplicationToReachOrLaunchTheAlertPageIsShown) {
    // With an application at this path the plug-in would have something to launch, and the alert
    // page would not come up.
    if (::access("/usr/bin/zephlow3", X_OK) == 0) {
        GTEST_SKIP() << "an application is installed";
    }
    NPP instance = host_.NewInstance();
    host_.OpenStream(instance, "http://127.0.0.1:9/a.zip", "application/zip");
    // Checked without waiting, since the plug-in decides inside OpenStream. The bundle installed
    // by SetUp holds just the type file, so the page loaded is one the plug-in writes itself.
    EXPECT_EQ(PluginHost::LoadedURLs(), std::vector<std::string>{PageURL("zl_alert.html")});
    EXPECT_EQ(test::ReadWholeFile(PageFile("zl_alert.html")),
              "<html><body><p>The Zephlow 3 application could not be found</p><p>Either launch "
              "it manually, or if you have deleted it, remove the following files:<ul><li>~/"
              "Library/Internet Plug-Ins/Zephlow Browser Plugin.plugin</li><li>~/Library/"
              "Contextual Menu Items/Zephlow CMM.plugin</li><li>~/Library/InputManagers/"
              "Zephlow Enhancer</li></ul></p></body></html>");
}

// The page the bundle carries names the files as they lie on Linux, not the Mac's.
TEST_F(BrowserPlugin, TheShippedAlertPageNamesTheInstalledFiles) {
    if (::access("/usr/bin/zephlow3", X_OK) == 0) {
        GTEST_SKIP() << "an application is installed";
    }
    const fs::path shipped = fs::path(ZL_TEST_SOURCE_ROOT) / "resources/Browser" /
                             kBrowserPluginName / "Contents/Resources/zl_alert.html";
    const fs::path installed =
        PluginsFolder() / kBrowserPluginName / "Contents/Resources/zl_alert.html";
    // Copied after SetUp has loaded the plug-in but before there is an instance, so the page must
    // be looked for after initialisation. Once it is in the bundle, it is loaded in place of the
    // written one.
    fs::copy_file(shipped, installed);
    NPP instance = host_.NewInstance();
    host_.OpenStream(instance, "http://127.0.0.1:9/a.zip", "application/zip");
    std::string url = "file:" + installed.string();
    // Turns "a b" into "a%20b". The search resumes at the place just replaced, which is enough to
    // finish because the replacement holds no space.
    for (std::size_t at = url.find(' '); at != std::string::npos; at = url.find(' ', at)) {
        url.replace(at, 1, "%20");
    }
    EXPECT_EQ(PluginHost::LoadedURLs(), std::vector<std::string>{url});
    const std::string page = test::ReadWholeFile(installed);
    for (const char* file :
         {"~/.mozilla/plugins/Zephlow Browser Plugin.plugin", "~/.mozilla/plugins/npzephlow.so",
          "~/.local/share/file-manager/actions/Zephlow CMM.desktop",
          "~/.local/share/zephlow/InputManagers/Zephlow Enhancer"}) {
        EXPECT_NE(page.find(file), std::string::npos) << file;
    }
    EXPECT_EQ(page.find("Library"), std::string::npos);
}

// Uses no fixture, because SetUp would already have installed an empty type file and the link, and
// installing twice in one folder fails. Each type becomes "type:extensions:description" with a
// semicolon after it, the last one included.
TEST(BrowserPluginFile, AnnouncesTheTypesOfItsTypeFile) {
    PluginHost host;
    std::string error;
    ASSERT_TRUE(host.Load(InstallPlugin({{"application/zip", "zip", "ZIP archive"},
                                         {"application/x-url-list", "urls", "Streamload data"}}),
                          error))
        << error;
    EXPECT_STREQ(host.MimeDescription(),
                 "application/zip:zip:ZIP archive;application/x-url-list:urls:Streamload data;");
    EXPECT_EQ(host.PluginName(), "Zephlow Browser Plugin");
}

// The road from a browser to a finished file with nothing mocked but the browser.
TEST_F(BrowserPlugin, AHandedOffURLIsDownloadedByTheRunningApplication) {
    test::Nginx nginx;
    ASSERT_TRUE(nginx.Start());
    const std::string bytes = test::RandomBytes(300000, 41);
    test::WriteWholeFile(nginx.WebRoot() / "handed.dat", bytes);
    // Both preferences are written before the application starts, so they are there for it to read
    // at launch.
    SetPreference("Start On Launch", Value::Boolean(false));
    SetPreference("autoStartQueue", Value::Boolean(true));
    test::ChildProcess app;
    ASSERT_TRUE(app.Start({ZEPHLOW3_BINARY}, test::SandboxRoot() / "zephlow3.out"));
    // The stream must not open before the application is up, or the plug-in would find nobody to
    // hand the URL to.
    ASSERT_TRUE(test::WaitUntil([] { return IsApplicationRunning(); }, 60s));

    NPP instance = host_.NewInstance();
    host_.OpenStream(instance, nginx.Url("/handed.dat"), "application/octet-stream");
    const fs::path file = StandardFolder(StandardFolderKind::Downloads) / "handed.dat";
    // Waits for the full contents and not just for the file to exist: a file still being written
    // compares unequal and is read again.
    EXPECT_TRUE(test::WaitUntil([&] { return test::ReadWholeFile(file) == bytes; }, 60s));
    // The page gave no referrer, so "/handed.dat" leads to "/index.html" on the same server. The
    // quotes on both sides make the match cover a whole field of the log, so the zero byte that
    // ends the derived referer in the event must not have reached the request.
    EXPECT_NE(test::ReadWholeFile(nginx.Folder() / "access.log")
                  .find("\"" + nginx.Url("/index.html") + "\""),
              std::string::npos)
        << test::ReadWholeFile(nginx.Folder() / "access.log");
    EXPECT_EQ(test::Zlsend({"aevt", "quit"}).exitCode, 0);
    EXPECT_TRUE(app.WaitForExit(60s));
}

}  // namespace
}  // namespace zl
