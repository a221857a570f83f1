#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "core/event_hub.h"
#include "core/preferences.h"
#include "core/proxy_credentials.h"
#include "core/saved_passwords.h"
#include "events/application_events.h"
#include "platform/net/ftp_kept_connections.h"
#include "platform/runtime/event_queue.h"
#include "platform/runtime/main_thread.h"
#include "queue/ftp_lister.h"
#include "queue/link_spider.h"
#include "queue/web_page_fetch.h"
#include "tests/support/files.h"
#include "tests/support/nginx.h"
#include "tests/support/ports.h"
#include "tests/support/scripted_server.h"
#include "tests/support/vsftpd.h"
#include "tests/support/wait_until.h"

namespace zl {
namespace {

namespace fs = std::filesystem;

struct JobOutcome {
    // Page or folder -> the links its 'SEX_' kind 2 reported, in the order of the events.
    std::vector<std::pair<std::string, std::vector<std::string>>> pages;
    std::map<std::string, LinkSizes> sizes;
    std::optional<std::int32_t> result;
    bool eventsCarryJobFields = true;
    std::vector<std::string> logLines;  // posted for the application log

    std::map<std::string, std::vector<std::string>> PageMap() const {
        return {pages.begin(), pages.end()};
    }
};

// Starts the job's task and reads its events from the main queue until it has finished.
JobOutcome RunJob(std::shared_ptr<LinkSpiderJob> job) {
    const std::shared_ptr<void> window = job->window;
    const std::int32_t connections = job->connections;
    const bool withFolder = job->folder.has_value();
    const long held = job.use_count();
    EXPECT_EQ(StartLinkSpiderJob(job), noErr);
    JobOutcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!outcome.result && std::chrono::steady_clock::now() < deadline) {
        Event event;
        if (MainEventQueue()->Receive(std::chrono::milliseconds(200), event) != noErr) {
            continue;
        }
        if (event.Class() == kEventClassZeph && event.Kind() == kEventZephLogText) {
            std::string line;
            event.GetParameter(kEventParamDirectObject, line);
            outcome.logLines.push_back(line);
        }
        if (event.Class() != kEventClassLinkSpider) {
            continue;
        }
        outcome.eventsCarryJobFields &= WindowOfEvent(event) == window;
        outcome.eventsCarryJobFields &= event.PostTarget() == MainEventTarget();
        if (event.Kind() == kLinkSpiderEventFinished) {
            std::int32_t result = 0;
            EXPECT_EQ(event.GetParameter(kLinkSpiderParamResult, result), noErr);
            outcome.result = result;
            continue;
        }
        std::string page;
        EXPECT_EQ(event.GetParameter(kLinkSpiderParamPageURL, page), noErr);
        std::int32_t conn = 0;
        event.GetParameter(kLinkSpiderParamConnections, conn);
        outcome.eventsCarryJobFields &= conn == connections;
        outcome.eventsCarryJobFields &= FolderOfEvent(event).has_value() == withFolder;
        outcome.pages.emplace_back(page, LinksOfEvent(event));
        if (auto sizes = SizesOfEvent(event)) {
            outcome.sizes[page] = std::move(*sizes);
        }
    }
    // The task lets go of the job when it ends.
    EXPECT_TRUE(test::WaitUntil([&] { return job.use_count() == held; }));
    return outcome;
}

LinkSpiderRequest Request(const std::string& url, std::vector<std::string> extensions = {"zip"},
                          std::int32_t levels = 1) {
    LinkSpiderRequest request;
    request.url = *Url::Parse(url);
    request.extensions = std::move(extensions);
    request.levels = levels;
    request.connections = 4;
    request.window = std::make_shared<int>(7);
    return request;
}

class LinkSpiderSiteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::Nginx::Options options;
        options.serverDirectives =
            "    absolute_redirect off;\n    location = /go { return 302 /site/index.html; }\n";
        ASSERT_TRUE(nginx.Start(options));
        const fs::path root = nginx.WebRoot();
        test::WriteWholeFile(root / "site/index.html", R"(<html><head><title>Start</title></head>
<body>
<a href="a.zip">relative</a>
<a href=")" + nginx.Url("/site/abs.zip") + R"(">absolute</a>
<a href="/outside/o.zip">a file outside the start folder</a>
<a href="/outside/page.html">a page outside the start folder</a>
<a href='sub/page.html'>kept quotes make no page</a>
<a href=sub/page.html>sub</a>
<a href="frames.html">frames</a>
<img src="pic.jpg">
<a href="twin1.html">t1</a> <a href="twin2.html">t2</a>
<a href="missing.html">gone</a>
<!-- <a href="commented.zip"> -->
</body></html>)");
        test::WriteWholeFile(root / "outside/page.html", R"(<body><a href="never.zip"></body>)");
        test::WriteWholeFile(root / "site/sub/page.html",
                             R"(<body><a href="deep.zip"> <a href="deeper/more.html"></body>)");
        test::WriteWholeFile(root / "site/sub/deeper/more.html",
                             R"(<body><a href="level3.zip"></body>)");
        test::WriteWholeFile(root / "site/frames.html",
                             R"(<html><frameset cols="50%,50%"><frame src="left.html">)"
                             R"(<frame src="right.html"></frameset></html>)");
        test::WriteWholeFile(root / "site/left.html", R"(<body><a href="left.zip"></body>)");
        test::WriteWholeFile(root / "site/right.html", R"(<body><a href="right.zip"></body>)");
        // Same size and time: nginx gives both the same ETag.
        test::WriteWholeFile(root / "site/twin1.html", R"(<body><a href="t1.zip"></body>)");
        test::WriteWholeFile(root / "site/twin2.html", R"(<body><a href="t2.zip"></body>)");
        fs::last_write_time(root / "site/twin2.html",
                            fs::last_write_time(root / "site/twin1.html"));
    }
    std::string Site(const std::string& path) const { return nginx.Url("/site/" + path); }

    test::Nginx nginx;
};

