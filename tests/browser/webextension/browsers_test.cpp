// The extension in real browsers, Chromium and Firefox ESR: headless, their profiles in the
// sandbox, the extension and the host's manifest where the set-up puts them, pages from nginx on
// loopback and the links handed to a running zephlow3, which fetches them from nginx in its turn.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

#include "browser/handoff/hand_off.h"
#include "browser/webextension/native_messages.h"
#include "core/browser_components.h"
#include "platform/appleevents/codec.h"
#include "platform/appleevents/transport.h"
#include "platform/files/standard_folders.h"
#include "platform/net/socket.h"
#include "platform/prefs/preferences.h"
#include "platform/resources/installed_pieces.h"
#include "tests/browser/browser_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/loopback_exchange.h"
#include "tests/support/nginx.h"
#include "tests/support/sandbox.h"
#include "tests/support/session_bus.h"
#include "tests/support/wait_until.h"

namespace zl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

// Every page sets the cookie; a form posted anywhere under /form/ is read (so that the log shows
// its body, when it is short) and answered with /files/form.zip, one under /moved/ is sent on to
// /files/moved.zip.
constexpr const char* kSite = R"(
    client_max_body_size 8m;
    large_client_header_buffers 4 64k;
    location ~ \.html$ { add_header Set-Cookie "sid=COOKIE1; Path=/"; }
    location /files/ { types { application/zip zip; } }
    location /form/ {
        proxy_method GET;
        proxy_pass http://127.0.0.1:$server_port/files/form.zip;
    }
    location /moved/ { return 302 /files/moved.zip; }
)";

// The page's script does what a user's click would.
std::string PageClicking(const std::string& link) {
    return "<html><body><a id=\"l\" href=\"" + link +
           "\">file</a><script>document.getElementById('l').click();</script></body></html>";
}

// A form the page submits at once, its fields in the order in which the browser reports them to
// the extension; `script` may fill them first.
std::string PagePosting(const std::string& action, const std::string& fields,
                        const std::string& script = {}) {
    return "<html><body><form method=\"post\" action=\"" + action + "\">" + fields +
           "</form><script>" + script + "document.forms[0].submit();</script></body></html>";
}

// Fills the form's file field "upload" with 50 kB and makes it a multipart form, as a user's
// pick of a file would.
const std::string kPickAFile =
    "const picked = new DataTransfer();"
    "picked.items.add(new File(['x'.repeat(50000)], 'up.bin'));"
    "document.forms[0].upload.files = picked.files;"
    "document.forms[0].enctype = 'multipart/form-data';";

// A form whose event is larger than the application takes, with a field just short of what
// Firefox passes whole between its processes (larger bodies come to extensions as no fields) and
// the rest in its address.
const std::size_t kHugeFieldBytes = kMaxAppleEventFrameBytes - 8000;
const std::string kHugeQuery(12000, 'q');

// Fills the form's field "big" so that its report is longer than the host reads (Firefox gives
// extensions no fields of a body that large).
const std::string kFillBeyondTheHost =
    "document.forms[0].big.value = 'x'.repeat(" + std::to_string(kMaxMessageBytes + 100000) + ");";

// Fills the form's field "user" with the number of times the page was opened.
const std::string kCountTheVisits =
    "const visit = Number(localStorage.visits || 0) + 1;"
    "localStorage.visits = visit;"
    "document.forms[0].user.value = visit;";

class Browser {
  public:
    virtual ~Browser() = default;
    virtual bool Start(const fs::path& extension, const fs::path& downloads) = 0;
    virtual void Open(const std::string& url) = 0;
    // The browser's output.
    virtual fs::path Output() const = 0;
    // What the host the browser started wrote on its standard error.
    virtual std::string HostLog() { return test::ReadWholeFile(Output()); }
    // The URLs of the downloads the browser still lists, when it can tell.
    virtual std::optional<std::vector<std::string>> ListedDownloads() { return std::nullopt; }
};

// Chromium's profile: its default one under the sandbox's XDG_CONFIG_HOME, where the set-up puts
// the host's manifest.
fs::path ChromiumProfile() {
    return StandardFolder(StandardFolderKind::ChromiumNativeHosts).parent_path();
}

