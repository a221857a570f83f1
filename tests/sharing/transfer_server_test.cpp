/*
 * Tests the transfer server, from parsing functions called directly up to whole exchanges over
 * loopback. The server tests share a fixture that starts a real server on a sandbox folder and
 * feeds it accounts and one shared file from a table that a test can change between requests. A
 * hand-made request takes two connections: the first fetches a challenge, the second answers it
 * with that nonce. An upload is announced by a status query and then posted under the same UUID.
 * The server may finish after its client has, so tests wait on the transfer counts before they
 * look at files.
 */
#include "sharing/transfer_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <random>

#include "core/base64.h"
#include "platform/net/socket.h"
#include "platform/prefs/preferences.h"
#include "sharing/incoming_account_usage.h"
#include "sharing/received_file_store.h"
#include "sharing/transfer_connection.h"
#include "sharing/transfer_limiter.h"
#include "sharing/transfer_protocol.h"
#include "tests/support/child_process.h"
#include "tests/support/crowding_peer.h"
#include "tests/support/files.h"
#include "tests/support/loopback_exchange.h"
#include "tests/support/sandbox.h"
#include "tests/support/wait_until.h"

namespace zl {
namespace {

namespace fs = std::filesystem;
using net::UniqueFd;
using namespace std::chrono_literals;

// The access key that FindSharedItem looks for in the account's dlAccess; alice has it until a
// test clears her list.
constexpr std::uint32_t kMovies = 0x100000;
// The requests below spell this UID out as "/7?dig", and "/8?dig" stands for an unknown item, so a
// change here has to be made there too.
constexpr std::uint32_t kSharedUID = 7;

// ---- the protocol's parsing and replies

TEST(TransferProtocolTest, RoutesByMethodAndLastComponent) {
    struct Case {
        const char* method;
        const char* target;
        TransferRoute route;
        const char* component;
    };
    // Method and route name match in either case, and leading path parts such as "/x" are skipped,
    // yet the component comes back as it was spelled. PUT is invalid but still reports its
    // component.
    const Case cases[] = {
        {"GET", "/uploadStatus?ABC", TransferRoute::kUploadStatus, "uploadStatus"},
        {"get", "/x/UPLOADSTATUS?ABC", TransferRoute::kUploadStatus, "UPLOADSTATUS"},
        {"GET", "/receivedFile?ABC", TransferRoute::kReceivedFile, "receivedFile"},
        {"GET", "/42?dig", TransferRoute::kSharedItem, "42"},
        {"POST", "/5A0C-UUID", TransferRoute::kUploadData, "5A0C-UUID"},
        {"PUT", "/42", TransferRoute::kInvalid, "42"},
    };
    for (const Case& c : cases) {
        const RoutedRequest routed = RouteTransferRequest(c.method, c.target);
        EXPECT_EQ(routed.route, c.route) << c.target;
        EXPECT_EQ(routed.lastComponent, c.component) << c.target;
    }
    EXPECT_EQ(RouteTransferRequest("GET", "/uploadStatus?ABC").query, "ABC");
    EXPECT_EQ(SharedItemUID("42"), 42u);
    // 0 means "no such item": text that is no number and a number of 32 digits both give it, so an
    // overflow cannot land on some other item's UID.
    EXPECT_EQ(SharedItemUID("x"), 0u);
    EXPECT_EQ(SharedItemUID(std::string(32, '1')), 0u);
}

TEST(TransferProtocolTest, RangesAndFileReplyHeads) {
    // Only the form "bytes=N-" moves the start. A suffix range, a negative start, another unit and
    // 60 digits that overflow all fall back to 0, which sends the file from its beginning.
    const std::pair<std::optional<std::string>, std::int64_t> ranges[] = {
        {std::nullopt, 0},     {"bytes=100-", 100}, {"bytes=-5", 0},
        {"bytes=-100-200", 0}, {"items=3-", 0},     {"bytes=" + std::string(60, '9'), 0},
    };
    for (const auto& [range, start] : ranges) {
        EXPECT_EQ(RangeStart(range), start) << range.value_or("none");
    }
    // Of 1000 bytes, those from 100 on are left: 1000 - 100 = 900 to send, the last at index 999.
    // The quote in the name is escaped, as it would otherwise end the filename parameter early.
    const FileReplyHead partial = MakeFileReplyHead(1000, 100, "a\"b.bin");
    EXPECT_EQ(partial.text,
              "HTTP/1.1 206 OK\r\nContent-Length: 900\r\nContent-Range: bytes 100-999/1000\r\n"
              "Connection: close\r\nServer: Zephlow 3 v3011\r\n"
              "Content-Disposition: attachment; filename=\"a\\\"b.bin\"\r\n\r\n");
    EXPECT_EQ(partial.start, 100);
    // A start equal to the size leaves nothing to send, so the reply turns into a plain 200 with
    // the whole file and the start goes back to 0.
    const FileReplyHead whole = MakeFileReplyHead(1000, 1000, "a");
    EXPECT_TRUE(whole.text.starts_with("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n"));
    EXPECT_EQ(whole.start, 0);
    // The unit may be left out, as the uploads below do. Unreadable text gives nullopt and not 0,
    // since 0 is a valid place to start.
    EXPECT_EQ(ContentRangeStart("bytes 4096-"), 4096);
    EXPECT_EQ(ContentRangeStart("512-"), 512);
    EXPECT_EQ(ContentRangeStart("x"), std::nullopt);
}

TEST(TransferProtocolTest, FixedReplies) {
    // The known status has a space after the colon and the new one has none. Tests further down
    // tell the two answers apart by that space.
    EXPECT_EQ(FormatKnownUploadStatus(10, 30),
              "HTTP/1.1 200 OK\r\nX-Content-Range: 0-10/30\r\nServer: Zephlow v3011\r\n\r\n");
    EXPECT_EQ(FormatNewUploadStatus(30),
              "HTTP/1.1 200 OK\r\nX-Content-Range:0-0/30\r\nServer: Zephlow v3011\r\n\r\n");
    EXPECT_EQ(
        FormatChallenge("N", true),
        "HTTP/1.1 401 Unauthorised\r\nWWW-Authenticate: Digest realm=\"fnln_skozs\", "
        "nonce=\"N\", stale=\"true\"\r\n\r\n<html><body><h1>401 Unauthorised</h1></body></html>");
    // 2048 bytes in 0.5 seconds are 4096 a second, shown as 4.0k/s. A duration of 0 has to give
    // 0.0k/s instead of a division by zero.
    EXPECT_EQ(FormatFileReceivedNotice("a.zip", "ann", "10.0.0.2", 2048, 0.5),
              "a.zip received from ann@10.0.0.2, 2048 bytes at 4.0k/s");
    EXPECT_EQ(FormatFileReceivedNotice("a.zip", "ann", "10.0.0.2", 2048, 0),
              "a.zip received from ann@10.0.0.2, 2048 bytes at 0.0k/s");
    EXPECT_TRUE(ErrorReplyText(421).starts_with("HTTP/1.1 421 Server Busy\r\n"));
    // 418 has no reply of its own and falls back to the 500 text.
    EXPECT_TRUE(ErrorReplyText(418).starts_with("HTTP/1.1 500 internal error\r\n\r\nn<html>"));
}

TEST(TransferProtocolTest, AnnouncedUploads) {
    net::HttpHeaderFields headers;
    headers.Set("X-Zl-Filename", "report.pdf");
    headers.Set("X-Zl-Filesize", "1000");
    headers.Set("X-Zl-Resource-Filesize", "24");
    headers.Set("X-Zl-Mode", "420");
    headers.Set("X-Zl-Modification-Date", "12.50");
    const auto upload = ReadAnnouncedUpload(headers);
    ASSERT_TRUE(upload);
    // The two sizes are kept apart and add up to 1000 + 24 = 1024.
    EXPECT_EQ(upload->fileSize + upload->resourceSize, 1024);
    EXPECT_EQ(FindInteger(upload->attributes, "mode"), 420);
    EXPECT_EQ(FindReal(upload->attributes, "modified"), 12.5);
    // An attribute whose header was not sent is left out, not stored with an empty value.
    EXPECT_FALSE(upload->attributes.contains("type"));
    // A negative size and a missing one both refuse the announcement as a whole.
    headers.Set("X-Zl-Filesize", "-5");
    EXPECT_FALSE(ReadAnnouncedUpload(headers));
    headers.Remove("X-Zl-Filesize");
    EXPECT_FALSE(ReadAnnouncedUpload(headers));

    const std::string huge(30, '9');
    // INT64_MAX is the largest size taken; one more is refused, not clipped. Text without digits
    // reads as 0, while a number out of range in either direction gives nullopt, so "too large"
    // and "empty" stay distinct.
    const std::pair<std::string, std::optional<std::int64_t>> sizes[] = {
        {"1000", 1000},
        {" +7", 7},
        {"x", 0},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt},
        {huge, std::nullopt},
        {"-" + huge, std::nullopt},
    };
    // With the resource size at 0 the file size alone decides each row; the 24 from above would
    // push INT64_MAX past the range of the sum.
    headers.Set("X-Zl-Resource-Filesize", "0");
    for (const auto& [text, size] : sizes) {
        headers.Set("X-Zl-Filesize", text);
        const auto read = ReadAnnouncedUpload(headers);
        // A refused announcement is mapped to nullopt, so one comparison covers both the accepted
        // and the refused rows.
        EXPECT_EQ(read ? std::optional(read->fileSize) : std::nullopt, size) << text;
    }
    // The resource size is held to the same range, even when the file size is fine.
    headers.Set("X-Zl-Filesize", "1");
    headers.Set("X-Zl-Resource-Filesize", huge);
    EXPECT_FALSE(ReadAnnouncedUpload(headers));
}

TEST(TransferProtocolTest, DigestFieldsAreReadAsParametersNotSubstrings) {
    // The user name "curious" contains the letters "uri" ahead of the real uri field. A search for
    // the bare name would stop inside it and return the wrong value.
    const auto answer = ParseDigestAnswer(
        "Digest username=\"curious\", realm=\"fnln_skozs\", nonce=\"n1\", uri=\"/7?dig\", "
        "response=\"abc\"");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->username, "curious");
    EXPECT_EQ(answer->uri, "/7?dig");
    // Another scheme is refused, and so is a Digest answer that lacks uri and response.
    EXPECT_FALSE(ParseDigestAnswer("Basic YWxpY2U6c2VjcmV0"));
    EXPECT_FALSE(ParseDigestAnswer("Digest username=\"a\", realm=\"r\", nonce=\"n\""));
}