TEST_F(LinkSpiderSiteTest, OneLevelReportsTheStartPage) {
    auto request = Request(Site("index.html"));
    request.folder = FileRef::Create(nginx.WebRoot());
    const JobOutcome outcome = RunJob(MakeLinkSpiderJob(request));
    EXPECT_EQ(outcome.result, 200);
    ASSERT_EQ(outcome.pages.size(), 1u);
    EXPECT_EQ(outcome.pages[0].first, Site("index.html"));
    EXPECT_EQ(outcome.pages[0].second, (std::vector<std::string>{Site("a.zip"), Site("abs.zip"),
                                                                 nginx.Url("/outside/o.zip")}));
    EXPECT_TRUE(outcome.eventsCarryJobFields);
}

TEST_F(LinkSpiderSiteTest, DeeperLevelsFollowPagesInsideTheStartFolder) {
    const auto levelTwo = RunJob(MakeLinkSpiderJob(Request(Site("index.html"), {"zip"}, 2)));
    EXPECT_EQ(levelTwo.result, 200);
    const std::map<std::string, std::vector<std::string>> expected = {
        {Site("index.html"), {Site("a.zip"), Site("abs.zip"), nginx.Url("/outside/o.zip")}},
        {Site("sub/page.html"), {Site("sub/deep.zip")}},
        {Site("frames.html"), {}},
        {Site("left.html"), {Site("left.zip")}},
        {Site("right.html"), {Site("right.zip")}},
        // twin2.html has the ETag of twin1.html; missing.html answers 404: neither reports.
        {Site("twin1.html"), {Site("t1.zip")}},
    };
    EXPECT_EQ(levelTwo.PageMap(), expected);
    EXPECT_EQ(levelTwo.pages.size(), expected.size());
    EXPECT_EQ(levelTwo.pages.front().first, Site("index.html"));

    const auto levelThree = RunJob(MakeLinkSpiderJob(Request(Site("index.html"), {"zip"}, 3)));
    EXPECT_EQ(levelThree.PageMap().at(Site("sub/deeper/more.html")),
              std::vector<std::string>{Site("sub/deeper/level3.zip")});
    const std::string log = test::ReadWholeFile(nginx.Folder() / "access.log");
    EXPECT_EQ(log.find("/outside/page.html"), std::string::npos);
    EXPECT_EQ(log.find("never.zip"), std::string::npos);
}

