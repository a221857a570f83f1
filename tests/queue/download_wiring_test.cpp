// What a download takes from the rest of the application: saved log-ins, browser cookies,
// accepted certificates, the sensitive servers and the per-host counts; and its transfer log.
#include <gtest/gtest.h>

#include <fstream>

#include "core/base64.h"
#include "core/cookies.h"
#include "core/host_tables.h"
#include "core/saved_passwords.h"
#include "queue/download_task.h"
#include "queue/thread_controller.h"
#include "tests/queue/task_runner.h"
#include "tests/support/certificates.h"
#include "tests/support/files.h"
#include "tests/support/nginx.h"
#include "tests/support/sandbox.h"
#include "tests/support/scripted_server.h"
#include "tests/support/wait_until.h"

namespace zl {
namespace {

namespace fs = std::filesystem;
using net::test::ScriptedConnection;
using net::test::ScriptedServer;
using test::ReadWholeFile;

// Counts line ends, so a last line still being written without its newline is not included.
std::size_t LineCount(const fs::path& path) {
    const std::string text = ReadWholeFile(path);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

class DownloadWiring : public ::testing::Test {
  protected:
    void SetUp() override {
        // The path is the same for every test of this fixture, so what an earlier test left must
        // be removed before the folder is made again.
        partial = test::SandboxRoot() / "x.partial";
        fs::remove_all(partial);
        fs::create_directories(partial);
    }
    DownloadSetup Setup(const std::string& url) {
        return test::DownloadSetupBuilder(url, partial)
            .KeepingItsName()
            .UserAgent("Zephlow/3")
            .Fast()
            .Build();
    }
    fs::path partial;
};

// A saved log-in and the browser's cookies go to the origin they were given for; after a
// redirect to another origin (here another port of the same host) neither follows.
TEST_F(DownloadWiring, LogInsAndCookiesStayWithTheirOrigin) {
    const std::string body(4000, 'b');
    // The Content-Length of 4000 has to match the body's size. An empty head is left unanswered.
    ScriptedServer other([&](ScriptedConnection& connection, int) {
        if (!connection.ReadHead().empty())
            connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 4000\r\n\r\n" + body);
    });
    ScriptedServer origin([&](ScriptedConnection& connection, int) {
        if (!connection.ReadHead().empty())
            connection.Send("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" +
                            std::to_string(other.Port()) + "/g.bin\r\nContent-Length: 0\r\n\r\n");
    });
    const std::string originKey = "127.0.0.1:" + std::to_string(origin.Port());
    // Assigning the whole list drops entries left by other tests, since the saved passwords are
    // global.
    gSavedPasswords.Lock()->entries = {*SavedPassword::Make(originKey, "su", "spw", "http")};

    DownloadSetup setup = Setup("http://" + originKey + "/f.bin");
    Dictionary cookies;
    cookies.insert_or_assign("a", Value::String("1"));
    setup.mirrors[0].attributes.insert_or_assign(std::string(kMirrorCookieKey),
                                                 Value::MakeDictionary(cookies));
    // The cookie host carries no port and therefore fits both servers. Only a comparison of the
    // full origin can keep the cookie from the second one.
    setup.mirrors[0].attributes.insert_or_assign(kMirrorCookieHostKey, Value::String("127.0.0.1"));
    const test::TaskRun run = test::RunTask(setup);
    EXPECT_EQ(run.reason, kDownloadComplete);
    EXPECT_EQ(ReadWholeFile(setup.dataFile), body);

    const std::string basic = "Basic " + EncodeBase64("su:spw");
    ASSERT_EQ(origin.Heads().size(), 1u);
    // The line breaks on both sides make the search match a complete header line and not a part of
    // a longer one.
    EXPECT_NE(origin.Heads()[0].find("\r\nAuthorization: " + basic + "\r\n"), std::string::npos);
    EXPECT_NE(origin.Heads()[0].find("\r\nCookie: a=1;\r\n"), std::string::npos);
    EXPECT_NE(origin.Heads()[0].find("\r\nUser-Agent: Zephlow/3\r\n"), std::string::npos);
    ASSERT_EQ(other.Heads().size(), 1u);
    // Only the header names are searched for here, so a header with some other value would fail as
    // well.
    EXPECT_EQ(other.Heads()[0].find("Authorization"), std::string::npos);
    EXPECT_EQ(other.Heads()[0].find("Cookie"), std::string::npos);

    // The transfer log has every request and every answer, without the secret values.
    ASSERT_EQ(run.logLines.size(), 4u);
    EXPECT_TRUE(run.logLines[0].starts_with("GET /f.bin HTTP/1.1"));
    EXPECT_TRUE(run.logLines[1].starts_with("HTTP/1.1 302 Found"));
    EXPECT_TRUE(run.logLines[2].starts_with("GET /g.bin HTTP/1.1"));
    EXPECT_TRUE(run.logLines[3].starts_with("HTTP/1.1 200 OK"));
    for (const std::string& line : run.logLines) {
        // substr(6) drops "Basic ", so the encoded secret itself is looked for; the log may still
        // name the header.
        EXPECT_EQ(line.find(basic.substr(6)), std::string::npos) << line;
        EXPECT_EQ(line.find("a=1"), std::string::npos) << line;
    }
}

// A user name without a password takes that user's saved password, and nothing is sent without
// one: never another user's, never an empty password.
TEST_F(DownloadWiring, AUserNameWithoutPasswordTakesOnlyThatUsersSavedPassword) {
    struct Case {
        std::string userInfo;
        // The password saved for this user is "saved" in every case; nullopt leaves the list
        // empty.
        std::optional<std::string> savedUser;
        std::optional<std::string> sent;  // the "user:password" of the Authorization, if any
    };
    // In order: the saved password of the same user is used, another user's is not, none is
    // invented when nothing is saved, and a password given in the URL wins over the saved one.
    const Case cases[] = {
        {"ann@", "ann", "ann:saved"},
        {"ann@", "bob", std::nullopt},
        {"ann@", std::nullopt, std::nullopt},
        {"ann:given@", "ann", "ann:given"},
    };
    for (const Case& c : cases) {
        // A server for each case keeps its list of heads to that case's single request.
        ScriptedServer server([&](ScriptedConnection& connection, int) {
            if (!connection.ReadHead().empty())
                connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc");
        });
        const std::string hostPort = "127.0.0.1:" + std::to_string(server.Port());
        // Clearing first matters for the case without a saved user, which would otherwise start
        // with the entry of the case before it.
        gSavedPasswords.Lock()->entries.clear();
        if (c.savedUser)
            gSavedPasswords.Lock()->entries = {
                *SavedPassword::Make(hostPort, *c.savedUser, "saved", "http")};
        fs::remove_all(partial);
        fs::create_directories(partial);
        DownloadSetup setup = Setup("http://" + c.userInfo + hostPort + "/f.bin");
        // The download completes in every case, because this server answers 200 whether or not
        // credentials arrive.
        EXPECT_EQ(test::RunTask(setup).reason, kDownloadComplete) << c.userInfo;
        ASSERT_EQ(server.Heads().size(), 1u);
        const std::string head = server.Heads()[0];
        if (c.sent) {
            EXPECT_NE(head.find("\r\nAuthorization: Basic " + EncodeBase64(*c.sent) + "\r\n"),
                      std::string::npos)
                << head;
        } else {
            EXPECT_EQ(head.find("Authorization"), std::string::npos) << head;
        }
    }
}

// A sensitive server gets one connection; the per-host counts the starter took are given back.
TEST_F(DownloadWiring, SensitiveServersGetOneConnectionAndCountsGoBack) {
    test::Nginx nginx;
    ASSERT_TRUE(nginx.Start());
    const std::string bytes(3 << 20, 'x');
    std::ofstream(nginx.WebRoot() / "s.bin", std::ios::binary) << bytes;
    gSensitiveServers.With([](auto& servers) { servers = {"127.0.0.1"}; });

    DownloadSetup setup = Setup(nginx.Url("/s.bin"));
    setup.fileSize = static_cast<std::int64_t>(bytes.size());
    // Does what the starter does before a task begins: the host's global count rises to 1, and
    // setup.hostCounts goes along with the setup so that the task can give the count back.
    CountMirrorHosts(setup.mirrors, setup.hostCounts);
    EXPECT_EQ(gHostTransferCounts.Lock()->at("127.0.0.1"), 1);
    const test::TaskRun run = test::RunTask(setup);
    EXPECT_EQ(run.reason, kDownloadComplete);
    EXPECT_EQ(ReadWholeFile(setup.dataFile), bytes);
    // The entry itself must be gone when the task ends, not merely be down to zero.
    EXPECT_TRUE(gHostTransferCounts.Lock()->empty());
    // The whole file in one request.
    EXPECT_TRUE(test::WaitUntil([&] { return LineCount(nginx.Folder() / "ranges.log") >= 1; }));
    // A single "-" means one request without a "Range". Requests for parts would have logged
    // "bytes=" lines.
    EXPECT_EQ(ReadWholeFile(nginx.Folder() / "ranges.log"), "-\n");
}

// Adds a TLS server and the certificate question to the base fixture. Tests choose which of two
// certificates the server shows and which one, if any, is already stored.
class DownloadCertificates : public DownloadWiring {
  protected:
    void SetUp() override {
        DownloadWiring::SetUp();
        // The stored certificates are global, so one accepted in an earlier test would suppress
        // the question in the next.
        gSavedCertificates.Lock()->clear();
        test::LoopbackCertificates made;
        ASSERT_TRUE(test::MakeLoopbackCertificates(test::SandboxRoot(), made));
        first = made.first;
        second = made.second;
    }
    bool StartServer(test::Nginx& nginx, const fs::path& certificate) {
        test::Nginx::Options options;
        options.certificate = certificate;
        // The key is expected beside the certificate, under the same name with the extension .key.
        options.key = fs::path(certificate).replace_extension(".key");
        if (!nginx.Start(options))
            return false;
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a download asks for it.
        std::ofstream(nginx.WebRoot() / "f.bin", std::ios::binary) << body;
        return true;
    }
    // Runs a download of f.bin; `answer` answers the certificate question of kind 5 or 6.
    test::TaskRun Run(const test::Nginx& nginx, std::optional<bool> answer,
                      std::uint32_t* asked = nullptr) {
        fs::remove_all(partial);
        fs::create_directories(partial);
        DownloadSetup setup = Setup(nginx.Url("/f.bin"));
        // With credentials in the setup, auth.log shows both that a request arrived and that it
        // carried them.
        setup.user = "u";
        setup.password = "p";
        // The handler uses this controller to address its answer, and the task gets the same one
        // through the setup.
        auto controller = ThreadController::Create();
        setup.controller = controller;
        return test::RunTask(setup, [&](const Event& event, test::TaskRun& run) {
            if (event.Kind() != kDownloadEventUntrustedRoot &&
                event.Kind() != kDownloadEventCertificateChanged) {
                return;
            }
            // Written only when a question arrives, so callers must set the variable to 0 before
            // each run to notice that none did.
            if (asked)
                *asked = event.Kind();
            std::string url;
            event.GetParameter(kDownloadParamURL, url);
            EXPECT_EQ(url, nginx.Url("/f.bin"));
            // Not one request reached the server before the answer.
            EXPECT_EQ(ReadWholeFile(nginx.Folder() / "auth.log"), "");
            // Without a value the question stays unanswered, which suits runs that expect none.
            // True accepts and stores the certificate; false accepts it for this download only.
            if (answer) {
                PostCertificateAnswer(*run.taskQueue, *controller, *answer);
            }
        });
    }

    const std::string body = std::string(5000, 'c');
    fs::path first;
    fs::path second;
};

TEST_F(DownloadCertificates, TheAcceptedCertificateIsStoredAndTrustedNextTime) {
    test::Nginx nginx;
    ASSERT_TRUE(StartServer(nginx, first));
    std::uint32_t asked = 0;
    const test::TaskRun accepted = Run(nginx, true, &asked);
    EXPECT_EQ(asked, kDownloadEventUntrustedRoot);
    EXPECT_EQ(accepted.reason, kDownloadComplete);
    EXPECT_EQ(ReadWholeFile(partial / "data"), body);
    // Certificates are stored under the host without its port, in DER form.
    EXPECT_EQ(gSavedCertificates.Lock()->at("127.0.0.1"), test::CertificateDer(first));

    asked = 0;
    // No answer is supplied, so this run can complete only if the stored certificate is enough.
    const test::TaskRun again = Run(nginx, std::nullopt, &asked);
    EXPECT_EQ(again.reason, kDownloadComplete);
    EXPECT_EQ(asked, 0u);
}

// The host shows another certificate than the stored one: the user is asked before any
// request byte leaves; accepting without storing keeps the stored one.
TEST_F(DownloadCertificates, AChangedCertificateIsAskedAboutBeforeTheRequest) {
    // The first certificate is stored while the server shows the second, which must raise the
    // question about a change and not the one about an untrusted root.
    gSavedCertificates.Lock()->insert_or_assign("127.0.0.1", test::CertificateDer(first));
    test::Nginx nginx;
    ASSERT_TRUE(StartServer(nginx, second));
    std::uint32_t asked = 0;
    const test::TaskRun run = Run(nginx, false, &asked);
    EXPECT_EQ(asked, kDownloadEventCertificateChanged);
    EXPECT_EQ(run.reason, kDownloadComplete);
    EXPECT_EQ(gSavedCertificates.Lock()->at("127.0.0.1"), test::CertificateDer(first));
    EXPECT_TRUE(test::WaitUntil([&] { return LineCount(nginx.Folder() / "auth.log") >= 1; }));
    // Exactly one request went out, after the answer, and it carried "u:p".
    EXPECT_EQ(ReadWholeFile(nginx.Folder() / "auth.log"), "Basic dTpw\n");
}

// Refusing (the alert's Cancel stops the download) leaves nothing stored.
TEST_F(DownloadCertificates, WithoutAnAnswerNothingIsSent) {
    test::Nginx nginx;
    ASSERT_TRUE(StartServer(nginx, first));
    fs::remove_all(partial);
    fs::create_directories(partial);
    DownloadSetup setup = Setup(nginx.Url("/f.bin"));
    setup.controller = ThreadController::Create();
    // The test needs its own cancel object to signal from the handler, so it builds the setup here
    // and does not use Run.
    setup.cancel = DownloadCancel::Create();
    const test::TaskRun run = test::RunTask(setup, [&](const Event& event, test::TaskRun&) {
        if (event.Kind() == kDownloadEventUntrustedRoot)
            setup.cancel->Signal();
    });
    EXPECT_EQ(run.reason, kDownloadStopped);
    EXPECT_TRUE(gSavedCertificates.Lock()->empty());
    // The connection got as far as the certificate, but no request was logged.
    EXPECT_EQ(LineCount(nginx.Folder() / "access.log"), 0u);
}

// The controller hands the answer to the task it is bound to, and only the answer.
TEST(ThreadControllerTest, HandlesOnlyTheCertificateAnswerOfABoundTask) {
    // Registering twice must give the same result both times, so repeated calls do no harm.
    EXPECT_EQ(RegisterThreadControllerClass(), RegisterThreadControllerClass());
    DownloadTask task;
    // The class is right but the kind is not the certificate answer, so the handler must pass the
    // event on even with a task bound.
    Event other(kEventClassTaskControl, 2);
    EXPECT_EQ(ThreadControllerHandler(other, &task), eventNotHandledErr);
    Event answer(kEventClassTaskControl, kTaskControlCertificateAnswer);
    // Here the kind is right but no task is bound, so there is nobody to hand the answer to.
    EXPECT_EQ(ThreadControllerHandler(answer, nullptr), eventNotHandledErr);
    // The event that was passed on must not have marked the certificate as accepted.
    EXPECT_FALSE(task.certificateAccepted);
}

}  // namespace
}  // namespace zl