TEST(NonceIssuerTest, NoncesAreFreshOnceAndOnlyWhenIssuedHere) {
    NonceIssuer issuer;
    // Times are passed in, so ages of 45 seconds and more are tested without waiting.
    const auto now = NonceIssuer::Clock::now();
    using Verdict = NonceIssuer::Verdict;

    const std::string nonce = issuer.Issue(now);
    // A nonce is good up to and including 45 seconds. Judge only looks: after two calls the nonce
    // can still be taken, whereas Take uses it up and a second Take finds it stale.
    EXPECT_EQ(issuer.Judge(nonce, now + 45s), Verdict::kFresh);
    EXPECT_EQ(issuer.Judge(nonce, now + 46s), Verdict::kStale);
    EXPECT_EQ(issuer.Take(nonce, now + 1s), Verdict::kFresh);
    EXPECT_EQ(issuer.Take(nonce, now + 2s), Verdict::kStale) << "replayed";

    // A nonce dated after the present is invalid rather than stale, since the issuer cannot have
    // given it out yet.
    const std::string future = issuer.Issue(now + 10s);
    EXPECT_EQ(issuer.Take(future, now), Verdict::kInvalid);

    std::string forged = DecodeBase64(issuer.Issue(now));
    // Swapping between '1' and '2' makes sure that the last byte really changes. Encoded again it
    // is still well-formed base64, so the refusal has to come from the nonce's content.
    forged.back() = forged.back() == '1' ? '2' : '1';
    EXPECT_EQ(issuer.Take(EncodeBase64(forged), now), Verdict::kInvalid);
    // Each issuer has its own key, so a nonce from a second one does not pass here, however fresh.
    EXPECT_EQ(issuer.Take(NonceIssuer().Issue(now), now), Verdict::kInvalid) << "another key";
    EXPECT_EQ(issuer.Take("not base64 at all", now), Verdict::kInvalid);
}