TEST_F(LinkSpiderSiteTest, ResultCodes) {
    struct Case {
        const char* name;
        std::string url;
        std::vector<std::string> extensions;
        std::int32_t levels;
        std::int32_t result;
        std::size_t pages;
    };
    const std::vector<Case> cases = {
        {"levels 0 fetches nothing", Site("index.html"), {"zip"}, 0, 1, 0},
        {"a start page answering 404", Site("nothing.html"), {"zip"}, 2, 404, 0},
        {"a page without wanted links", Site("left.html"), {"exe"}, 1, 1, 1},
        {"a start page that is no HTML", nginx.Url("/site/a.txt"), {"zip"}, 2, 1, 0},
    };
    test::WriteWholeFile(nginx.WebRoot() / "site/a.txt", "<body><a href=\"x.zip\"></body>");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const JobOutcome outcome =
            RunJob(MakeLinkSpiderJob(Request(c.url, c.extensions, c.levels)));
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(outcome.pages.size(), c.pages);
    }
}

TEST_F(LinkSpiderSiteTest, ImagesAndRedirects) {
    auto request = Request(nginx.Url("/go"), {"zip", "jpg"});
    request.followImages = true;
    const JobOutcome outcome = RunJob(MakeLinkSpiderJob(request));
    EXPECT_EQ(outcome.result, 200);
    ASSERT_EQ(outcome.pages.size(), 1u);
    // The page is known by where the redirect led, and its links resolve against that.
    EXPECT_EQ(outcome.pages[0].first, Site("index.html"));
    EXPECT_EQ(outcome.pages[0].second,
              (std::vector<std::string>{Site("a.zip"), Site("abs.zip"), nginx.Url("/outside/o.zip"),
                                        Site("pic.jpg")}));
}

TEST_F(LinkSpiderSiteTest, TheLogInIsSentAndPutIntoTheSitesLinks) {
    auto request = Request(Site("index.html"));
    request.user = "user1";
    request.password = "pass1";
    const JobOutcome outcome = RunJob(MakeLinkSpiderJob(request));
    ASSERT_EQ(outcome.pages.size(), 1u);
    const std::string prefix = "http://user1:pass1@127.0.0.1:" + std::to_string(nginx.Port());
    EXPECT_EQ(outcome.pages[0].second,
              (std::vector<std::string>{prefix + "/site/a.zip", prefix + "/site/abs.zip",
                                        prefix + "/outside/o.zip"}));
    EXPECT_EQ(test::ReadWholeFile(nginx.Folder() / "auth.log"), "Basic dXNlcjE6cGFzczE=\n");
}

// Answers every request with `page` as HTML.
net::test::ScriptedServer PageServer(const std::string& page) {
    return net::test::ScriptedServer([page](net::test::ScriptedConnection& connection, int) {
        while (!connection.ReadHead().empty()) {
            connection.Send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                            std::to_string(page.size()) + "\r\n\r\n" + page);
        }
    });
}

TEST(LinkSpiderTest, TheLogInGoesOnlyToTheStartPagesSchemeHostAndPort) {
    net::test::ScriptedServer otherPort = PageServer(R"(<body><a href="b.zip"></body>)");
    const std::string other = "http://127.0.0.1:" + std::to_string(otherPort.Port());
    net::test::ScriptedServer site =
        PageServer("<body><a href=\"a.zip\"><a href=\"" + other + "/docs/x.html\"><a href=\"" +
                   other + "/docs/c.zip\"><a href=\"ftp://own:pw@127.0.0.1/docs/f.zip\"></body>");
    const std::string start = "http://127.0.0.1:" + std::to_string(site.Port());
    auto request = Request(start + "/docs/index.html", {"zip"}, 2);
    request.user = "user1";
    request.password = "pass1";
    const JobOutcome outcome = RunJob(MakeLinkSpiderJob(request));

    const std::string withLogIn = "http://user1:pass1@127.0.0.1:" + std::to_string(site.Port());
    EXPECT_EQ(outcome.PageMap(), (std::map<std::string, std::vector<std::string>>{
                                     {start + "/docs/index.html",
                                      {withLogIn + "/docs/a.zip", other + "/docs/c.zip",
                                       "ftp://own:pw@127.0.0.1/docs/f.zip"}},
                                     {other + "/docs/x.html", {other + "/docs/b.zip"}}}));
    ASSERT_EQ(site.Heads().size(), 1u);
    EXPECT_NE(site.Heads()[0].find("Authorization: Basic dXNlcjE6cGFzczE="), std::string::npos);
    ASSERT_EQ(otherPort.Heads().size(), 1u);
    EXPECT_EQ(otherPort.Heads()[0].find("Authorization"), std::string::npos)
        << otherPort.Heads()[0];
}

