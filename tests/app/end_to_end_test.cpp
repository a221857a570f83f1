// The main road with nothing mocked: the real application on the offscreen platform, scripted
// through zlsend, downloading from nginx on loopback, announcing on a private session bus.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/appleevents/transport.h"
#include "platform/files/item_comments.h"
#include "platform/prefs/preferences.h"
#include "platform/values/property_list.h"
#include "queue/block_map.h"
#include "queue/download_element.h"
#include "tests/app/application_driver.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/nginx.h"
#include "tests/support/sandbox.h"
#include "tests/support/scripted_server.h"
#include "tests/support/session_bus.h"
#include "tests/support/wait_until.h"

namespace zl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Zlsend;

fs::path HomeFolder() {
    return test::SandboxRoot() / "home";
}

fs::path QueueFile() {
    return HomeFolder() / ".config" / "zephlow" / "Zephlow 3 Queue.plist";
}

// The saved queue's elements; empty when the file is missing or unreadable.
Array SavedElements() {
    Value root;
    if (ReadPropertyListFile(QueueFile(), root) != noErr) {
        return {};
    }
    const Value* elements = root.Find("Elements");
    return elements && elements->AsArray() ? *elements->AsArray() : Array{};
}

std::optional<std::int64_t> IntegerOf(const Value& element, std::string_view key) {
    const Value* value = element.Find(key);
    return value ? value->AsInteger() : std::nullopt;
}

std::optional<Value> SavedElement(const Array& elements, std::int64_t uid) {
    for (const Value& element : elements) {
        if (IntegerOf(element, "UID") == uid) {
            return element;
        }
    }
    return std::nullopt;
}

// "http://user:password@host..." from "http://host...".
std::string WithUserInfo(const std::string& url, const std::string& userInfo) {
    const std::string scheme = "http://";
    return scheme + userInfo + "@" + url.substr(scheme.size());
}

std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// The first byte of each request nginx received at or after `since` (seconds since 1970);
// "-" (no "Range") counts as byte 0.
std::vector<std::int64_t> StartsOfRequestsSince(const fs::path& timedLog, double since) {
    std::ifstream in(timedLog);
    std::vector<std::int64_t> starts;
    double loggedAt = 0;
    double took = 0;
    std::string range;
    while (in >> loggedAt >> took >> range) {
        if (loggedAt - took >= since) {
            starts.push_back(range.starts_with("bytes=") ? std::stoll(range.substr(6)) : 0);
        }
    }
    return starts;
}

// What nginx sent in all: the body sizes of every request in its combined log.
std::int64_t BytesSent(const fs::path& accessLog) {
    std::ifstream in(accessLog);
    std::int64_t total = 0;
    for (std::string line; std::getline(in, line);) {
        const auto afterRequest = line.find("\" ");
        if (afterRequest == std::string::npos) {
            continue;
        }
        std::istringstream fields(line.substr(afterRequest + 2));
        int status = 0;
        std::int64_t bytes = 0;
        if (fields >> status >> bytes) {
            total += bytes;
        }
    }
    return total;
}

bool HasPartialFolder(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().ends_with(".partial")) {
            return true;
        }
    }
    return false;
}

// nginx serving "big.dat", `size` random bytes, at `rate` per connection; the bytes, or none
// when nginx did not start.
std::string ServeBigFile(test::Nginx& nginx, std::size_t size, const std::string& rate,
                         unsigned seed) {
    test::Nginx::Options throttled;
    throttled.serverDirectives = "    limit_rate " + rate + ";\n";
    if (!nginx.Start(throttled)) {
        return {};
    }
    const std::string bytes = test::RandomBytes(size, seed);
    test::WriteWholeFile(nginx.WebRoot() / "big.dat", bytes);
    return bytes;
}

double SecondsSince1970() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::size_t ContentLengthOf(const std::string& head) {
    const std::string field = "\r\nContent-Length: ";
    const auto at = head.find(field);
    return at == std::string::npos ? 0 : std::stoul(head.substr(at + field.size()));
}

// Every file the application wrote outside the downloads folder that holds `secret`.
std::vector<fs::path> FilesHolding(const std::string& secret, const fs::path& downloads) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(HomeFolder())) {
        if (entry.is_regular_file() && !entry.path().string().starts_with(downloads.string()) &&
            test::ReadWholeFile(entry.path()).find(secret) != std::string::npos) {
            found.push_back(entry.path());
        }
    }
    return found;
}

class EndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(bus_.Ok());
        ASSERT_TRUE(bus_.StartFakeNotifyServer(notifier_, notices_));
    }
    void SetPreferences(const std::vector<std::pair<std::string, Value>>& entries) {
        PreferenceDomain& preferences = Preferences();
        for (const auto& [key, value] : entries) {
            preferences.Set(key, value);
        }
        ASSERT_EQ(preferences.Synchronize(), noErr);
    }
    void StartApplication() {
        ASSERT_TRUE(app_.Start({ZEPHLOW3_BINARY}, test::SandboxRoot() / "zephlow3.out"));
        ASSERT_TRUE(test::WaitUntil([] { return IsApplicationRunning(); }, 60s));
    }
    std::string AddAndStart(const std::vector<std::string>& extra) {
        std::vector<std::string> arguments{"ZeES", "AUrl"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.push_back("Stqu=bool:true");
        const test::Sent sent = Zlsend(arguments);
        EXPECT_EQ(sent.exitCode, 0) << sent.output;
        return sent.output;
    }
    // The quit sequence saves the queue.
    void QuitBySignal() {
        const int status = app_.Stop(SIGTERM, 60s);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    // The notice comes before the file is filed; the status after it.
    static ::testing::AssertionResult WaitUntilFinished(const std::string& uid, std::int64_t size) {
        const auto info = [&] { return Zlsend({"ZeES", "Info", "----=magn:" + uid}).output; };
        const std::string finished = "Finished, " + std::to_string(size) + " bytes";
        if (test::WaitUntil([&] { return info().starts_with(finished); }, 60s)) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << info();
    }
    bool Noticed(const std::string& text) const {
        return test::ReadWholeFile(notices_).find(text) != std::string::npos;
    }

    test::PrivateSessionBus bus_;
    fs::path notices_ = test::SandboxRoot() / "notifications.jsonl";
    test::ChildProcess notifier_;
    test::ChildProcess app_;
    fs::path downloads_ = HomeFolder() / "Downloads";
};

TEST_F(EndToEnd, AScriptedURLIsDownloadedFiledRecordedAndAnnouncedOnce) {
    test::Nginx nginx;
    ASSERT_TRUE(nginx.Start());
    const std::string bytes = test::RandomBytes(900000, 3);
    test::WriteWholeFile(nginx.WebRoot() / "f.dat", bytes);
    const std::string plainURL = nginx.Url("/f.dat");
    const std::string url = WithUserInfo(plainURL, "anna:secret");
    const std::string referer = "Refe=text:" + nginx.Url("/");

    SetPreferences({{"Start On Launch", Value::Boolean(false)}});
    StartApplication();
    const std::string uid = FirstLine(AddAndStart({"----=text:" + url, referer}));
    ASSERT_FALSE(uid.empty());
    // The same URL from the same page again within 200 s adds nothing.
    EXPECT_EQ(AddAndStart({"----=text:" + url, referer}), "");

    const fs::path file = downloads_ / "f.dat";
    ASSERT_TRUE(WaitUntilFinished(uid, 900000));
    EXPECT_TRUE(test::ReadWholeFile(file) == bytes);
    std::string comment;
    ASSERT_EQ(CopyItemComment(file, comment), noErr);
    EXPECT_EQ(comment, plainURL);
    EXPECT_TRUE(test::WaitUntil([&] { return Noticed(R"("summary": "Download Complete")"); }))
        << test::ReadWholeFile(notices_);
    EXPECT_TRUE(Noticed(R"("body": "f.dat, average speed)")) << test::ReadWholeFile(notices_);

    QuitBySignal();
    const Array elements = SavedElements();
    ASSERT_EQ(elements.size(), 1u);
    const auto saved = SavedElement(elements, std::stoll(uid));
    ASSERT_TRUE(saved);
    EXPECT_EQ(IntegerOf(*saved, "status"), RawStatus(ElementStatus::kFinished));
    EXPECT_GE(IntegerOf(*saved, "history position").value_or(0), 1);
    const Value* completeURL = saved->Find("completeURL");
    ASSERT_TRUE(completeURL && completeURL->AsString());
    EXPECT_EQ(*completeURL->AsString(), file.string());
    EXPECT_EQ(test::ReadWholeFile(QueueFile()).find("secret"), std::string::npos);
}

TEST_F(EndToEnd, ADownloadKilledHalfWayResumesFromWhatItSaved) {
    constexpr std::int64_t kSize = 20 << 20;
    test::Nginx nginx;
    const std::string bytes = ServeBigFile(nginx, kSize, "1m", 4);
    ASSERT_FALSE(bytes.empty());

    SetPreferences(
        {{"Start On Launch", Value::Boolean(false)}, {"autosave interval", Value::Int32(1)}});
    StartApplication();
    const std::string uid = FirstLine(AddAndStart({"----=text:" + nginx.Url("/big.dat")}));
    ASSERT_FALSE(uid.empty());

    // Killed once the queue file knows the started download and some ranges are finished.
    const fs::path info = downloads_ / "big.dat.partial" / kBlockStateFileName;
    BlockMap finished;
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            const auto saved = SavedElement(SavedElements(), std::stoll(uid));
            finished = ReadBlockStateFile(info, kSize);
            return saved && saved->Find("file alias") && SumRangeLengths(finished) > 0;
        },
        30s));
    app_.Stop(SIGKILL);
    finished = ReadBlockStateFile(info, kSize);
    ASSERT_GT(SumRangeLengths(finished), 0);
    ASSERT_LT(SumRangeLengths(finished), kSize);

    const double restartedAt = SecondsSince1970();
    StartApplication();
    EXPECT_EQ(Zlsend({"ZeES", "StaQ"}).exitCode, 0);
    const fs::path file = downloads_ / "big.dat";
    ASSERT_TRUE(WaitUntilFinished(uid, kSize));
    EXPECT_TRUE(test::WaitUntil([&] { return Noticed(R"("body": "big.dat, average speed)"); }))
        << test::ReadWholeFile(notices_);
    EXPECT_TRUE(test::ReadWholeFile(file) == bytes);

    // No request after the restart began inside a range finished before the kill.
    const auto starts = StartsOfRequestsSince(nginx.Folder() / "timed.log", restartedAt);
    EXPECT_FALSE(starts.empty());
    for (const std::int64_t start : starts) {
        for (const LongRange& range : finished) {
            EXPECT_FALSE(start >= range.location && start < range.location + range.length) << start;
        }
    }
    QuitBySignal();
}

// A browser's POST hand-off: the form goes out as the request body and the browser's cookies
// reach their own origin; the origin that a redirect leads away from is named to the new one
// without its signed query, and neither the cookie nor the token is written anywhere.
TEST_F(EndToEnd, ABrowserHandOffArrivesWholeAndItsSecretsStayWithTheirOrigin) {
    const std::string bytes = test::RandomBytes(5000, 5);
    net::test::ScriptedServer other([&](net::test::ScriptedConnection& connection, int) {
        const std::string head = connection.ReadHead();
        connection.ReadBytes(ContentLengthOf(head));
        connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + bytes);
    });
    std::mutex mutex;
    std::string formBody;
    net::test::ScriptedServer site([&](net::test::ScriptedConnection& connection, int) {
        const std::string head = connection.ReadHead();
        std::string body = connection.ReadBytes(ContentLengthOf(head));
        {
            std::lock_guard lock(mutex);
            formBody = std::move(body);
        }
        connection.Send("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" +
                        std::to_string(other.Port()) + "/f.dat\r\nContent-Length: 0\r\n\r\n");
    });
    const std::string origin = "http://127.0.0.1:" + std::to_string(site.Port()) + "/";

    SetPreferences({{"Start On Launch", Value::Boolean(false)}});
    StartApplication();
    const std::string uid = FirstLine(
        AddAndStart({"----=text:" + origin + "get?token=TOKENSECRET", "Co_k=text:sid=COOKIESECRET",
                     "Data=text:user=ann&pin=FORMSECRET", "Refe=text:" + origin + "form.html"}));
    ASSERT_FALSE(uid.empty());
    ASSERT_TRUE(WaitUntilFinished(uid, 5000));
    EXPECT_TRUE(test::ReadWholeFile(downloads_ / "f.dat") == bytes);

    const auto asked = site.Heads();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].starts_with("POST /get?token=TOKENSECRET HTTP/1.1\r\n")) << asked[0];
    EXPECT_NE(asked[0].find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"),
              std::string::npos);
    EXPECT_NE(asked[0].find("\r\nCookie: sid=COOKIESECRET;\r\n"), std::string::npos) << asked[0];
    EXPECT_NE(asked[0].find("\r\nReferer: " + origin + "form.html\r\n"), std::string::npos);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(formBody, "user=ann&pin=FORMSECRET");
    }
    const auto followed = other.Heads();
    ASSERT_FALSE(followed.empty());
    for (const std::string& head : followed) {
        EXPECT_EQ(head.find("Cookie"), std::string::npos) << head;
        EXPECT_EQ(head.find("TOKENSECRET"), std::string::npos) << head;
        EXPECT_NE(head.find("\r\nReferer: " + origin + "\r\n"), std::string::npos) << head;
    }

    QuitBySignal();
    // The download's own URL is logged as it was given; the queue now keeps only the URL the
    // redirect led to, and the origin it came from.
    EXPECT_EQ(FilesHolding("COOKIESECRET", downloads_), std::vector<fs::path>{});
    const std::string queue = test::ReadWholeFile(QueueFile());
    EXPECT_EQ(queue.find("TOKENSECRET"), std::string::npos);
    EXPECT_NE(queue.find("<string>" + origin + "</string>"), std::string::npos);
}

