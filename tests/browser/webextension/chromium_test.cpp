// The extension in a real Chromium: headless, its profile in the sandbox, the extension and the
// host's manifest where the set-up puts them, pages from nginx on loopback and the links handed
// to a running zephlow3, which fetches them from nginx in its turn.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "core/browser_components.h"
#include "platform/appleevents/transport.h"
#include "platform/files/standard_folders.h"
#include "platform/prefs/preferences.h"
#include "platform/resources/installed_pieces.h"
#include "tests/browser/browser_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/nginx.h"
#include "tests/support/sandbox.h"
#include "tests/support/session_bus.h"
#include "tests/support/wait_until.h"

namespace zl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every page sets the cookie; a form (its fields in the order in which the browser reports them
// to the extension, by name) posted to /form/get.zip is read (so that the log shows its
// body) and answered with /files/form.zip.
constexpr const char* kSite = R"(
    location ~ \.html$ { add_header Set-Cookie "sid=COOKIE1; Path=/"; }
    location /files/ { types { application/zip zip; } }
    location = /form/get.zip {
        proxy_method GET;
        proxy_pass http://127.0.0.1:$server_port/files/form.zip;
    }
)";

// The page's script does what a user's click would.
std::string PageClicking(const std::string& link) {
    return "<html><body><a id=\"l\" href=\"" + link +
           "\">file</a><script>document.getElementById('l').click();</script></body></html>";
}

constexpr const char* kFormPage =
    "<html><body><form method=\"post\" action=\"/form/get.zip\"><input name=\"code\" "
    "value=\"4 2\"><input name=\"user\" value=\"ann\"></form>"
    "<script>document.forms[0].submit();</script></body></html>";

// Chromium's profile: its default one under the sandbox's XDG_CONFIG_HOME, where the set-up puts
// the host's manifest.
fs::path Profile() {
    return StandardFolder(StandardFolderKind::ChromiumNativeHosts).parent_path();
}

class HeadlessChromium {
  public:
    bool Start(const fs::path& extension, const fs::path& downloads) {
        test::WriteWholeFile(Profile() / "Default/Preferences",
                             R"({"download":{"default_directory":")" + downloads.string() +
                                 R"(","prompt_for_download":false,"directory_upgrade":true}})");
        std::vector<std::string> argv = {
            "chromium", "--headless", "--user-data-dir=" + Profile().string(),
            "--load-extension=" + extension.string(), "--remote-debugging-port=0",
            "--host-resolver-rules=MAP kept.localhost 127.0.0.1",
            // what is not loopback goes where nothing listens
            "--proxy-server=http://127.0.0.1:9", "--disable-background-networking",
            "--disable-component-update", "--no-first-run", "--no-default-browser-check",
            "--disable-gpu", "about:blank"};
        if (::geteuid() == 0) {
            argv.push_back("--no-sandbox");  // Chromium refuses root without it
        }
        return process_.Start(argv, test::SandboxRoot() / "chromium.out") &&
               test::WaitUntil([&] { return DevToolsPort() != 0; }, 60s);
    }

    // Over the browser's debugging endpoint (plain HTTP, by curl).
    std::string DevTools(const std::string& method, const std::string& path) {
        const fs::path answer = test::SandboxRoot() / "devtools.out";
        test::ChildProcess curl;
        if (!curl.Start({"curl", "-s", "-X", method,
                         "http://127.0.0.1:" + std::to_string(DevToolsPort()) + path},
                        answer) ||
            !curl.WaitForExit(30s)) {
            return {};
        }
        return test::ReadWholeFile(answer);
    }
    void Open(const std::string& url) { DevTools("PUT", "/json/new?" + url); }

  private:
    int DevToolsPort() const {
        std::ifstream in(Profile() / "DevToolsActivePort");
        int port = 0;
        in >> port;
        return port;
    }

    test::ChildProcess process_;
};

// The host this test's browser started: one with the sandbox's home.
bool HostRunning() {
    const fs::path host = fs::canonical(ZL_BROWSER_HOST);
    const std::string home = "HOME=" + StandardFolder(StandardFolderKind::Home).string();
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::error_code error;
        if (fs::read_symlink(entry.path() / "exe", error) != host) {
            continue;
        }
        std::string environment = test::ReadWholeFile(entry.path() / "environ");
        std::replace(environment.begin(), environment.end(), '\0', '\n');
        if (("\n" + environment).find("\n" + home + "\n") != std::string::npos) {
            return true;
        }
    }
    return false;
}