TEST(LinkSpiderTest, AGeneratedSiteStopsGrowingTheTablesAtTheirLimit) {
    // Every page links ten pages never seen before, and a file.
    net::test::ScriptedServer site([](net::test::ScriptedConnection& connection, int) {
        for (std::string head = connection.ReadHead(); !head.empty();
             head = connection.ReadHead()) {
            const std::string path = head.substr(4, head.find(' ', 4) - 4);
            std::string page = "<body><a href=\"" + path + ".zip\">";
            for (int i = 0; i < 10; ++i) {
                page += "<a href=\"" + path.substr(path.rfind('/') + 1) + "-" + std::to_string(i) +
                        ".html\">";
            }
            page += "</body>";
            connection.Send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                            std::to_string(page.size()) + "\r\n\r\n" + page);
        }
    });
    auto job = MakeLinkSpiderJob(
        Request("http://127.0.0.1:" + std::to_string(site.Port()) + "/gen/p.html", {"zip"}, 4));
    job->timings.maxTableEntries = 25;
    const JobOutcome outcome = RunJob(job);
    EXPECT_EQ(outcome.result, 200);
    EXPECT_LE(site.Heads().size(), 25u);
    EXPECT_EQ(outcome.pages.size(), site.Heads().size());
    ASSERT_EQ(outcome.logLines.size(), 1u);
    EXPECT_TRUE(outcome.logLines[0].starts_with(
        "The link grabber reached its limit of 25 pages and results on http://127.0.0.1:"))
        << outcome.logLines[0];
    EXPECT_NE(outcome.logLines[0].find(" pages were not followed and "), std::string::npos);
}

TEST(LinkSpiderTest, AServerThatNeverAnswersEndsTheCrawl) {
    net::test::ScriptedServer server([](net::test::ScriptedConnection& connection, int) {
        connection.ReadHead();
        connection.ReadBytes(1);  // until the spider gives up and closes
    });
    auto job = MakeLinkSpiderJob(
        Request("http://127.0.0.1:" + std::to_string(server.Port()) + "/index.html"));
    job->timings.idleTimeout = std::chrono::milliseconds(100);
    job->timings.pageRestarts = 2;
    const JobOutcome outcome = RunJob(job);
    EXPECT_EQ(outcome.result, kLinkSpiderNothingFound);
    EXPECT_TRUE(outcome.pages.empty());
    EXPECT_EQ(server.Heads().size(), 3u);
}

