// Request bodies read from a file while the response is read: the upload a peer receives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <atomic>
#include <mutex>

#include "platform/net/http_stream.h"
#include "tests/support/certificates.h"
#include "tests/support/files.h"
#include "tests/support/nginx.h"
#include "tests/support/pull_reader.h"
#include "tests/support/sandbox.h"
#include "tests/support/scripted_server.h"
#include "tests/support/wait_until.h"

namespace zl::net::test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kOffset = 1000003;
constexpr char kAbortMarker[] = "--**ABORT**--";

UniqueFd OpenForReading(const fs::path& file) {
    return UniqueFd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
}

std::size_t ContentLengthOf(const std::string& rawHead) {
    HttpHeadParser parser(HttpHeadParser::Kind::kRequest);
    std::size_t consumed = 0;
    parser.Feed(rawHead, consumed);
    return std::stoul(parser.Request().headers.Get("Content-Length").value_or("0"));
}

class HttpStreamUploadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        data_ = zl::test::RandomBytes((std::size_t{8} << 20) + 12345);
        file_ = zl::test::SandboxRoot() / "upload.bin";
        zl::test::WriteWholeFile(file_, data_);
    }

    HttpRequest Post(const std::string& url) const {
        HttpRequest request = Get(url);
        request.method = "POST";
        request.headers.Set("Content-Range", std::to_string(kOffset) + "-");
        request.headers.Set("Content-Type", "application/octet-stream");
        return request;
    }

    std::unique_ptr<HttpReader> UploadTo(std::uint16_t port) const {
        auto reader =
            std::make_unique<HttpReader>(Post("http://127.0.0.1:" + std::to_string(port) + "/up"));
        EXPECT_TRUE(reader->stream->SetBodyFile(OpenForReading(file_), kOffset));
        return reader;
    }

    std::string data_;
    fs::path file_;
};

// The receiver's way: its answer right after the request head, then the body, then the close.
TEST_F(HttpStreamUploadTest, SendsTheFileFromTheOffsetWhileTheAnswerIsAlreadyIn) {
    std::mutex mutex;
    std::string received;
    std::size_t announced = 0;
    ScriptedServer server([&](ScriptedConnection& connection, int) {
        const std::string head = connection.ReadHead();
        connection.Send("HTTP/1.1 200 OK\r\nServer: peer\r\nConnection: close\r\n\r\n");
        const std::size_t length = ContentLengthOf(head);
        std::string body = connection.ReadBytes(length);
        std::lock_guard lock(mutex);
        announced = length;
        received = std::move(body);
    });
    auto reader = UploadTo(server.Port());
    ASSERT_TRUE(reader->Run());
    EXPECT_TRUE(reader->Ended());
    EXPECT_EQ(reader->Status(), 200);
    EXPECT_EQ(reader->stream->BodyBytesWritten(), data_.size() - kOffset);
    std::lock_guard lock(mutex);
    EXPECT_EQ(announced, data_.size() - kOffset);
    EXPECT_TRUE(received == data_.substr(kOffset));
    EXPECT_NE(server.Heads().at(0).find("\r\nContent-Range: 1000003-\r\n"), std::string::npos);
}

