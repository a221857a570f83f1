// The HTTP stream against a real nginx on loopback.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fstream>
#include <random>

#include "platform/net/http_stream.h"
#include "platform/runtime/result_codes.h"
#include "tests/support/files.h"
#include "tests/support/nginx.h"
#include "tests/support/ports.h"
#include "tests/support/pull_reader.h"

namespace zl::net::test {
namespace {

namespace fs = std::filesystem;

using zl::test::RandomBytes;

// Gives each test its own running nginx and a known set of files. A failed ASSERT in SetUp keeps
// the test body from running, so tests can rely on the server being up.
class HttpStreamNginxTest : public ::testing::Test {
  protected:
    void SetUp() override {
        zl::test::Nginx::Options options;
        // With ssi on, nginx builds the page while sending it and cannot state its length
        // beforehand, which makes it use chunked encoding. /loop redirects to itself, so following
        // it never reaches an end.
        options.serverDirectives =
            "    location /private/ { auth_basic \"zl\"; "
            "auth_basic_user_file htpasswd; }\n"
            "    location /chunked/ { ssi on; }\n"
            "    location = /old { return 302 /data.bin; }\n"
            "    location = /loop { return 302 /loop; }\n";
        ASSERT_TRUE(nginx_.Start(options));
        // 1 << 20 is 1048576 bytes, the number behind the lengths and ranges the tests expect.
        data_ = RandomBytes(1 << 20);
        zl::test::WriteWholeFile(nginx_.WebRoot() / "data.bin", data_);
        zl::test::WriteWholeFile(nginx_.WebRoot() / "empty.txt", "");
        zl::test::WriteWholeFile(nginx_.WebRoot() / "private/secret.txt", "top secret\n");
        // The variable named in the echo command is not set, so nginx puts the default, "middle",
        // in its place.
        zl::test::WriteWholeFile(
            nginx_.WebRoot() / "chunked/page.html",
            "<p>before</p><!--# echo var=\"nothing\" default=\"middle\" --><p>after</p>");
        // The {PLAIN} mark tells nginx that the password is stored as it is. The temporary stream
        // closes at the end of this statement, so the line is on disk before a test sends its
        // request.
        std::ofstream(nginx_.Folder() / "htpasswd") << "alice:{PLAIN}wonderland\n";
    }