TEST(LinkSpiderTest, StopEndsTheCrawlAtOnce) {
    net::test::ScriptedServer server([](net::test::ScriptedConnection& connection, int) {
        connection.ReadHead();
        connection.ReadBytes(1);
    });
    auto job = MakeLinkSpiderJob(
        Request("http://127.0.0.1:" + std::to_string(server.Port()) + "/index.html"));
    const auto cancel = job->cancelSource;
    std::thread stopper([&server, cancel] {
        test::WaitUntil([&] { return !server.Heads().empty(); });
        cancel->Signal();
    });
    const auto started = std::chrono::steady_clock::now();
    const JobOutcome outcome = RunJob(job);
    stopper.join();
    EXPECT_TRUE(outcome.result.has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    cancel->Signal();  // after the end: harmless
}

TEST(LinkSpiderTest, AProxyAskingForCredentialsGetsThemOnce) {
    SetHTTPProxyCredentials("pu", "pp");
    net::test::ScriptedServer proxy([](net::test::ScriptedConnection& connection, int index) {
        connection.ReadHead();
        if (index == 0) {
            connection.Send(
                "HTTP/1.1 407 Proxy Authentication Required\r\n"
                "Proxy-Authenticate: Basic realm=\"proxy\"\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        const std::string page = "<body><a href=\"f.zip\"></body>";
        connection.Send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                        std::to_string(page.size()) + "\r\n\r\n" + page);
    });
    auto job = MakeLinkSpiderJob(Request("http://site.test/dir/index.html"));
    job->httpProxy = net::ProxyServer{"127.0.0.1", proxy.Port()};
    const JobOutcome outcome = RunJob(job);
    EXPECT_EQ(outcome.result, 200);
    ASSERT_EQ(outcome.pages.size(), 1u);
    EXPECT_EQ(outcome.pages[0].second, std::vector<std::string>{"http://site.test/dir/f.zip"});
    const auto heads = proxy.Heads();
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_EQ(heads[0].find("Proxy-Authorization"), std::string::npos);
    EXPECT_NE(heads[1].find("Proxy-Authorization: Basic cHU6cHA="), std::string::npos);
}

TEST(LinkSpiderTest, AServerAskingForProxyCredentialsGetsNone) {
    SetHTTPProxyCredentials("pu", "pp");
    net::test::ScriptedServer server([](net::test::ScriptedConnection& connection, int) {
        connection.ReadHead();
        connection.Send(
            "HTTP/1.1 407 Proxy Authentication Required\r\n"
            "Proxy-Authenticate: Basic realm=\"proxy\"\r\nContent-Length: 0\r\n\r\n");
    });
    const JobOutcome outcome = RunJob(MakeLinkSpiderJob(
        Request("http://127.0.0.1:" + std::to_string(server.Port()) + "/index.html")));
    EXPECT_EQ(outcome.result, 407);
    EXPECT_EQ(server.Heads().size(), 1u);
}

TEST(LinkSpiderTest, PagesAreReadUpToTheirCap) {
    const std::string page =
        "<body><a href=\"first.zip\">" + std::string(4000, ' ') + "<a href=\"second.zip\"></body>";
    net::test::ScriptedServer server([&page](net::test::ScriptedConnection& connection, int) {
        connection.ReadHead();
        connection.Send(
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
            "Content-Length: " +
            std::to_string(page.size()) + "\r\n\r\n" + page);
    });
    const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
    auto job = MakeLinkSpiderJob(Request(base + "/index.html"));
    job->timings.maxPageBytes = 1000;
    const JobOutcome outcome = RunJob(job);
    ASSERT_EQ(outcome.pages.size(), 1u);
    EXPECT_EQ(outcome.pages[0].second, std::vector<std::string>{base + "/first.zip"});
}

TEST(LinkSpiderJobTest, TheRequestIsClamped) {
    struct Case {
        std::int32_t connections;
        std::int32_t expected;
    };
    for (const Case c : {Case{0, 3}, Case{-5, 1}, Case{1, 1}, Case{16, 16}, Case{40, 16}}) {
        auto request = Request("http://h.test/");
        request.connections = c.connections;
        EXPECT_EQ(MakeLinkSpiderJob(request)->connections, c.expected);
    }
    auto request = Request("http://h.test/", {}, -3);
    request.user = "u";  // one character counts as none
    request.password = "secret";
    const auto job = MakeLinkSpiderJob(request);
    EXPECT_EQ(job->levels, 0);
    EXPECT_FALSE(job->extensions);
    EXPECT_FALSE(job->user);
    EXPECT_EQ(job->password, "secret");
    ASSERT_TRUE(job->credentialOrigin);
    EXPECT_EQ(job->credentialOrigin->WithoutUserInfo(), "http://h.test/");
}

TEST(LinkSpiderJobTest, WithoutALogInTheSavedOneOfTheHostIsTaken) {
    gSavedPasswords.Lock()->entries = {*SavedPassword::Make("h.test:8080", "su", "sp", "http"),
                                       *SavedPassword::Make("h.test:21", "fu", "fp", "ftp")};
    const auto http = MakeLinkSpiderJob(Request("http://h.test:8080/"));
    EXPECT_EQ(http->user, "su");
    EXPECT_EQ(http->password, "sp");
    const auto ftp = MakeLinkSpiderJob(Request("ftp://h.test/pub/"));
    EXPECT_EQ(ftp->user, "fu");
    const auto other = MakeLinkSpiderJob(Request("http://h.test/"));
    EXPECT_FALSE(other->user);
    gSavedPasswords.Lock()->entries.clear();
}

TEST(FetchWebPageTest, ChecksTypeEtagAndCancel) {
    test::Nginx nginx;
    ASSERT_TRUE(nginx.Start());
    test::WriteWholeFile(nginx.WebRoot() / "p.html", "<body>page</body>");
    test::WriteWholeFile(nginx.WebRoot() / "latest.txt", "<NumVersion>3012</NumVersion>");

    EXPECT_EQ(FetchURL(*Url::Parse(nginx.Url("/latest.txt"))), "<NumVersion>3012</NumVersion>");
    EXPECT_EQ(FetchURL(*Url::Parse("http://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()) +
                                   "/x")),
              std::nullopt);

    WebPageOptions checked;
    checked.checkResponse = true;
    std::set<std::string> etags;
    checked.etags = &etags;
    WebPageInfo info;
    EXPECT_EQ(FetchWebPage(*Url::Parse(nginx.Url("/latest.txt")), checked, &info), std::nullopt);
    EXPECT_EQ(info.status, 200);
    EXPECT_EQ(FetchWebPage(*Url::Parse(nginx.Url("/p.html")), checked, &info), "<body>page</body>");
    EXPECT_EQ(info.finalURL, nginx.Url("/p.html"));
    EXPECT_EQ(etags.size(), 1u);
    EXPECT_EQ(FetchWebPage(*Url::Parse(nginx.Url("/p.html")), checked), std::nullopt);

    const auto cancel = MessageQueue::Create();
    ASSERT_EQ(cancel->Notify(1, 2, 3), noErr);
    WebPageOptions cancelled;
    cancelled.cancelQueue = cancel;
    EXPECT_EQ(FetchWebPage(*Url::Parse(nginx.Url("/latest.txt")), cancelled), std::nullopt);
    QueueMessage message;
    ASSERT_EQ(cancel->Wait(message, Duration::zero()), noErr);  // put back for others
    EXPECT_EQ(message.p3, 3);
}

class FTPListerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        gSettings.anonFtpPassword = "zephlow@example.com";
        ASSERT_TRUE(ftp.Start(test::Vsftpd::Options{.virtualUser = true}));
        for (const fs::path& root : {ftp.AnonRoot(), ftp.UserRoot()}) {
            test::WriteWholeFile(root / "pub/a.zip", "hello");
            test::WriteWholeFile(root / "pub/B.ZIP", "big");
            test::WriteWholeFile(root / "pub/empty.zip", "");
            test::WriteWholeFile(root / "pub/with space.zip", "12");
            test::WriteWholeFile(root / "pub/readme.txt", "text");
            test::WriteWholeFile(root / "pub/sub/c.zip", "c");
            test::WriteWholeFile(root / "pub/sub/deeper/d.zip", "d");
        }
    }
    void TearDown() override { net::DropKeptFtpConnections(); }

    test::Vsftpd ftp;
};