class HeadlessChromium : public Browser {
  public:
    bool Start(const fs::path& extension, const fs::path& downloads) override {
        test::WriteWholeFile(ChromiumProfile() / "Default/Preferences",
                             R"({"download":{"default_directory":")" + downloads.string() +
                                 R"(","prompt_for_download":false,"directory_upgrade":true}})");
        std::vector<std::string> argv = {
            "chromium", "--headless", "--user-data-dir=" + ChromiumProfile().string(),
            "--load-extension=" + extension.string(), "--remote-debugging-port=0",
            "--host-resolver-rules=MAP kept.localhost 127.0.0.1",
            // what is not loopback goes where nothing listens
            "--proxy-server=http://127.0.0.1:9", "--disable-background-networking",
            "--disable-component-update", "--no-first-run", "--no-default-browser-check",
            "--disable-gpu", "about:blank"};
        if (::geteuid() == 0) {
            argv.push_back("--no-sandbox");  // Chromium refuses root without it
        }
        if (!process_.Start(argv, Output()) ||
            !test::WaitUntil([&] { return DevToolsPort() != 0; }, 60s)) {
            return false;
        }
        const std::string worker =
            std::string("chrome-extension://") + kChromiumExtensionID + "/background.js";
        return test::WaitUntil(
            [&] { return DevTools("GET", "/json/list").find(worker) != std::string::npos; }, 60s);
    }

    void Open(const std::string& url) override { DevTools("PUT", "/json/new?" + url); }
    fs::path Output() const override { return test::SandboxRoot() / "chromium.out"; }

  private:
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

    int DevToolsPort() const {
        std::ifstream in(ChromiumProfile() / "DevToolsActivePort");
        int port = 0;
        in >> port;
        return port;
    }

    test::ChildProcess process_;
};