// A receiver that stops taking the body and writes its abort marker: the marker is read while
// the body is still going out, and the written count shows how far it got.
TEST_F(HttpStreamUploadTest, AnAnswerInTheMiddleOfTheBodyIsReadAtOnce) {
    std::atomic<bool> markerSeen = false;
    ScriptedServer server([&](ScriptedConnection& connection, int) {
        const int small = 64 * 1024;
        ::setsockopt(connection.Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        connection.ReadHead();
        connection.Send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
        connection.ReadBytes(256 * 1024);
        connection.Send(std::string(kAbortMarker) + "\r\nThe server copy has aborted");
        // The rest of the body stays unread until the client has seen the marker.
        zl::test::WaitUntil([&] { return markerSeen.load(); }, std::chrono::seconds(10));
    });
    auto reader = UploadTo(server.Port());
    std::uint64_t writtenAtMarker = 0;
    reader->onEvent = [&](HttpStream& stream, StreamEvent) {
        if (reader->data.find(kAbortMarker) != std::string::npos && writtenAtMarker == 0) {
            writtenAtMarker = stream.BodyBytesWritten();
            markerSeen = true;
            stream.Close();
            reader->finished = true;
        }
    };
    ASSERT_TRUE(reader->Run());
    EXPECT_GE(writtenAtMarker, 256u * 1024);
    EXPECT_LT(writtenAtMarker, data_.size() - kOffset);
}

// A server that refuses at once and closes without reading the body: its answer is still
// read, never hidden behind the broken send.
TEST_F(HttpStreamUploadTest, ARefusalBeforeTheBodyIsReadAfterTheServerCloses) {
    ScriptedServer server([](ScriptedConnection& connection, int) {
        connection.ReadHead();
        connection.Send(
            "HTTP/1.1 401 Unauthorised\r\nWWW-Authenticate: Digest realm=\"r\", "
            "nonce=\"n\"\r\nContent-Length: 10\r\n\r\nunwelcome!");
    });
    auto reader = UploadTo(server.Port());
    ASSERT_TRUE(reader->Run());
    EXPECT_EQ(reader->Status(), 401);
    EXPECT_EQ(reader->data, "unwelcome!");
    EXPECT_LT(reader->stream->BodyBytesWritten(), data_.size() - kOffset);
}

// A server that drops the connection mid-body without answering: a dropped connection, the
// kind an upload retries.
TEST_F(HttpStreamUploadTest, ADropMidBodyIsAResetWithThePartWritten) {
    ScriptedServer server([](ScriptedConnection& connection, int) {
        connection.ReadHead();
        connection.ReadBytes(100000);
    });
    auto reader = UploadTo(server.Port());
    ASSERT_TRUE(reader->Run());
    EXPECT_EQ(reader->events.back(), StreamEvent::kErrorOccurred);
    EXPECT_TRUE(IsNetworkTroubleError(reader->Error())) << DescribeStreamError(reader->Error());
    EXPECT_GE(reader->stream->BodyBytesWritten(), 100000u);
    EXPECT_LT(reader->stream->BodyBytesWritten(), data_.size() - kOffset);
}

// An announced length the file cannot fill fails the request rather than leaving the server
// waiting for bytes that never come.
TEST_F(HttpStreamUploadTest, AFileShorterThanTheAnnouncedLengthFails) {
    ScriptedServer server([](ScriptedConnection& connection, int) {
        const std::string head = connection.ReadHead();
        connection.ReadBytes(ContentLengthOf(head));
    });
    HttpRequest request = Post("http://127.0.0.1:" + std::to_string(server.Port()) + "/up");
    request.headers.Set("Content-Length", std::to_string(data_.size()));
    HttpReader reader(request);
    ASSERT_TRUE(reader.stream->SetBodyFile(OpenForReading(file_), kOffset));
    ASSERT_TRUE(reader.Run());
    EXPECT_EQ(reader.Error(), (StreamError{ErrorDomain::kHTTP, kHttpBodyFileEnded}));
    EXPECT_EQ(reader.stream->BodyBytesWritten(), data_.size() - kOffset);
}

TEST_F(HttpStreamUploadTest, RefusesABodyFileItCannotSend) {
    HttpRequest withBody = Post("http://127.0.0.1:1/up");
    withBody.body = "inline";
    HttpRequest badLength = Post("http://127.0.0.1:1/up");
    badLength.headers.Set("Content-Length", "12x");
    const struct {
        const char* what;
        HttpRequest request;
        UniqueFd file;
        std::uint64_t offset;
    } cases[] = {
        {"offset past the end", Post("http://127.0.0.1:1/up"), OpenForReading(file_),
         data_.size() + 1},
        {"a body of its own", withBody, OpenForReading(file_), 0},
        {"a length that does not parse", badLength, OpenForReading(file_), 0},
        {"a folder", Post("http://127.0.0.1:1/up"), OpenForReading(zl::test::SandboxRoot()), 0},
        {"no file", Post("http://127.0.0.1:1/up"), UniqueFd(), 0},
    };
    for (const auto& c : cases) {
        HttpStream stream(c.request);
        EXPECT_FALSE(stream.SetBodyFile(UniqueFd(::dup(c.file.Get())), c.offset)) << c.what;
    }
    HttpStream atTheEnd(Post("http://127.0.0.1:1/up"));
    EXPECT_TRUE(atTheEnd.SetBodyFile(OpenForReading(file_), data_.size()));
}

TEST_F(HttpStreamUploadTest, CountsAnInlineBodyToo) {
    ScriptedServer server([](ScriptedConnection& connection, int) {
        connection.ReadBytes(ContentLengthOf(connection.ReadHead()));
        connection.Send("HTTP/1.1 204 No Content\r\n\r\n");
    });
    HttpRequest request = Post("http://127.0.0.1:" + std::to_string(server.Port()) + "/up");
    request.body = "twelve bytes";
    HttpReader reader(request);
    ASSERT_TRUE(reader.Run());
    EXPECT_TRUE(reader.Ended());
    EXPECT_EQ(reader.stream->BodyBytesWritten(), 12u);
}

// A real server stores what was sent: nginx's PUT, in plain HTTP and over TLS.
TEST_F(HttpStreamUploadTest, NginxStoresTheBodyFromTheOffset) {
    for (const bool secure : {false, true}) {
        zl::test::Nginx nginx;
        zl::test::Nginx::Options options;
        options.serverDirectives =
            "    location /up/ { dav_methods PUT; client_max_body_size 0; "
            "create_full_put_path on; }\n";
        if (secure) {
            options.certificate = zl::test::SandboxRoot() / "cert.pem";
            options.key = zl::test::SandboxRoot() / "key.pem";
            ASSERT_TRUE(zl::test::MakeSelfSignedCertificate(options.certificate, options.key,
                                                            "IP:127.0.0.1"));
        }
        ASSERT_TRUE(nginx.Start(options));
        HttpRequest request = Get(nginx.Url("/up/stored.bin"));
        request.method = "PUT";
        HttpReader reader(request, MakeOptions([](auto& o) { o.acceptUntrustedChain = true; }));
        ASSERT_TRUE(reader.stream->SetBodyFile(OpenForReading(file_), kOffset));
        ASSERT_TRUE(reader.Run());
        EXPECT_TRUE(reader.Ended()) << DescribeStreamError(reader.Error());
        EXPECT_EQ(reader.Status(), 201) << secure;
        EXPECT_EQ(reader.stream->BodyBytesWritten(), data_.size() - kOffset);
        EXPECT_TRUE(zl::test::ReadWholeFile(nginx.WebRoot() / "up/stored.bin") ==
                    data_.substr(kOffset))
            << secure;
    }
}

}  // namespace
}  // namespace zl::net::test