TEST_F(FTPListerTest, ListsLevelByLevelWithSizes) {
    const JobOutcome one = RunJob(MakeLinkSpiderJob(Request(ftp.Url("/pub/"), {"zip"}, 1)));
    EXPECT_EQ(one.result, 0);
    ASSERT_EQ(one.pages.size(), 1u);
    EXPECT_EQ(one.pages[0].first, ftp.Url("/pub/"));
    std::vector<std::string> links = one.pages[0].second;
    std::sort(links.begin(), links.end());
    EXPECT_EQ(links, (std::vector<std::string>{ftp.Url("/pub/a.zip"), ftp.Url("/pub/empty.zip"),
                                               ftp.Url("/pub/with%20space.zip")}));
    EXPECT_EQ(one.sizes.at(ftp.Url("/pub/")),
              (LinkSizes{{ftp.Url("/pub/a.zip"), 5}, {ftp.Url("/pub/with%20space.zip"), 2}}));
    EXPECT_TRUE(one.eventsCarryJobFields);

    const JobOutcome two = RunJob(MakeLinkSpiderJob(Request(ftp.Url("/pub"), {"zip"}, 2)));
    EXPECT_EQ(two.result, 0);
    const auto pages = two.PageMap();
    EXPECT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages.at(ftp.Url("/pub/sub/")), std::vector<std::string>{ftp.Url("/pub/sub/c.zip")});
    // Every folder of both jobs was listed on one kept session.
    const std::string log = test::ReadWholeFile(ftp.Log());
    std::size_t logins = 0;
    for (auto at = log.find("OK LOGIN"); at != std::string::npos; at = log.find("OK LOGIN", at + 1))
        ++logins;
    EXPECT_EQ(logins, 1u);
}