class ChromiumExtension : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(bus_.Ok());
        ASSERT_TRUE(nginx_.Start({{}, {}, kSite}));
        const std::string zipBytes = test::RandomBytes(3000, 1);
        for (const char* name : {"a.zip", "k.zip", "form.zip"}) {
            test::WriteWholeFile(nginx_.WebRoot() / "files" / name, zipBytes);
        }
        test::WriteWholeFile(nginx_.WebRoot() / "zephlow.html", PageClicking("/files/a.zip"));
        test::WriteWholeFile(nginx_.WebRoot() / "kept.html",
                             PageClicking("http://kept.localhost:" + std::to_string(nginx_.Port()) +
                                          "/files/k.zip"));
        test::WriteWholeFile(nginx_.WebRoot() / "form.html", kFormPage);

        test::WritePluginTypes({{"application/zip", "zip", "Zip"}});
        PreferenceDomain& preferences = Preferences();
        preferences.Set("special cased domains",
                        Value::MakeArray({Value::String(".kept.localhost")}));
        preferences.Set("user agent type", Value::Int32(1));
        preferences.Set("autoStartQueue", Value::Boolean(true));
        ASSERT_EQ(preferences.Synchronize(), noErr);

        BundledComponents bundled = DefaultBundledComponents();
        bundled.webExtension = fs::path(ZL_SOURCE_ROOT) / "browser/webextension/extension";
        bundled.browserHost = ZL_BROWSER_HOST;
        SetBundledComponents(bundled);
        InstallBrowserExtension();

        ASSERT_TRUE(application_.Start({ZEPHLOW3_BINARY}, test::SandboxRoot() / "zephlow3.out"));
        ASSERT_TRUE(test::WaitUntil([] { return IsApplicationRunning(); }, 60s));
        fs::create_directories(browserDownloads_);
        ASSERT_TRUE(browser_.Start(BrowserExtensionFolder(), browserDownloads_));
        const std::string worker =
            std::string("chrome-extension://") + kChromiumExtensionID + "/background.js";
        ASSERT_TRUE(test::WaitUntil(
            [&] {
                return browser_.DevTools("GET", "/json/list").find(worker) != std::string::npos;
            },
            60s))
            << test::ReadWholeFile(test::SandboxRoot() / "chromium.out");
        ASSERT_TRUE(test::WaitUntil(HostRunning, 30s));
    }

    // The requests zephlow3 made, as nginx logged them.
    std::vector<std::string> ApplicationRequests() const {
        std::vector<std::string> lines;
        for (const std::string& line : test::FileLines(nginx_.Folder() / "browser.log")) {
            if (line.find("\"Zephlow/") != std::string::npos) {
                lines.push_back(line);
            }
        }
        return lines;
    }
    // Waits for a request of zephlow3's whose log line begins with `start`.
    ::testing::AssertionResult ApplicationRequested(const std::string& start) const {
        const bool seen = test::WaitUntil(
            [&] {
                const auto lines = ApplicationRequests();
                return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
                    return line.starts_with(start);
                });
            },
            60s);
        if (seen) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure()
               << "no request " << start << "\n"
               << test::ReadWholeFile(nginx_.Folder() / "browser.log");
    }

    std::string Url(const std::string& path) const { return nginx_.Url(path); }

    test::PrivateSessionBus bus_;
    test::Nginx nginx_;
    test::ChildProcess application_;
    HeadlessChromium browser_;
    fs::path browserDownloads_ = test::SandboxRoot() / "browser downloads";
};

TEST_F(ChromiumExtension,
       LinksGoToZephlowWithTheirPageCookieAndFormAndExemptHostsStayInTheBrowser) {
    // A listed type: handed over, the browser keeps nothing.
    browser_.Open(Url("/zephlow.html"));
    EXPECT_TRUE(ApplicationRequested("GET /files/a.zip \"" + Url("/zephlow.html") +
                                     "\" \"sid=COOKIE1;\" \"-\" "));

    // A posted form: its body goes along.
    browser_.Open(Url("/form.html"));
    EXPECT_TRUE(ApplicationRequested("POST /form/get.zip \"" + Url("/form.html") +
                                     "\" \"sid=COOKIE1;\" \"code=4+2&user=ann\" "));

    // A host the domain filter exempts: the browser downloads it itself, and it is the only file
    // the browser has.
    browser_.Open(Url("/kept.html"));
    // A cancelled download's "Unconfirmed ….crdownload" is deleted by the browser a moment after
    // the cancel, so wait for the folder to settle rather than read it once.
    const auto browserFiles = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(browserDownloads_)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    };
    EXPECT_TRUE(test::WaitUntil(
        [&] { return browserFiles() == std::vector<std::string>{"k.zip"}; }, 60s));
    EXPECT_EQ(browserFiles(), std::vector<std::string>{"k.zip"});
    for (const std::string& line : ApplicationRequests()) {
        EXPECT_EQ(line.find("k.zip"), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace zl