// Firefox's remote control: "length:" then a JSON array, both ways, over loopback TCP.
class Marionette {
  public:
    bool Connect(std::uint16_t port) {
        fd_ = test::ConnectLoopback(port);
        const timeval bound{30, 0};
        ::setsockopt(fd_.Get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        ::setsockopt(fd_.Get(), SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
        Json greeting;
        return fd_ && Read(greeting) && greeting.contains("marionetteProtocol");
    }

    // The command's result, or null when it failed.
    Json Command(const std::string& name, const Json& parameters) {
        const std::string text = Json::array({0, ++id_, name, parameters}).dump();
        const std::string framed = std::to_string(text.size()) + ":" + text;
        if (::send(fd_.Get(), framed.data(), framed.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(framed.size())) {
            return nullptr;
        }
        Json answer;
        while (Read(answer)) {
            if (answer.is_array() && answer.size() == 4 && answer[1] == id_) {
                EXPECT_TRUE(answer[2].is_null()) << name << ": " << answer[2].dump();
                return answer[2].is_null() ? answer[3] : Json();
            }
        }
        return nullptr;
    }

  private:
    bool Read(Json& message) {
        std::string length;
        char c = 0;
        while (::recv(fd_.Get(), &c, 1, 0) == 1 && c != ':') {
            length.push_back(c);
        }
        if (c != ':' || length.empty()) {
            return false;
        }
        std::string text(std::stoul(length), '\0');
        for (std::size_t got = 0; got < text.size();) {
            const ssize_t n = ::recv(fd_.Get(), text.data() + got, text.size() - got, 0);
            if (n <= 0) {
                return false;
            }
            got += static_cast<std::size_t>(n);
        }
        message = Json::parse(text, nullptr, false);
        return !message.is_discarded();
    }

    net::UniqueFd fd_;
    int id_ = 0;
};

// A fresh profile of its own in the sandbox that reaches nothing beyond loopback; the extension
// is installed in it as a user would, an unsigned .xpi with signatures not required.
class HeadlessFirefox : public Browser {
  public:
    bool Start(const fs::path& extension, const fs::path& downloads) override {
        const fs::path extensions = profile_ / "extensions";
        fs::create_directories(extensions);
        std::vector<std::string> zip = {"python3", "-m", "zipfile", "-c",
                                        (extensions / (std::string(kFirefoxExtensionID) + ".xpi"))};
        for (const auto& entry : fs::directory_iterator(extension)) {
            zip.push_back(entry.path());
        }
        test::ChildProcess zipper;
        int status = -1;
        if (!zipper.Start(zip, test::SandboxRoot() / "zip.out") ||
            !zipper.WaitForExit(30s, &status) || status != 0) {
            return false;
        }
        test::WriteWholeFile(profile_ / "user.js", Preferences(downloads));
        if (!process_.Start({"firefox-esr", "--headless", "--no-remote", "--marionette",
                             "--remote-allow-system-access", "--profile", profile_, "about:blank"},
                            Output())) {
            return false;
        }
        std::uint16_t port = 0;
        return test::WaitUntil(
                   [&] {
                       std::ifstream in(profile_ / "MarionetteActivePort");
                       return static_cast<bool>(in >> port);
                   },
                   60s) &&
               marionette_.Connect(port) &&
               !marionette_.Command("WebDriver:NewSession", {{"pageLoadStrategy", "none"}})
                    .is_null();
    }

    void Open(const std::string& url) override {
        marionette_.Command("WebDriver:Navigate", {{"url", url}});
    }
    fs::path Output() const override { return test::SandboxRoot() / "firefox.out"; }

    // Firefox shows it in its browser console.
    std::string HostLog() override {
        const Json logged = InBrowser(R"(
            done(Services.console.getMessageArray().map((message) => message.message).join("\n"));
        )");
        return logged.is_string() ? logged.get<std::string>() : std::string();
    }

    // What about:downloads shows: the session's downloads and those in the history.
    std::optional<std::vector<std::string>> ListedDownloads() override {
        const Json listed = InBrowser(R"(
            (async () => {
              const list = await Downloads.getList(Downloads.ALL);
              const urls = (await list.getAll()).map((download) => download.source.url);
              const db = await PlacesUtils.promiseDBConnection();
              const rows = await db.execute(
                  "SELECT url FROM moz_places JOIN moz_historyvisits ON place_id = moz_places.id" +
                  " WHERE visit_type = " + PlacesUtils.history.TRANSITIONS.DOWNLOAD);
              done(urls.concat(rows.map((row) => row.getResultByName("url"))));
            })().catch((error) => done(String(error)));
        )");
        if (!listed.is_array()) {
            ADD_FAILURE() << listed.dump();
            return std::nullopt;
        }
        std::vector<std::string> urls = listed;
        std::sort(urls.begin(), urls.end());
        urls.erase(std::unique(urls.begin(), urls.end()), urls.end());
        return urls;
    }

  private:
    // Runs `script` in the browser's own window, where it calls done(value).
    Json InBrowser(const std::string& script) {
        marionette_.Command("Marionette:SetContext", {{"value", "chrome"}});
        const Json result = marionette_.Command(
            "WebDriver:ExecuteAsyncScript",
            {{"script", "const done = arguments[arguments.length - 1];\n" + script},
             {"args", Json::array()}});
        marionette_.Command("Marionette:SetContext", {{"value", "content"}});
        return result.contains("value") ? result["value"] : Json();
    }

    std::string Preferences(const fs::path& downloads) const {
        const Json preferences = {
            {"xpinstall.signatures.required", false},
            {"extensions.autoDisableScopes", 0},
            {"marionette.port", 0},
            {"browser.download.dir", downloads},
            {"browser.download.folderList", 2},
            {"browser.download.useDownloadDir", true},
            {"browser.download.always_ask_before_handling_new_types", false},
            {"network.dns.localDomains", "kept.localhost"},
            // what is not loopback goes where nothing listens
            {"network.proxy.type", 1},
            {"network.proxy.http", "127.0.0.1"},
            {"network.proxy.http_port", 9},
            {"network.proxy.ssl", "127.0.0.1"},
            {"network.proxy.ssl_port", 9},
            {"network.proxy.no_proxies_on", "127.0.0.1, localhost, .localhost"},
            {"network.proxy.allow_hijacking_localhost", false},
            {"services.settings.server", "http://127.0.0.1:9/v1"},
            {"app.normandy.enabled", false},
            {"app.update.disabledForTesting", true},
            {"browser.safebrowsing.downloads.enabled", false},
            {"browser.safebrowsing.downloads.remote.enabled", false},
            {"browser.safebrowsing.malware.enabled", false},
            {"browser.safebrowsing.phishing.enabled", false},
            {"browser.shell.checkDefaultBrowser", false},
            {"browser.startup.homepage_override.mstone", "ignore"},
            {"datareporting.policy.dataSubmissionEnabled", false},
            {"extensions.update.enabled", false},
            {"extensions.getAddons.cache.enabled", false},
            {"network.captive-portal-service.enabled", false},
            {"network.connectivity-service.enabled", false},
            {"network.dns.disablePrefetch", true},
            {"network.prefetch-next", false},
            {"toolkit.telemetry.reportingpolicy.firstRun", false}};
        std::string text;
        for (const auto& [name, value] : preferences.items()) {
            text += "user_pref(\"" + name + "\", " + value.dump() + ");\n";
        }
        return text;
    }

    fs::path profile_ = test::SandboxRoot() / "firefox profile";
    test::ChildProcess process_;
    Marionette marionette_;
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

struct BrowserCase {
    const char* name;
    std::unique_ptr<Browser> (*make)();
    // What the host says of a form whose report would be longer than it reads.
    const char* overlongFormSays;
};

void PrintTo(const BrowserCase& c, std::ostream* out) {
    *out << c.name;
}

class ExtensionInBrowser : public ::testing::TestWithParam<BrowserCase> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(bus_.Ok());
        ASSERT_TRUE(nginx_.Start({{}, {}, kSite}));
        const std::string zipBytes = test::RandomBytes(3000, 1);
        for (const char* name : {"a.zip", "k.zip", "form.zip", "moved.zip"}) {
            test::WriteWholeFile(nginx_.WebRoot() / "files" / name, zipBytes);
        }
        test::WriteWholeFile(nginx_.WebRoot() / "zephlow.html", PageClicking("/files/a.zip"));
        test::WriteWholeFile(nginx_.WebRoot() / "kept.html",
                             PageClicking("http://kept.localhost:" + std::to_string(nginx_.Port()) +
                                          "/files/k.zip"));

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
        browser_ = GetParam().make();
        ASSERT_TRUE(browser_->Start(BrowserExtensionFolder(), browserDownloads_))
            << test::ReadWholeFile(browser_->Output());
        ASSERT_TRUE(test::WaitUntil(HostRunning, 30s)) << test::ReadWholeFile(browser_->Output());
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

    // The files the browser has; a cancelled download's partial file is deleted by the browser a
    // moment after the cancel, so wait for the folder to settle rather than read it once.
    ::testing::AssertionResult BrowserHasOnly(std::vector<std::string> expected) const {
        std::sort(expected.begin(), expected.end());
        std::vector<std::string> names;
        const auto read = [&] {
            names.clear();
            for (const auto& entry : fs::directory_iterator(browserDownloads_)) {
                names.push_back(entry.path().filename().string());
            }
            std::sort(names.begin(), names.end());
            return names == expected;
        };
        if (test::WaitUntil(read, 60s)) {
            return ::testing::AssertionSuccess();
        }
        ::testing::AssertionResult failure = ::testing::AssertionFailure();
        for (const std::string& name : names) {
            failure << name << "\n";
        }
        return failure;
    }

    std::string Url(const std::string& path) const { return nginx_.Url(path); }

    // The number of downloads in zephlow3's queue.
    static std::size_t QueueLength() {
        AppleEvent reply;
        std::string error;
        if (SendAppleEvent(AppleEvent(FourCC("ZeES"), FourCC("GetQ")), reply, error) != noErr) {
            ADD_FAILURE() << error;
            return 0;
        }
        const Descriptor* uids = reply.Param(keyDirectObject);
        return uids && uids->IsList() ? uids->Items().size() : 0;
    }

    test::PrivateSessionBus bus_;
    test::Nginx nginx_;
    test::ChildProcess application_;
    std::unique_ptr<Browser> browser_;
    fs::path browserDownloads_ = test::SandboxRoot() / "browser downloads";
};

TEST_P(ExtensionInBrowser, LinksAndFormsGoToZephlowAndWhatItCannotTakeStaysInTheBrowser) {
    // A listed type: handed over, the browser keeps nothing; clicked twice, it is one download.
    browser_->Open(Url("/zephlow.html"));
    EXPECT_TRUE(ApplicationRequested("GET /files/a.zip \"" + Url("/zephlow.html") +
                                     "\" \"sid=COOKIE1;\" \"-\" "));
    browser_->Open(Url("/zephlow.html"));

    // One page posting its form twice to the same address with other values: two downloads.
    test::WriteWholeFile(
        nginx_.WebRoot() / "again.html",
        PagePosting("/form/again/get.zip", "<input name=\"user\">", kCountTheVisits));
    for (const std::string visit : {"1", "2"}) {
        browser_->Open(Url("/again.html"));
        EXPECT_TRUE(ApplicationRequested("POST /form/again/get.zip \"" + Url("/again.html") +
                                         "\" \"sid=COOKIE1;\" \"user=" + visit + "\" "));
    }

    // Posted forms: each body goes along, however the browser orders its events.
    for (const std::string user : {"ann", "bob", "cy"}) {
        const std::string page = "/form-" + user + ".html";
        test::WriteWholeFile(nginx_.WebRoot() / page.substr(1),
                             PagePosting("/form/" + user + "/get.zip",
                                         "<input name=\"code\" value=\"4 2\"><input name=\"user\" "
                                         "value=\"" +
                                             user + "\">"));
        browser_->Open(Url(page));
        EXPECT_TRUE(ApplicationRequested("POST /form/" + user + "/get.zip \"" + Url(page) +
                                         "\" \"sid=COOKIE1;\" \"code=4+2&user=" + user + "\" "));
    }

    // A form too large for one hand-over: the browser downloads it itself, and the host says why.
    test::WriteWholeFile(
        nginx_.WebRoot() / "huge.html",
        PagePosting(
            "/form/huge/huge.zip?" + kHugeQuery, "<input type=\"hidden\" name=\"big\">",
            "document.forms[0].big.value = 'x'.repeat(" + std::to_string(kHugeFieldBytes) + ");"));
    browser_->Open(Url("/huge.html"));
    EXPECT_TRUE(test::WaitUntil(
        [&] { return browser_->HostLog().find("the browser keeps it") != std::string::npos; }, 60s))
        << browser_->HostLog();

    // A host the domain filter exempts: the browser downloads it itself.
    browser_->Open(Url("/kept.html"));
    EXPECT_TRUE(BrowserHasOnly({"huge.zip", "k.zip"}));
    for (const std::string& line : ApplicationRequests()) {
        EXPECT_EQ(line.find("k.zip"), std::string::npos) << line;
        EXPECT_EQ(line.find("/huge/"), std::string::npos) << line;
    }

    // The handed-over downloads are gone from the browser's list too; the kept ones stay.
    std::vector<std::string> listed;
    const auto onlyTheKeptListed = [&] {
        listed = browser_->ListedDownloads().value_or(std::vector<std::string>{});
        return listed.size() == 2 &&
               std::all_of(listed.begin(), listed.end(), [](const std::string& url) {
                   return url.find("/huge/huge.zip?") != std::string::npos ||
                          url.ends_with("/k.zip");
               });
    };
    if (browser_->ListedDownloads()) {
        EXPECT_TRUE(test::WaitUntil(onlyTheKeptListed, 30s)) << testing::PrintToString(listed);
    }
    // a.zip once, the three forms, the form posted twice.
    EXPECT_EQ(QueueLength(), 6u);
}

TEST_P(ExtensionInBrowser, AFormWithAFileStaysInTheBrowserAndOneAnsweredByARedirectGoesOn) {
    // Answered by a redirect: Zephlow goes on with a GET where it leads, as the browser did
    // (Chromium hands over the address the form was posted to, Firefox the final one).
    test::WriteWholeFile(nginx_.WebRoot() / "moved.html",
                         PagePosting("/moved/m.zip", "<input name=\"code\" value=\"7\">"));
    browser_->Open(Url("/moved.html"));
    EXPECT_TRUE(ApplicationRequested("GET /files/moved.zip "));

    // Forms Zephlow could not post again as they were: the browser posts them itself, and the
    // host says why.
    const struct {
        const char* page;
        std::string form;
        const char* file;
        const char* hostSays;
    } kept[] = {
        // With a file, of which the browser gives only the name.
        {"upload.html",
         PagePosting("/form/kept/upload.zip",
                     "<input name=\"code\" value=\"4 2\"><input type=\"file\" name=\"upload\">",
                     kPickAFile),
         "upload.zip", "may hold files"},
        {"plain.html",
         PagePosting("/form/kept/plain.zip", "<input name=\"code\" value=\"4 2\">",
                     "document.forms[0].enctype = 'text/plain';"),
         "plain.zip", "a form sent as text/plain"},
        {"overlong.html",
         PagePosting("/form/kept/overlong.zip", "<input type=\"hidden\" name=\"big\">",
                     kFillBeyondTheHost),
         "overlong.zip", GetParam().overlongFormSays},
    };
    std::vector<std::string> files;
    std::vector<std::string> urls;
    for (const auto& form : kept) {
        test::WriteWholeFile(nginx_.WebRoot() / form.page, form.form);
        browser_->Open(Url(std::string("/") + form.page));
        files.push_back(form.file);
        urls.push_back(Url(std::string("/form/kept/") + form.file));
        EXPECT_TRUE(BrowserHasOnly(files));
        EXPECT_TRUE(test::WaitUntil(
            [&] { return browser_->HostLog().find(form.hostSays) != std::string::npos; }, 30s))
            << form.page << "\n"
            << browser_->HostLog();
    }
    for (const std::string& line : ApplicationRequests()) {
        EXPECT_EQ(line.find("/form/kept/"), std::string::npos) << line;
    }
    // The handed-over one is gone from the browser's list.
    if (browser_->ListedDownloads()) {
        std::sort(urls.begin(), urls.end());
        std::vector<std::string> listed;
        EXPECT_TRUE(test::WaitUntil(
            [&] {
                listed = browser_->ListedDownloads().value_or(std::vector<std::string>{});
                return listed == urls;
            },
            30s))
            << testing::PrintToString(listed);
    }
}

// Zephlow 3 not running and not to be started: the browser keeps the download, and the host says
// why.
TEST_P(ExtensionInBrowser, WhenZephlowCannotBeStartedTheBrowserKeepsItsDownload) {
    ASSERT_FALSE(fs::exists(kInstalledApplicationPath)) << "an application is installed";
    AppleEvent reply;
    std::string error;
    ASSERT_EQ(SendAppleEvent(AppleEvent(FourCC("aevt"), FourCC("quit")), reply, error), noErr)
        << error;
    ASSERT_TRUE(application_.WaitForExit(60s));
    const fs::path notAProgram = test::SandboxRoot() / "not a program";
    test::WriteWholeFile(notAProgram, "no program\n");
    fs::permissions(notAProgram, fs::perms::owner_all);
    const struct {
        fs::path lastLocation;
        const char* file;
        const char* hostSays;
    } cases[] = {
        {test::SandboxRoot() / "nowhere/zephlow3", "a.zip", "nor its \"last location\""},
        {notAProgram, "b.zip", "could not be started"},
    };
    test::WriteWholeFile(nginx_.WebRoot() / "files" / "b.zip", test::RandomBytes(3000, 2));
    std::vector<std::string> files;
    for (const auto& c : cases) {
        PreferenceDomain& preferences = Preferences();
        preferences.Set("last location", Value::String(c.lastLocation.string()));
        ASSERT_EQ(preferences.Synchronize(), noErr);
        const std::string page = std::string("/") + c.file + ".html";
        test::WriteWholeFile(nginx_.WebRoot() / page.substr(1),
                             PageClicking(std::string("/files/") + c.file));
        browser_->Open(Url(page));
        files.push_back(c.file);
        EXPECT_TRUE(BrowserHasOnly(files)) << c.lastLocation;
        EXPECT_TRUE(test::WaitUntil(
            [&] { return browser_->HostLog().find(c.hostSays) != std::string::npos; }, 30s))
            << browser_->HostLog();
    }
    EXPECT_FALSE(IsApplicationRunning());
}

INSTANTIATE_TEST_SUITE_P(
    WebExtension, ExtensionInBrowser,
    ::testing::Values(BrowserCase{"Chromium",
                                  [] { return std::unique_ptr<Browser>(new HeadlessChromium); },
                                  "report is longer than"},
                      BrowserCase{"Firefox",
                                  [] { return std::unique_ptr<Browser>(new HeadlessFirefox); },
                                  "came without its body"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zl