TEST_F(FTPListerTest, TheLocalUsersLinksCarryTheLogIn) {
    auto request = Request(ftp.Url("/pub/sub/"), {"*"}, 2);
    request.user = ftp.UserName();
    request.password = ftp.UserPassword();
    const JobOutcome outcome = RunJob(MakeLinkSpiderJob(request));
    EXPECT_EQ(outcome.result, 0);
    const std::string withLogIn = "ftp://" + ftp.UserName() + ":" + ftp.UserPassword() +
                                  "@127.0.0.1:" + std::to_string(ftp.Port());
    const auto pages = outcome.PageMap();
    EXPECT_EQ(pages.at(ftp.Url("/pub/sub/")),
              std::vector<std::string>{withLogIn + "/pub/sub/c.zip"});
    EXPECT_EQ(pages.at(ftp.Url("/pub/sub/deeper/")),
              std::vector<std::string>{withLogIn + "/pub/sub/deeper/d.zip"});
}

TEST_F(FTPListerTest, AStartFolderThatCannotBeListedGivesTheServersCode) {
    const JobOutcome missing = RunJob(MakeLinkSpiderJob(Request(ftp.Url("/nope/"))));
    EXPECT_EQ(missing.result, 550);
    ASSERT_EQ(missing.pages.size(), 1u);
    EXPECT_TRUE(missing.pages[0].second.empty());

    auto request = Request(ftp.Url("/pub/"));
    request.user = ftp.UserName();
    request.password = "wrong password";
    EXPECT_EQ(RunJob(MakeLinkSpiderJob(request)).result, 530);
}

TEST(FTPListingCollectorTest, SkipsDotFoldersAndKeepsTheExtensionsCase) {
    LinkSpiderJob job;
    job.extensions = std::vector<std::string>{"zip"};
    FTPListingTables tables;
    tables.visited.insert("ftp://h.test/pub/old/");
    FTPListingCollector collector(job, "ftp://h.test/pub/", tables);
    const std::string listing =
        "total 9\r\n"
        "drwxr-xr-x 2 ftp ftp 4096 Jan 01  2020 .\r\n"
        "drwxr-xr-x 2 ftp ftp 4096 Jan 01  2020 ..\r\n"
        "drwxr-xr-x 2 ftp ftp 4096 Jan 01  2020 .hidden\r\n"
        "drwxr-xr-x 2 ftp ftp 4096 Jan 01  2020 old\r\n"
        "drwxr-xr-x 2 ftp ftp 4096 Jan 01  2020 new dir\r\n"
        "-rw-r--r-- 1 ftp ftp   10 Jan 01  2020 A.ZIP\r\n"
        "-rw-r--r-- 1 ftp ftp    0 Jan 01  2020 empty.zip\r\n"
        "-rw-r--r-- 1 ftp ftp   12 Jan 01  2020 b.zip\r\n"
        "lrwxrwxrwx 1 ftp ftp    5 Jan 01  2020 link.zip -> b.zip\r\n";
    // Chunks that split lines anywhere, "\r" from its "\n" too.
    for (std::size_t at = 0; at < listing.size(); at += 7) {
        ASSERT_TRUE(collector.Feed(std::string_view(listing).substr(at, 7), false));
    }
    EXPECT_TRUE(collector.Unparsed().empty());
    ASSERT_TRUE(collector.Feed({}, true));
    EXPECT_EQ(tables.next, std::set<std::string>{"ftp://h.test/pub/new%20dir/"});
    EXPECT_EQ(collector.Results(),
              (std::vector<std::string>{"ftp://h.test/pub/empty.zip", "ftp://h.test/pub/b.zip"}));
    EXPECT_EQ(collector.Sizes(), (LinkSizes{{"ftp://h.test/pub/b.zip", 12}}));
}

TEST(FTPListingCollectorTest, ALineOverTheLimitEndsTheListing) {
    LinkSpiderJob job;
    FTPListingTables tables;
    FTPListingCollector collector(job, "ftp://h.test/", tables);
    EXPECT_FALSE(collector.Feed(std::string(net::kMaxFtpListingLine + 10, 'x'), false));
}

}  // namespace
}  // namespace zl