TEST(ServerBandwidthLimiterTest, GrantsAThirdOfTheTickAndWaitsWhenEmpty) {
    ServerBandwidthLimiter limiter(1000, {}, false);
    limiter.Tick();
    const auto soon = std::chrono::steady_clock::now() + 1s;
    // The figures fit a tick of 200: a third is 66 and leaves 134, a third of that is 44 and
    // leaves 90. The last grant could be 30 but only 10 are asked for, so 10 are given.
    EXPECT_EQ(limiter.Grant(1000, soon), 66);
    EXPECT_EQ(limiter.Grant(1000, soon), 44);
    EXPECT_EQ(limiter.Grant(10, soon), 10);

    // A limit of 0 must not be read as "no limit". The deadline is the present moment, so the call
    // gives up at once with 0, which means that nothing was granted in time.
    limiter.SetLimit(0);
    limiter.Tick();
    EXPECT_EQ(limiter.Grant(1000, std::chrono::steady_clock::now()), 0) << "nothing, not all";
    limiter.Stop();
    // After Stop the answer is nullopt, so a caller can tell "give up" from the 0 that means
    // "nothing yet".
    EXPECT_EQ(limiter.Grant(1000, soon), std::nullopt);
}

// ---- the server on loopback

class TableInputs : public TransferServerInputs {
  public:
    TransferServerSettings Settings() override {
        const std::lock_guard lock(mutex_);
        return settings;
    }
    // Returns a copy of the row, so a test's change to an account counts from the next lookup on,
    // even in the middle of an upload.
    std::optional<TransferAccount> FindAccount(std::string_view name) override {
        const std::lock_guard lock(mutex_);
        const auto found = accounts.find(std::string(name));
        return found == accounts.end() ? std::nullopt : std::optional(found->second);
    }
    std::variant<ServedFile, int> FindSharedItem(std::uint32_t uid,
                                                 const SessionAccount& account) override {
        // The unknown item is ruled out before access is checked, so it gives 404 whatever the
        // account may download; 403 is left for an item that exists.
        if (uid != kSharedUID) {
            return 404;
        }
        if (std::find(account.dlAccess.begin(), account.dlAccess.end(), kMovies) ==
            account.dlAccess.end()) {
            return 403;
        }
        return ServedFile{sharedFile, "movie.bin", sharedProof};
    }
    std::vector<ReceivedFileRow> ReceivedFiles() override { return {}; }
    std::optional<std::int64_t> ReceivedWholeSize(std::string_view user,
                                                  std::string_view uuid) override {
        const std::lock_guard lock(mutex_);
        // The user is part of the key, so a UUID recorded for bob is not found when alice asks for
        // it.
        const auto found = receivedWhole.find(std::string(user) + "/" + std::string(uuid));
        return found == receivedWhole.end() ? std::nullopt : std::optional(found->second);
    }
    void PostLogMessage(std::string line) override {
        const std::lock_guard lock(mutex_);
        log.push_back(std::move(line));
    }
    // Takes the same lock as PostLogMessage, so it can be polled while the server is still adding
    // lines. It matches any part of a line, which lets tests leave out the changing figures at the
    // end.
    bool Logged(std::string_view part) {
        const std::lock_guard lock(mutex_);
        return std::any_of(log.begin(), log.end(),
                           [&](const std::string& line) { return line.find(part) != line.npos; });
    }

    std::mutex mutex_;
    TransferServerSettings settings;
    std::map<std::string, TransferAccount> accounts;
    std::map<std::string, std::int64_t> receivedWhole;  // "user/uuid" -> size
    fs::path sharedFile;
    // Left empty, the file is served without being compared with an earlier state;
    // OnlyTheProvedFileIsServed sets it.
    std::optional<FinishedFileProof> sharedProof;
    std::vector<std::string> log;
};

using test::ReadAnswer;

UniqueFd Connect(std::uint16_t port) {
    return test::ConnectLoopback(port);
}

std::string Exchange(std::uint16_t port, std::string_view request) {
    return test::ExchangeOnce(port, request);
}

// Cuts out the text between the quotes; 7 is the length of nonce=" with its quote. The reply has
// to be a challenge that carries this field, as a missing one is not noticed here.
std::string NonceOf(const std::string& challenge) {
    const std::size_t start = challenge.find("nonce=\"") + 7;
    return challenge.substr(start, challenge.find('"', start) - start);
}