TEST_F(EndToEnd, ADownloadAddedJustBeforeACrashIsStillQueuedAfterIt) {
    SetPreferences({{"Start On Launch", Value::Boolean(false)}});
    StartApplication();
    const test::Sent added =
        Zlsend({"ZeES", "AUrl", "----=text:http://127.0.0.1:9/file.iso", "Stqu=bool:false"});
    ASSERT_EQ(added.exitCode, 0) << added.output;
    const std::string uid = FirstLine(added.output);
    // Long before the first autosave, the queue file holds it.
    EXPECT_TRUE(test::WaitUntil(
        [&] { return SavedElement(SavedElements(), std::stoll(uid)).has_value(); }, 5s));
    app_.Stop(SIGKILL);

    StartApplication();
    EXPECT_EQ(Zlsend({"ZeES", "Info", "----=magn:" + uid}).output,
              "queued(1), 0 bytes of 0 transferred\n");
    QuitBySignal();
}

// SIGTERM while a scripted question waits for its answer: the question is answered with Cancel
// (nothing cleared, the script gets its reply) and the application quits in order.
TEST_F(EndToEnd, SigtermQuitsWhileAScriptedQuestionWaits) {
    SetPreferences({{"Start On Launch", Value::Boolean(false)}});
    StartApplication();
    const test::Sent added =
        Zlsend({"ZeES", "AUrl", "----=text:http://127.0.0.1:9/kept.iso", "Stqu=bool:false"});
    ASSERT_EQ(added.exitCode, 0) << added.output;
    const std::string uid = FirstLine(added.output);

    test::ChildProcess question;  // Clear Queue asks first
    ASSERT_TRUE(question.Start({ZLSEND_BINARY, "ZeES", "AClr"}, test::SandboxRoot() / "aclr.out"));
    int answeredWhileAsking = 0;
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            answeredWhileAsking += Zlsend({"ZeES", "QCnt"}).exitCode == 0 && question.Running();
            return answeredWhileAsking >= 3;
        },
        30s))
        << answeredWhileAsking << test::ReadWholeFile(test::SandboxRoot() / "aclr.out");
    QuitBySignal();
    int status = 0;
    ASSERT_TRUE(question.WaitForExit(30s, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(test::ReadWholeFile(test::SandboxRoot() / "aclr.out"), "-1\n");
    EXPECT_TRUE(SavedElement(SavedElements(), std::stoll(uid)).has_value());
}

TEST_F(EndToEnd, ADownloadKilledFiveTimesFinishesWholeAndIsFetchedAboutOnce) {
    constexpr std::int64_t kSize = 16 << 20;
    test::Nginx nginx;
    const std::string bytes = ServeBigFile(nginx, kSize, "400k", 5);
    ASSERT_FALSE(bytes.empty());

    SetPreferences({{"Start On Launch", Value::Boolean(false)}});
    StartApplication();
    const std::string uid = FirstLine(AddAndStart({"----=text:" + nginx.Url("/big.dat")}));
    ASSERT_FALSE(uid.empty());

    // Each kill comes once the queue file knows the running download and its block state has
    // grown since the last kill, so every run leaves something behind to resume from.
    const fs::path info = downloads_ / "big.dat.partial" / kBlockStateFileName;
    std::int64_t finished = 0;
    for (int kill = 1; kill <= 5; ++kill) {
        SCOPED_TRACE(kill);
        ASSERT_TRUE(test::WaitUntil(
            [&] {
                const std::int64_t now = SumRangeLengths(ReadBlockStateFile(info, kSize));
                if (now <= finished) {
                    return false;
                }
                const auto saved = SavedElement(SavedElements(), std::stoll(uid));
                if (!saved || !saved->Find("file alias")) {
                    return false;
                }
                finished = now;
                return true;
            },
            30s));
        ASSERT_LT(finished, kSize);
        app_.Stop(SIGKILL);
        ASSERT_TRUE(SavedElement(SavedElements(), std::stoll(uid)));

        StartApplication();
        EXPECT_EQ(Zlsend({"ZeES", "StaQ"}).exitCode, 0);
    }
    ASSERT_TRUE(WaitUntilFinished(uid, kSize));
    EXPECT_TRUE(test::ReadWholeFile(downloads_ / "big.dat") == bytes);
    EXPECT_FALSE(HasPartialFolder(downloads_));
    // Each kill loses what arrived since the last save, which depends on how busy the machine
    // is; a download that started again from zero would fetch far more.
    const fs::path log = nginx.Folder() / "access.log";
    EXPECT_LE(BytesSent(log), kSize + kSize / 2) << test::ReadWholeFile(log);
    QuitBySignal();
    EXPECT_EQ(SavedElements().size(), 1u);
}

}  // namespace
}  // namespace zl