    zl::test::Nginx nginx_;
    std::string data_;
};

TEST_F(HttpStreamNginxTest, ReadsAWholeFileWithTheHeadFirst) {
    HttpReader reader(Get(nginx_.Url("/data.bin")));
    ASSERT_TRUE(reader.Run());
    EXPECT_TRUE(reader.Ended());
    EXPECT_EQ(reader.Status(), 200);
    EXPECT_TRUE(reader.headBeforeBody);
    EXPECT_EQ(reader.events.front(), StreamEvent::kOpenCompleted);
    EXPECT_EQ(reader.data.size(), data_.size());
    // Compared inside EXPECT_TRUE so that a failure does not print a megabyte of random bytes, as
    // EXPECT_EQ would.
    EXPECT_TRUE(reader.data == data_);
    EXPECT_EQ(reader.stream->ResponseHead()->headers.Get("content-length"), "1048576");
}

TEST_F(HttpStreamNginxTest, AnOpenEndedRangeGivesPartialContent) {
    HttpRequest request = Get(nginx_.Url("/data.bin"));
    // Byte positions count from 0, so the last one is 1048575 and the range holds 1048576 -
    // 1000000 = 48576 bytes.
    request.headers.Set("Range", "bytes=1000000-");
    HttpReader reader(request);
    ASSERT_TRUE(reader.Run());
    EXPECT_EQ(reader.Status(), 206);
    EXPECT_EQ(reader.stream->ResponseHead()->headers.Get("Content-Range"),
              "bytes 1000000-1048575/1048576");
    EXPECT_TRUE(reader.data == data_.substr(1000000));
}

TEST_F(HttpStreamNginxTest, AnEmptyBodyStillShowsItsHeadAtTheEnd) {
    HttpReader reader(Get(nginx_.Url("/empty.txt")));
    ASSERT_TRUE(reader.Run());
    EXPECT_TRUE(reader.Ended());
    // There is no body byte to announce the head, so it has to be available by the time the stream
    // ends.
    ASSERT_NE(reader.stream->ResponseHead(), nullptr);
    EXPECT_EQ(reader.Status(), 200);
    EXPECT_TRUE(reader.data.empty());
}

TEST_F(HttpStreamNginxTest, ReadsAChunkedBody) {
    HttpReader reader(Get(nginx_.Url("/chunked/page.html")));
    // The decoded body is 31 bytes, so grants of 7 need at least five reads and the chunk decoder
    // must keep its place between them.
    reader.grant = 7;
    ASSERT_TRUE(reader.Run());
    EXPECT_TRUE(reader.Ended());
    // Without this check the test could pass on a response that was not chunked at all.
    EXPECT_NE(reader.stream->ResponseHead()->headers.Get("Transfer-Encoding"), std::nullopt);
    EXPECT_EQ(reader.data, "<p>before</p>middle<p>after</p>");
}

TEST_F(HttpStreamNginxTest, BasicCredentials) {
    HttpReader refused(Get(nginx_.Url("/private/secret.txt")));
    // A 401 is a complete response and not a stream error: Run succeeds and the caller judges the
    // status.
    ASSERT_TRUE(refused.Run());
    EXPECT_EQ(refused.Status(), 401);
    EXPECT_TRUE(StrongestChallenge(*refused.stream->ResponseHead(), false)->IsBasic());

    HttpReader wrong(Get(nginx_.Url("/private/secret.txt")), MakeOptions([](auto& o) {
                         o.credentials = Credentials{"alice", "mirror"};
                     }));
    ASSERT_TRUE(wrong.Run());
    EXPECT_EQ(wrong.Status(), 401);

    HttpReader admitted(Get(nginx_.Url("/private/secret.txt")), MakeOptions([](auto& o) {
                            o.credentials = Credentials{"alice", "wonderland"};
                        }));
    ASSERT_TRUE(admitted.Run());
    EXPECT_EQ(admitted.Status(), 200);
    EXPECT_EQ(admitted.data, "top secret\n");
    EXPECT_NE(admitted.stream->RequestForLog().find("Authorization: Basic <hidden>"),
              std::string::npos);
}

// A reader that takes small grants, and at first none at all, still gets every byte: the
// bytes-available event comes again while unread data remains.
TEST_F(HttpStreamNginxTest, SmallAndSkippedGrantsNeverStall) {
    HttpReader reader(Get(nginx_.Url("/data.bin")));
    // 1048576 bytes in grants of 1000 take at least 1049 reads.
    reader.grant = 1000;
    reader.skipReads = 5;
    ASSERT_TRUE(reader.Run());
    EXPECT_TRUE(reader.Ended());
    EXPECT_TRUE(reader.data == data_);
}

TEST_F(HttpStreamNginxTest, RedirectsAreTheCallersUnlessFollowed) {
    // By default the 302 itself is the answer, and the final URL is still the one asked for.
    HttpReader plain(Get(nginx_.Url("/old")));
    ASSERT_TRUE(plain.Run());
    EXPECT_EQ(plain.Status(), 302);
    EXPECT_EQ(plain.stream->FinalUrl().pathAndQuery, "/old");

    HttpReader followed(Get(nginx_.Url("/old")),
                        MakeOptions([](auto& o) { o.followRedirects = true; }));
    ASSERT_TRUE(followed.Run());
    EXPECT_EQ(followed.Status(), 200);
    EXPECT_EQ(followed.stream->FinalUrl().pathAndQuery, "/data.bin");
    EXPECT_EQ(followed.data.size(), data_.size());

    // Every hop leads back to /loop, so the limit of 3 is certain to be passed and has to end in
    // an error, not in a last 302.
    HttpReader loop(Get(nginx_.Url("/loop")), MakeOptions([](auto& o) {
                        o.followRedirects = true;
                        o.maxRedirects = 3;
                    }));
    ASSERT_TRUE(loop.Run());
    EXPECT_EQ(loop.Error(), (StreamError{ErrorDomain::kHTTP, kHttpRedirectionLoop}));
}

TEST_F(HttpStreamNginxTest, SendBufferReachesTheSocketAndClosingInsideACallbackIsSafe) {
    HttpReader reader(Get(nginx_.Url("/data.bin")));
    EXPECT_FALSE(reader.stream->SetSendBufferSize(65536));  // no socket yet
    // This runs inside the stream's own callback. An ASSERT that fails here leaves the lambda, not
    // the test.
    reader.onEvent = [&](HttpStream& stream, StreamEvent event) {
        if (event == StreamEvent::kHasBytesAvailable) {
            EXPECT_GE(stream.NativeSocket(), 0);
            ASSERT_TRUE(stream.SetSendBufferSize(65536));
            int size = 0;
            socklen_t length = sizeof size;
            ASSERT_EQ(::getsockopt(stream.NativeSocket(), SOL_SOCKET, SO_SNDBUF, &size, &length),
                      0);
            // Linux doubles the requested size and reports the doubled value, so only a lower
            // bound can be checked.
            EXPECT_GE(size, 65536);
            // The stream is destroyed while its callback is still on the stack. The stream
            // reference dangles from here on, so nothing after this line may use it.
            reader.stream.reset();
            // A destroyed stream sends no end event, so the reader has to be marked as finished by
            // hand.
            reader.finished = true;
        }
    };
    ASSERT_TRUE(reader.Run());
    // The loop goes on without the stream.
    EXPECT_TRUE(RunLoop::Current().RunFor(std::chrono::milliseconds(50)));
}

TEST_F(HttpStreamNginxTest, NamesResolveOffTheLoop) {
    // The URL is put together by hand so that it holds a name and not an address, which makes a
    // look-up necessary.
    HttpReader reader(Get("http://localhost:" + std::to_string(nginx_.Port()) + "/empty.txt"));
    ASSERT_TRUE(reader.Run());
    EXPECT_TRUE(reader.Ended()) << DescribeStreamError(reader.Error());
}

TEST(HttpStreamErrorTest, RefusedConnectionIsAPosixNetworkError) {
    // Nothing listens on the free port, so loopback refuses the connection at once.
    HttpReader reader(
        Get("http://127.0.0.1:" + std::to_string(zl::test::FreeLoopbackPort()) + "/"));
    ASSERT_TRUE(reader.Run());
    EXPECT_EQ(reader.events.back(), StreamEvent::kErrorOccurred);
    EXPECT_EQ(reader.Error(), PosixError(ECONNREFUSED));
    EXPECT_TRUE(IsNetworkTroubleError(reader.Error()));
}

TEST(HttpStreamErrorTest, UnsendableRequestsFailToOpen) {
    HttpRequest request = Get("http://127.0.0.1:1/");
    request.headers.Set("Referer", "a\r\nInjected: 1");
    HttpStream stream(request);
    // Open itself reports the failure, so the loop need not run and nothing is sent to the port. A
    // bad header field gives the same kHttpBadURL error as a bad URL would.
    EXPECT_FALSE(stream.Open(RunLoop::Current()));
    EXPECT_EQ(stream.Error(), (StreamError{ErrorDomain::kHTTP, kHttpBadURL}));
    // A URL with a scheme other than HTTP is turned down at the same point.
    HttpStream ftp(Get("ftp://127.0.0.1/"));
    EXPECT_FALSE(ftp.Open(RunLoop::Current()));
}

}  // namespace
}  // namespace zl::net::test