// Gives each test an emptied folder, the account alice, a shared file and a running server, and
// offers helpers from a single signed request up to a full curl run. Tests that need other options
// stop the server and call StartServer again.
class TransferServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = test::SandboxRoot() / "transfer";
        // Clears what an earlier test or an aborted run left, since partial uploads found on disk
        // would count against the quota.
        fs::remove_all(root_);
        fs::create_directories(root_ / "incoming");
        // This is global state and outlives a test, so it is dropped before the preference points
        // to this sandbox, and again in TearDown.
        gIncomingFolderAlias.reset();
        Preferences().Set("last upload folder path", Value::String((root_ / "incoming").string()));
        inputs_ = std::make_shared<TableInputs>();
        // The -1 at the end means no quota; tests that check the quota set their own.
        inputs_->accounts["alice"] = {{"alice", "secret", {kMovies}, {kMovies}, true}, -1};
        // 3145745 bytes: large enough to need many writes, and the odd 17 make the last piece a
        // short one.
        shared_ = test::RandomBytes(3 * 1024 * 1024 + 17);
        inputs_->sharedFile = root_ / "movie.bin";
        test::WriteWholeFile(inputs_->sharedFile, shared_);
        StartServer({});
    }
    // Overrides port, loopbackOnly and idleTimeout, so values passed for these are lost. A running
    // server has to be stopped first. The ASSERT leaves only this helper: a test that restarts the
    // server goes on after a failure, with the old port_.
    void StartServer(TransferServerOptions options) {
        // Port 0 lets the system pick a free port, so parallel runs do not collide; the real
        // number is read back below and changes with each start.
        options.port = 0;
        options.loopbackOnly = true;
        options.idleTimeout = 5s;
        ASSERT_EQ(StartTransferServer(options, inputs_), std::nullopt);
        port_ = *TransferServerPort();
    }
    void TearDown() override {
        // Stopping comes before the wait, so that no new connection joins while the open ones get
        // up to 10 seconds to end.
        StopTransferServer();
        EXPECT_TRUE(EndTransferConnections(10s));
        Preferences().Set("last upload folder path", Value());
        gIncomingFolderAlias.reset();
    }

    // Builds the header line for alice, with its line end, ready to be put among other headers.
    // Method and URI go into the digest and must equal those of the request line. The response
    // comes from the server's own ExpectedDigestResponse, so a mistake in that formula would not
    // show here; the curl tests, with a client of their own, cover it.
    std::string Authorization(const std::string& method, const std::string& uri,
                              const std::string& nonce, const std::string& password = "secret") {
        DigestAnswer answer{"alice", kTransferRealm, nonce, uri, ""};
        answer.response = ExpectedDigestResponse(answer, method, password);
        return "Authorization: Digest username=\"alice\", realm=\"" + answer.realm +
               "\", nonce=\"" + nonce + "\", uri=\"" + uri + "\", response=\"" + answer.response +
               "\"\r\n";
    }

    // The request with a fresh nonce: the first answer is the challenge.
    std::string Authorized(const std::string& method, const std::string& uri,
                           const std::string& headers = {}, const std::string& body = {}) {
        // The first request carries neither the caller's headers nor the body, as only the nonce
        // is wanted from it. The nonce is then spent by the second request, so each call fetches a
        // new one.
        const std::string challenge =
            Exchange(port_, method + " " + uri + " HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_TRUE(challenge.starts_with("HTTP/1.1 401 Unauthorised\r\n")) << challenge;
        return Exchange(port_, method + " " + uri + " HTTP/1.1\r\nHost: x\r\n" +
                                   Authorization(method, uri, NonceOf(challenge)) + headers +
                                   "\r\n" + body);
    }

    // Announces a new upload of `size` bytes; its POST target.
    std::string Announce(const std::string& name, std::size_t size) {
        const std::string uuid = TransferUUID::Make().ToString();
        const std::string status = AskToAnnounce(uuid, name, size);
        // The form without a space is the answer to a new upload; one that is already known would
        // have "X-Content-Range: 0-".
        EXPECT_NE(status.find("X-Content-Range:0-0/"), std::string::npos) << status;
        return "/" + uuid;
    }
    // Returns the whole reply unchecked, so tests can also use it for announcements that should be
    // refused.
    std::string AskToAnnounce(const std::string& uuid, const std::string& name, std::size_t size) {
        return Authorized("GET", "/uploadStatus?" + uuid,
                          "X-Zl-Filename: " + name + "\r\nX-Zl-Filesize: " + std::to_string(size) +
                              "\r\nX-Zl-Resource-Filesize: 0\r\n");
    }

    // A POST of `body` from `start` on a connection of its own, left open.
    UniqueFd StartPost(const std::string& target, std::int64_t start, std::string_view body) {
        // The nonce comes from a connection of its own and is valid on another one, which leaves
        // the upload's connection with nothing but the signed request.
        const std::string nonce = NonceOf(Exchange(port_, "POST " + target + " HTTP/1.1\r\n\r\n"));
        UniqueFd upload = Connect(port_);
        const std::string request =
            "POST " + target + " HTTP/1.1\r\nContent-Range: " + std::to_string(start) + "-\r\n" +
            Authorization("POST", target, nonce) + "\r\n" + std::string(body);
        EXPECT_EQ(::send(upload.Get(), request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
        // The caller owns the connection and has to keep the result: once it is destroyed the
        // socket closes, and the server sees the upload cut off.
        return upload;
    }

    // Uploads are stored in a folder per account, finished files under their name and unfinished
    // ones in "<uuid>.partial".
    fs::path Incoming() const { return root_ / "incoming" / "alice"; }

    std::string Curl(std::vector<std::string> arguments) {
        const fs::path output = root_ / "curl.out";
        // curl does the digest handshake by itself. The empty "Expect:" header keeps it from
        // asking for a 100 Continue before it sends a body.
        std::vector<std::string> argv = {"curl",         "-sS", "--digest", "-u",
                                         "alice:secret", "-H",  "Expect:"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        test::ChildProcess curl;
        // Starts at -1, so a curl that never ran or did not end in time also fails the status
        // check.
        int status = -1;
        EXPECT_TRUE(curl.Start(argv, output));
        EXPECT_TRUE(curl.WaitForExit(30s, &status));
        EXPECT_EQ(status, 0) << test::ReadWholeFile(output);
        return test::ReadWholeFile(output);
    }

    std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }

    fs::path root_;
    std::shared_ptr<TableInputs> inputs_;
    std::string shared_;
    std::uint16_t port_ = 0;
};

TEST_F(TransferServerTest, CurlFetchesASharedItemWithARange) {
    const fs::path out = root_ / "fetched";
    Curl({"-r", "1000-", "-o", out.string(), Base() + "/7?dig"});
    // EXPECT_TRUE on the comparison, not EXPECT_EQ, keeps a failure from printing megabytes of
    // random bytes.
    EXPECT_TRUE(test::ReadWholeFile(out) == shared_.substr(1000));
    // curl can be done before the server has closed its books, so the log is read only after no
    // send is counted any more.
    EXPECT_TRUE(test::WaitUntil([] { return SendingFileCount() == 0; }));
    EXPECT_TRUE(inputs_->Logged("Transfer of movie.bin to user alice@127.0.0.1 finished, "));

    const std::string refused = Authorized("GET", "/8?dig");
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 404 File Not Found\r\n")) << refused;
    // The item is the same as before and only the right to it is gone, so the answer changes from
    // a file to 403 and not to 404.
    inputs_->accounts["alice"].account.dlAccess.clear();
    EXPECT_TRUE(Authorized("GET", "/7?dig").starts_with("HTTP/1.1 403 Forbidden\r\n"));
}

TEST_F(TransferServerTest, CurlUploadsAFileWithTheUploadHeaders) {
    const std::string file = test::RandomBytes(200000, 7);
    const fs::path source = root_ / "upload.bin";
    test::WriteWholeFile(source, file);
    const std::string uuid = TransferUUID::Make().ToString();
    // "-i" puts the reply's headers into the output, and the answer to a status query is in a
    // header.
    const std::string status = Curl({"-i", "-H", "X-Zl-Filename: report.pdf", "-H",
                                     "X-Zl-Filesize: 200000", "-H", "X-Zl-Resource-Filesize: 0",
                                     "-H", "X-Zl-Mode: 420", Base() + "/uploadStatus?" + uuid});
    EXPECT_NE(status.find("X-Content-Range:0-0/200000\r\n"), std::string::npos) << status;
    // "--data-binary" sends the file byte for byte, where plain "-d" would strip line breaks.
    Curl({"-H", "Content-Range: 0-", "--data-binary", "@" + source.string(), Base() + "/" + uuid});
    EXPECT_TRUE(test::WaitUntil([] { return ReceivingFileCount() == 0; }));
    EXPECT_TRUE(test::ReadWholeFile(root_ / "incoming" / "alice" / "report.pdf") == file);
}

TEST_F(TransferServerTest, AResumedUploadAfterACutArrivesByteEqual) {
    const std::string file = test::RandomBytes(1024 * 1024 + 3, 11);
    const std::string uuid = TransferUUID::Make().ToString();
    const std::string status =
        Authorized("GET", "/uploadStatus?" + uuid,
                   "X-Zl-Filename: cut.bin\r\nX-Zl-Filesize: " + std::to_string(file.size()) +
                       "\r\nX-Zl-Resource-Filesize: 0\r\n");
    ASSERT_NE(status.find("X-Content-Range:0-0/"), std::string::npos) << status;

    std::mt19937 random(std::random_device{}());
    // Between 1 and size - 1, so something has arrived and something is missing wherever the cut
    // falls.
    const std::size_t cut = std::uniform_int_distribution<std::size_t>(1, file.size() - 1)(random);
    Authorized("POST", "/" + uuid, "Content-Range: 0-\r\n", file.substr(0, cut));
    ASSERT_TRUE(test::WaitUntil([] { return ReceivingFileCount() == 0; }));

    // Asked without the upload headers: the server has to know name and size from the first
    // announcement.
    const std::string known = Authorized("GET", "/uploadStatus?" + uuid);
    const std::size_t held = known.find("X-Content-Range: 0-");
    ASSERT_NE(held, std::string::npos) << known;
    // 19 is the length of "X-Content-Range: 0-", and stoll stops at the slash: "0-700/1048579"
    // gives 700.
    const std::int64_t offset = std::stoll(known.substr(held + 19));
    // The server may hold less than was sent, so the resume goes by its answer and not by the cut.
    ASSERT_LE(offset, static_cast<std::int64_t>(cut));
    // Starting at offset + 1 would leave one byte that nobody ever sent. The refusal must not harm
    // what is held, as the resume below still starts at offset.
    EXPECT_TRUE(Authorized("POST", "/" + uuid,
                           "Content-Range: " + std::to_string(offset + 1) + "-\r\n", "x")
                    .starts_with("HTTP/1.1 400"))
        << "a start beyond what is held leaves no hole";
    ASSERT_TRUE(test::WaitUntil([] { return ReceivingFileCount() == 0; }));
    Authorized("POST", "/" + uuid, "Content-Range: " + std::to_string(offset) + "-\r\n",
               file.substr(static_cast<std::size_t>(offset)));
    ASSERT_TRUE(test::WaitUntil([] { return ReceivingFileCount() == 0; }));
    EXPECT_TRUE(test::ReadWholeFile(root_ / "incoming" / "alice" / "cut.bin") == file);
    EXPECT_TRUE(inputs_->Logged("Transfer of cut.bin from user alice@127.0.0.1 aborted, "));
}

// A sender that did not learn that its upload arrived asks again under the same UUID: the
// answer says that everything is held, so nothing is stored twice.
TEST_F(TransferServerTest, AnUploadReceivedWholeIsAnsweredAsHeldWhole) {
    struct Case {
        const char* name;
        const char* sender;  // who sent the file received whole
        std::optional<std::int64_t> announced;
        const char* answer;
    };
    // In each row a file of 500 bytes is recorded as received from the sender, and alice then
    // asks. Only her own UUID with the same size, or with no size given, counts as held; 600 bytes
    // or bob's record lead to a new upload.
    const Case cases[] = {
        {"the same file", "alice", 500, "X-Content-Range: 0-500/500\r\n"},
        {"asked without the upload headers", "alice", std::nullopt,
         "X-Content-Range: 0-500/500\r\n"},
        {"another size is another file", "alice", 600, "X-Content-Range:0-0/600\r\n"},
        {"another account's upload", "bob", 500, "X-Content-Range:0-0/500\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string uuid = TransferUUID::Make().ToString();
        inputs_->receivedWhole[std::string(c.sender) + "/" + uuid] = 500;
        const std::string answer =
            c.announced ? AskToAnnounce(uuid, "u3.bin", static_cast<std::size_t>(*c.announced))
                        : Authorized("GET", "/uploadStatus?" + uuid);
        EXPECT_NE(answer.find(c.answer), std::string::npos) << answer;
        // A partial may exist only where the answer offers a new upload. ":0-0/" finds just that
        // form, because the held one has a space after the colon.
        EXPECT_EQ(fs::exists(Incoming() / (uuid + ".partial")),
                  std::string_view(c.answer).find(":0-0/") != std::string_view::npos);
    }
}

TEST_F(TransferServerTest, ACancelledReceiveEndsWithTheAbortMarkerAndKeepsWhatArrived) {
    // Only 1000 of the announced 100000 bytes are sent and the connection stays open, so the
    // receive is still waiting for data when it is cancelled.
    const std::string uuid = TransferUUID::Make().ToString();
    Authorized("GET", "/uploadStatus?" + uuid,
               "X-Zl-Filename: held.bin\r\nX-Zl-Filesize: 100000\r\nX-Zl-Resource-Filesize: 0\r\n");
    const std::string target = "/" + uuid;
    const std::string nonce = NonceOf(Exchange(port_, "POST " + target + " HTTP/1.1\r\n\r\n"));
    const UniqueFd upload = Connect(port_);
    const std::string request = "POST " + target + " HTTP/1.1\r\nContent-Range: 0-\r\n" +
                                Authorization("POST", target, nonce) + "\r\n" +
                                std::string(1000, 'a');
    ::send(upload.Get(), request.data(), request.size(), MSG_NOSIGNAL);
    // The accepting reply is read off first, so that what follows on the connection is the abort
    // marker alone.
    EXPECT_EQ(ReadAnswer(upload.Get(), "\r\n\r\n"), kUploadAcceptedReply);
    ASSERT_TRUE(test::WaitUntil([] { return ReceivingFileCount() == 1; }));

    // The result is the number of receives that were told to end.
    EXPECT_EQ(CancelReceivingTransfers(), 1);
    EXPECT_EQ(ReadAnswer(upload.Get()), kAbortMarker);
    ASSERT_TRUE(test::WaitUntil([] { return ReceivingFileCount() == 0; }));
    // The cancel keeps the partial: the status offers to go on after the 1000 bytes that arrived.
    EXPECT_NE(Authorized("GET", "/uploadStatus?" + uuid).find("X-Content-Range: 0-1000/100000\r\n"),
              std::string::npos);
}

// A second POST for an upload that a connection still receives never writes beside it: it
// waits until the first has ended and resumes from what is held, or is refused with 421.
TEST_F(TransferServerTest, OneUploadIsReceivedByOneConnectionAtATime) {
    struct Case {
        const char* name;
        std::chrono::milliseconds handOver;
        bool secondTakesOver;
    };
    // With 60 seconds the second POST can outwait the first; with 0 it is refused at once.
    const Case cases[] = {
        {"takeover.bin", 60s, true},
        {"refused.bin", 0ms, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StopTransferServer();
        StartServer({.receiveHandOver = c.handOver});
        const std::string file = test::RandomBytes(300000, 5);
        const std::string target = Announce(c.name, file.size());
        const UniqueFd first = StartPost(target, 0, std::string_view(file).substr(0, 100000));
        EXPECT_EQ(ReadAnswer(first.Get(), "\r\n\r\n"), kUploadAcceptedReply);
        // The second POST must come while the first is in the middle of the file, so the test
        // waits until exactly 100000 bytes are on disk. With the error code given, file_size does
        // not throw while the file is missing, and the wait goes on.
        ASSERT_TRUE(test::WaitUntil([&] {
            const auto partial = Incoming() / (target.substr(1) + ".partial") / "data";
            std::error_code error;
            return fs::file_size(partial, error) == 100000;
        }));

        const UniqueFd second = StartPost(target, 0, file);
        if (c.secondTakesOver) {
            // The first goes on with bytes that must not survive, then drops.
            const std::string stray(50000, 'x');
            ::send(first.Get(), stray.data(), stray.size(), MSG_NOSIGNAL);
            ::shutdown(first.Get(), SHUT_WR);
            // The reply comes only once the first connection has ended. The second sends the file
            // from 0, so the final comparison shows that none of the stray bytes were kept.
            EXPECT_EQ(ReadAnswer(second.Get(), "\r\n\r\n"), kUploadAcceptedReply);
        } else {
            // The refusal leaves the first connection untouched: it still sends its remaining
            // 200000 bytes and completes the file.
            EXPECT_TRUE(ReadAnswer(second.Get()).starts_with("HTTP/1.1 421 Server Busy\r\n"));
            const std::string rest = file.substr(100000);
            ::send(first.Get(), rest.data(), rest.size(), MSG_NOSIGNAL);
        }
        // The file appears under its own name only when it is whole; until then its data is in the
        // partial folder.
        ASSERT_TRUE(test::WaitUntil([&] { return fs::exists(Incoming() / c.name); }));
        ASSERT_TRUE(test::WaitUntil([] { return ReceivingFileCount() == 0; }));
        EXPECT_TRUE(test::ReadWholeFile(Incoming() / c.name) == file);
    }
}

// Connections that never send a request cannot lock everybody else out.
TEST_F(TransferServerTest, SilentConnectionsGiveWayToNewcomers) {
    // Both limits are tried on their own. The clients share the loopback address, so two
    // connections fill either one.
    const TransferServerOptions cases[] = {{.maxConnections = 2}, {.maxConnectionsPerAddress = 2}};
    const std::string request = "GET /7?dig HTTP/1.1\r\nHost: x\r\n\r\n";
    for (const TransferServerOptions& options : cases) {
        SCOPED_TRACE(options.maxConnections);
        StopTransferServer();
        ASSERT_TRUE(EndTransferConnections(10s));
        StartServer(options);
        const UniqueFd oldest = Connect(port_);
        const UniqueFd newer = Connect(port_);
        ::send(newer.Get(), "GET", 3, MSG_NOSIGNAL);
        // Both connections have to be counted before the third arrives; otherwise it would find a
        // free place and nothing would have to give way. "GET" alone is no complete request, so
        // the newer one does not count as answered either.
        ASSERT_TRUE(test::WaitUntil([] { return OpenTransferConnections().Count() == 2; }));
        const std::string answer = Exchange(port_, request);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 401 Unauthorised\r\n")) << answer;
        // The oldest is ended unanswered; its connection stays open until its deadline or the
        // stop.
        StopTransferServer();
        ASSERT_TRUE(EndTransferConnections(10s));
        // An empty answer shows that the oldest was closed without a single byte of reply.
        EXPECT_EQ(ReadAnswer(oldest.Get()), "");
    }
}

// A peer on the user's own address holds the address's share with silent connections and opens
// again, at once, every one that closes.
TEST_F(TransferServerTest, SilentConnectionsOnTheUsersAddressCannotKeepTheUserOut) {
    const TransferServerOptions options;
    // A queue length that cannot be read counts as 0 and fails the check.
    EXPECT_GE(test::ListenQueueLength(port_).value_or(0), options.maxConnections)
        << "a burst of connections waits for the accept, not for the peers' next tries";
    // As many as the address may hold, and as many again, all at once.
    test::CrowdingPeer peer(port_, 2 * options.maxConnectionsPerAddress);
    // Twice the share has been opened, yet the count settles at the share itself: connections
    // ended to make room are no longer counted, though their sockets stay open.
    ASSERT_TRUE(test::WaitUntil(
        [&] { return OpenTransferConnections().Count() == options.maxConnectionsPerAddress; }));
    const std::string request = "GET /7?dig HTTP/1.1\r\nHost: x\r\nXValidator: On\r\n";
    // Eight rounds of challenge and answer, each needing two new connections while the address is
    // full, so one lucky gap is not enough to pass.
    for (int attempt = 0; attempt < 8; ++attempt) {
        SCOPED_TRACE(attempt);
        const std::string challenge = Exchange(port_, request + "\r\n");
        ASSERT_TRUE(challenge.starts_with("HTTP/1.1 401 Unauthorised\r\n")) << challenge;
        const std::string answer =
            Exchange(port_, request + Authorization("GET", "/7?dig", NonceOf(challenge)) + "\r\n");
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
    }
    // The peer would open a new connection for each one that closes. None was reopened because
    // ended connections are left open until their deadline, which gives the peer nothing to react
    // to.
    EXPECT_EQ(peer.Reopened(), 0) << "the peer never learnt its connections were ended";
}

TEST_F(TransferServerTest, TheFirstRequestHasADeadlineWhateverTricklesIn) {
    StopTransferServer();
    // An empty duration is 0, so the deadline has passed as soon as the connection is there.
    StartServer({.firstRequestTimeout = {}});
    const UniqueFd slow = Connect(port_);
    ::send(slow.Get(), "GET /7?dig HTTP/1.1\r\n", 21, MSG_NOSIGNAL);
    // The request line arrived but the blank line that ends the headers did not, so the connection
    // closes without a reply.
    EXPECT_EQ(ReadAnswer(slow.Get()), "");
}

// A burst of silent connections from one address: those ended to make room close at their
// first request's deadline, though nobody connects after them.
TEST_F(TransferServerTest, ConnectionsEndedToMakeRoomCloseAtTheirDeadline) {
    StopTransferServer();
    ASSERT_TRUE(EndTransferConnections(10s));
    const TransferServerOptions options{.firstRequestTimeout = 1s, .maxConnectionsPerAddress = 2};
    StartServer(options);
    std::vector<UniqueFd> burst;
    // Six connections for a share of two: four have to be ended to make room, and the last two run
    // into the deadline themselves.
    for (int index = 0; index < 6; ++index) {
        burst.push_back(Connect(port_));
    }
    // One point in time for the whole burst, 1 + 10 seconds from now, so the wait does not add up
    // over six connections.
    const auto by = std::chrono::steady_clock::now() + options.firstRequestTimeout + 10s;
    for (std::size_t index = 0; index < burst.size(); ++index) {
        EXPECT_TRUE(test::ClosedBy(burst[index].Get(), by)) << index;
    }
}

// A size too large to read is refused, never taken for an empty file.
TEST_F(TransferServerTest, AnAnnouncedSizeTooLargeToReadIsRefused) {
    const std::string uuid = TransferUUID::Make().ToString();
    const std::string refused =
        Authorized("GET", "/uploadStatus?" + uuid,
                   "X-Zl-Filename: huge.bin\r\nX-Zl-Filesize: " + std::string(30, '9') +
                       "\r\nX-Zl-Resource-Filesize: 0\r\n");
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 400 Invalid request\r\n")) << refused;
    // The refusal must come before anything is created on disk.
    EXPECT_FALSE(fs::exists(Incoming() / (uuid + ".partial")));
}

TEST_F(TransferServerTest, ReplayedForgedAndFutureNoncesAreRefused) {
    const std::string request = "GET /7?dig HTTP/1.1\r\nHost: x\r\nXValidator: On\r\n";
    const std::string nonce = NonceOf(Exchange(port_, request + "\r\n"));
    const std::string authorized = request + Authorization("GET", "/7?dig", nonce) + "\r\n";
    EXPECT_TRUE(Exchange(port_, authorized).starts_with("HTTP/1.1 200 OK\r\n"));
    // The very same bytes are sent again. The nonce was used up by the first request, and
    // stale="true" tells a client to try again with a new nonce without asking for the password.
    const std::string replayed = Exchange(port_, authorized);
    EXPECT_TRUE(replayed.starts_with("HTTP/1.1 401 Unauthorised\r\n"));
    EXPECT_NE(replayed.find("stale=\"true\""), std::string::npos);

    std::string forged = DecodeBase64(NonceOf(Exchange(port_, request + "\r\n")));
    // Changes the last byte of a genuine nonce, as in the NonceIssuer test, this time through the
    // whole server.
    forged.back() = forged.back() == '1' ? '2' : '1';
    const std::string future =
        NonceIssuer().Issue(NonceIssuer::Clock::now() + 1h);  // another key as well
    for (const std::string& bad : {EncodeBase64(forged), future}) {
        const std::string refused =
            Exchange(port_, request + Authorization("GET", "/7?dig", bad) + "\r\n");
        EXPECT_TRUE(refused.starts_with("HTTP/1.1 401 Unauthorised\r\n")) << refused;
        // An invalid nonce gets a plain challenge: "stale" is kept for nonces that this server did
        // issue.
        EXPECT_EQ(refused.find("stale"), std::string::npos);
    }
    // The nonce is fresh here, so only the wrong password can be the reason for the 401.
    const std::string wrong = Exchange(
        port_,
        request +
            Authorization("GET", "/7?dig", NonceOf(Exchange(port_, request + "\r\n")), "guess") +
            "\r\n");
    EXPECT_TRUE(wrong.starts_with("HTTP/1.1 401 Unauthorised\r\n"));

    // A nonce is used up by a wrong guess too: it buys one guess at the password.
    const std::string guessed = NonceOf(Exchange(port_, request + "\r\n"));
    Exchange(port_, request + Authorization("GET", "/7?dig", guessed, "guess") + "\r\n");
    // The right password now, but with the nonce that the wrong guess has used up: still 401, and
    // marked stale.
    const std::string again =
        Exchange(port_, request + Authorization("GET", "/7?dig", guessed) + "\r\n");
    EXPECT_TRUE(again.starts_with("HTTP/1.1 401 Unauthorised\r\n")) << again;
    EXPECT_NE(again.find("stale=\"true\""), std::string::npos);
}

TEST_F(TransferServerTest, OnlyRegularFilesAreServedAndLinksAreNotFollowed) {
    const fs::path link = root_ / "link.bin";
    // The link leads to the very file that is served under its own path, so the 404 can only be
    // due to the link.
    fs::create_symlink(inputs_->sharedFile, link);
    const fs::path fifo = root_ / "fifo.bin";
    // Opening a FIFO for reading normally blocks until somebody writes to it, so a server that
    // opened it carelessly would hang instead of answering 404.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The third path, root_, is a directory.
    for (const fs::path& shared : {link, fifo, root_}) {
        inputs_->sharedFile = shared;
        const std::string refused = Authorized("GET", "/7?dig");
        EXPECT_TRUE(refused.starts_with("HTTP/1.1 404 File Not Found\r\n")) << shared;
    }
}

// What took the shared file's path after it was looked up is not served, however alike.
TEST_F(TransferServerTest, OnlyTheProvedFileIsServed) {
    const std::optional<FileStamp> stamp = FileStamp::Of(inputs_->sharedFile);
    ASSERT_TRUE(stamp);
    inputs_->sharedProof = FinishedFileProof{stamp, stamp->size};
    // The file is still the one that was stamped, so the proof alone does not get in the way.
    EXPECT_TRUE(Authorized("GET", "/7?dig").starts_with("HTTP/1.1 200"));

    fs::remove(inputs_->sharedFile);
    // The replacement has the same path and the same size, so neither of them can give it away.
    test::WriteWholeFile(inputs_->sharedFile, std::string(stamp->size, 'x'));
    fs::last_write_time(inputs_->sharedFile, fs::file_time_type::clock::now() - 1h);
    const std::string refused = Authorized("GET", "/7?dig");
    // Only the first 80 characters are shown, as a wrongly served file would bring megabytes with
    // it.
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 404 File Not Found\r\n")) << refused.substr(0, 80);
}

TEST_F(TransferServerTest, TheQuotaCountsWhatPendingUploadsAnnounced) {
    auto& alice = inputs_->accounts["alice"];
    alice.quota = 1024 * 1024;
    // 900000 of 1048576 bytes are now promised though none have arrived. Another 900000 would make
    // 1800000, so each further announcement is refused.
    const std::string first = Announce("first.bin", 900000);
    for (int i = 0; i < 4; ++i) {
        const std::string refused = AskToAnnounce(TransferUUID::Make().ToString(), "more", 900000);
        EXPECT_TRUE(refused.starts_with("HTTP/1.1 403 Forbidden\r\n")) << refused;
    }
    // The quota falls below the 900000 already announced, and the POST is refused although its
    // announcement had been accepted.
    alice.quota = 500000;
    const std::string late = Authorized("POST", first, "Content-Range: 0-\r\n", "abc");
    EXPECT_TRUE(late.starts_with("HTTP/1.1 403 Forbidden\r\n")) << "checked again at the data";

    // With the quota lifted, only the number of pending uploads can refuse. The loop starts at 1
    // because first.bin is still pending; it fills the count up to the maximum, and the next one
    // is too many.
    alice.quota = -1;
    for (int pending = 1; pending < kMaxPendingUploadsPerAccount; ++pending) {
        Announce("small.bin", 1);
    }
    const std::string refused = AskToAnnounce(TransferUUID::Make().ToString(), "one more", 1);
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 403 Forbidden\r\n")) << refused;
}

// A sender that announced an upload and never came back: after the stale age its partial no
// longer holds the quota, a status query starts it over, and the server's start removes it.
TEST_F(TransferServerTest, AnUploadLeftUntouchedStopsHoldingTheQuota) {
    // The defaults, read here for stalePartialAge; the server was started with the same value.
    const TransferServerOptions options;
    // Dates an upload's data, its fileInfo and the folder one hour past the stale age and returns
    // the folder. Errors are ignored, since a path that does not exist needs no older date.
    const auto age = [&](const std::string& target) {
        const fs::path folder = Incoming() / (target.substr(1) + ".partial");
        const auto long_ago = fs::file_time_type::clock::now() - options.stalePartialAge - 1h;
        for (const fs::path& path : {folder / "data", folder / "fileInfo", folder}) {
            std::error_code error;
            fs::last_write_time(path, long_ago, error);
        }
        return folder;
    };
    auto& alice = inputs_->accounts["alice"];
    alice.quota = 1024 * 1024;
    const std::string left = Announce("left.bin", 900000);
    const std::string refused = AskToAnnounce(TransferUUID::Make().ToString(), "new", 900000);
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 403 Forbidden\r\n")) << "while it is fresh";

    const fs::path leftFolder = age(left);
    // This fits only because left.bin has stopped counting: 900000 is below 1048576, 1800000 would
    // not be.
    Announce("new.bin", 900000);
    // The old UUID gets no credit for its earlier announcement. new.bin now holds 900000, so a
    // second 900000 is refused, and the old partial is gone as well.
    const std::string again = AskToAnnounce(left.substr(1), "left.bin", 900000);
    EXPECT_TRUE(again.starts_with("HTTP/1.1 403 Forbidden\r\n"))
        << "coming back, it is announced anew, under the quota: " << again;
    EXPECT_FALSE(fs::exists(leftFolder));

    alice.quota = -1;
    const std::string posted = Announce("posted.bin", 10);
    const fs::path postedFolder = age(posted);
    // The ten bytes would complete the file, yet a stale partial takes no data; it is removed and
    // the sender has to announce again.
    EXPECT_TRUE(Authorized("POST", posted, "Content-Range: 0-\r\n", "0123456789")
                    .starts_with("HTTP/1.1 404 "))
        << "data for it is not taken without a status query first";
    EXPECT_FALSE(fs::exists(postedFolder));

    const fs::path gone = age(Announce("gone.bin", 10));
    // A fresh partial beside the aged one shows that the start removes by age and not whatever is
    // unfinished.
    const fs::path kept = Incoming() / (Announce("kept.bin", 10).substr(1) + ".partial");
    StopTransferServer();
    StartServer({});
    EXPECT_TRUE(test::WaitUntil([&] {
        // stem() drops ".partial" and leaves the UUID that the message names. The line is waited
        // for, as the removal may still be going on after the start has returned.
        return inputs_->Logged("The unfinished upload " + gone.stem().string() +
                               " from alice was removed: nothing had arrived for it for 7 days");
    }));
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_TRUE(fs::exists(kept));
}

TEST_F(TransferServerTest, TheQuotaAndTheSendLimitAreKept) {
    // 1001 bytes announced against a quota of 1000: a single byte too many is refused.
    inputs_->accounts["alice"].quota = 1000;
    const std::string refused =
        Authorized("GET", "/uploadStatus?" + TransferUUID::Make().ToString(),
                   "X-Zl-Filename: big\r\nX-Zl-Filesize: 1001\r\nX-Zl-Resource-Filesize: 0\r\n");
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 403 Forbidden\r\n")) << refused;

    // 0 means that no download is allowed, not that there is no limit. Item and access right are
    // in order, so the 403 comes from this setting.
    inputs_->settings.maxDownloads = 0;
    EXPECT_TRUE(Authorized("GET", "/7?dig").starts_with("HTTP/1.1 403 Forbidden\r\n"));
}

}  // namespace
}  // namespace zl
