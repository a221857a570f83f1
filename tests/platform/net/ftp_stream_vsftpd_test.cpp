/*
 * Runs FtpStream against a real vsftpd process and compares what arrives with the files placed
 * under the server's root. The fixture gives each of its tests a new server holding one file of
 * random bytes; the log-in test starts its own server, because it needs a user account. Listings
 * are fetched as raw bytes and go through the listing parser afterwards. The session reuse test
 * also reads the server's log, as the client's data alone cannot show how many log-ins took place.
 */
#include <gtest/gtest.h>

#include <map>

#include "platform/net/ftp_kept_connections.h"
#include "platform/net/ftp_listing.h"
#include "tests/support/files.h"
#include "tests/support/pull_reader.h"
#include "tests/support/vsftpd.h"
#include "tests/support/wait_until.h"

namespace zl::net::test {
namespace {

namespace fs = std::filesystem;

using zl::test::RandomBytes;

std::vector<FtpListingEntry> ParseWholeListing(std::string bytes) {
    std::vector<FtpListingEntry> entries;
    // Cut to whole seconds, since the parser takes its time as sys_seconds.
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    while (!bytes.empty()) {
        // End is true from the start because the whole listing is in hand; a last line without a
        // line end is then parsed too.
        const auto parse = ParseFtpListing(bytes, true, now);
        EXPECT_FALSE(parse.error);
        // EXPECT_FALSE does not leave the function, and a round that consumes nothing would repeat
        // for ever, so both cases stop here.
        if (parse.error || parse.consumed == 0) {
            break;
        }
        if (parse.entry) {
            entries.push_back(*parse.entry);
        }
        bytes.erase(0, parse.consumed);
    }
    return entries;
}

class FtpStreamVsftpdTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without
        // its server.
        ASSERT_TRUE(server_.Start());
        zl::test::WriteWholeFile(server_.AnonRoot() / "data.bin", content_);
    }

    zl::test::Vsftpd server_;
    // 1048576 bytes. Random content makes a lost, repeated or shifted block show up in the
    // comparison.
    const std::string content_ = RandomBytes(1 << 20);
};

TEST_F(FtpStreamVsftpdTest, FetchesAFileWholeWithItsSize) {
    FtpStreamOptions options;
    options.fetchResourceInfo = true;
    FtpReader reader(server_.Url("/data.bin"), options);
    // This grant does not divide the file size: 42 full reads give 1032192 bytes and leave 16384,
    // so the last read has to be a short one.
    reader.grant = 24576;
    ASSERT_TRUE(reader.Run());
    EXPECT_TRUE(reader.Ended()) << DescribeStreamError(reader.Error());
    EXPECT_EQ(reader.data, content_);
    EXPECT_EQ(reader.sizeAtFirstData, std::int64_t{1} << 20);
    EXPECT_EQ(reader.offsetAtFirstData, std::nullopt);
    EXPECT_EQ(reader.events.front(), StreamEvent::kOpenCompleted);
}

TEST_F(FtpStreamVsftpdTest, FetchesFromAnOffsetAndTellsTheOffsetUsed) {
    FtpStreamOptions options;
    // Leaves 48576 of the 1048576 bytes to fetch.
    options.transferOffset = 1000000;
    FtpReader reader(server_.Url("/data.bin"), options);
    ASSERT_TRUE(reader.Run());
    EXPECT_TRUE(reader.Ended()) << DescribeStreamError(reader.Error());
    EXPECT_EQ(reader.offsetAtFirstData, 1000000u);
    EXPECT_EQ(reader.data, content_.substr(1000000));
}

TEST_F(FtpStreamVsftpdTest, AKeptSessionCarriesTheNextDownload) {
    FtpStreamOptions options;
    options.persistentConnection = true;
    FtpReader whole(server_.Url("/data.bin"), options);
    ASSERT_TRUE(whole.Run());
    EXPECT_TRUE(whole.Ended()) << DescribeStreamError(whole.Error());
    EXPECT_EQ(whole.data, content_);

    options.transferOffset = 1000000;
    // The first reader still exists but has finished, so its session must be free for this one to
    // take over.
    FtpReader rest(server_.Url("/data.bin"), options);
    ASSERT_TRUE(rest.Run());
    EXPECT_TRUE(rest.Ended()) << DescribeStreamError(rest.Error());
    EXPECT_EQ(rest.offsetAtFirstData, 1000000u);
    EXPECT_EQ(rest.data, content_.substr(1000000));
    // The kept session belongs to neither reader, so it is dropped explicitly and cannot carry
    // over into a later test.
    DropKeptFtpConnections();

    const auto count = [](const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
            ++n;
        }
        return n;
    };
    std::string log;
    // The server process writes its log in its own time. Waiting for both downloads first matters:
    // counted too early, a second log-in might not be in the log yet, and the checks for exactly
    // one would pass wrongly.
    ASSERT_TRUE(zl::test::WaitUntil([&] {
        log = zl::test::ReadWholeFile(server_.Log());
        return count(log, "OK DOWNLOAD") == 2;
    })) << log;
    // (The log's CONNECT lines count the start-up's port probe too.)
    EXPECT_EQ(count(log, "\"USER "), 1u) << log;
    EXPECT_EQ(count(log, "OK LOGIN"), 1u) << log;
}

TEST_F(FtpStreamVsftpdTest, ListsADirectoryWithOddNames) {
    const fs::path dir = server_.AnonRoot() / "pub dir";
    zl::test::WriteWholeFile(dir / "name with  spaces.txt", "12345");
    // A plain file whose name has non-ASCII bytes and the arrow that a listing puts before a
    // link's target; the parser must get past such a line without an error.
    zl::test::WriteWholeFile(dir / "caf\xC3\xA9 -> not a link", "x");
    fs::create_directories(dir / "sub folder");
    // The link stores this relative text as its target, and the listing is expected to show it
    // unchanged.
    fs::create_symlink("name with  spaces.txt", dir / "link");
    FtpReader reader(server_.Url("/pub%20dir/"));
    ASSERT_TRUE(reader.Run());
    ASSERT_TRUE(reader.Ended()) << DescribeStreamError(reader.Error());
    EXPECT_TRUE(reader.stream->IsListing());

    std::map<std::string, FtpListingEntry> byName;
    for (auto& entry : ParseWholeListing(reader.data)) {
        byName[entry.name] = entry;
    }
    // Checked before the lookups because operator[] on a map would insert an empty entry for a
    // missing name.
    ASSERT_TRUE(byName.count("name with  spaces.txt")) << reader.data;
    EXPECT_EQ(byName["name with  spaces.txt"].type, FtpEntryType::kFile);
    EXPECT_EQ(byName["name with  spaces.txt"].size, 5);
    ASSERT_TRUE(byName.count("sub folder")) << reader.data;
    EXPECT_EQ(byName["sub folder"].type, FtpEntryType::kDirectory);
    ASSERT_TRUE(byName.count("link")) << reader.data;
    EXPECT_EQ(byName["link"].type, FtpEntryType::kLink);
    EXPECT_EQ(byName["link"].linkTarget, "name with  spaces.txt");
}

TEST_F(FtpStreamVsftpdTest, AMissingFileIs550) {
    FtpReader reader(server_.Url("/missing.bin"));
    ASSERT_TRUE(reader.Run());
    EXPECT_EQ(reader.Error(), FtpError(550));
    // The stream keeps the reply with its code in front, so a caller can show the server's own
    // words beside the error.
    EXPECT_TRUE(reader.stream->LastReply().starts_with("550")) << reader.stream->LastReply();
    EXPECT_TRUE(reader.data.empty());
}

TEST(FtpStreamVsftpdUserTest, LocalUserLogsInAndAWrongPasswordIs530) {
    zl::test::Vsftpd server;
    ASSERT_TRUE(server.Start({.virtualUser = true}));
    zl::test::WriteWholeFile(server.UserRoot() / "mine.txt", "the user's file");

    FtpStreamOptions options;
    options.credentials = Credentials{server.UserName(), server.UserPassword()};
    FtpReader right(server.Url("/mine.txt"), options);
    ASSERT_TRUE(right.Run());
    EXPECT_TRUE(right.Ended()) << DescribeStreamError(right.Error());
    EXPECT_EQ(right.data, "the user's file");

    // The same log-in written in the URL, escaped.
    FtpReader fromUrl("ftp://" + server.UserName() + ":" + "ftp-pw%2D" +
                      server.UserPassword().substr(7) +
                      "@127.0.0.1:" + std::to_string(server.Port()) + "/mine.txt");
    // One hyphen of the password stands as %2D in the URL, so this log-in works only if the
    // password is unescaped before it is sent.
    ASSERT_TRUE(fromUrl.Run());
    EXPECT_EQ(fromUrl.data, "the user's file") << DescribeStreamError(fromUrl.Error());

    // FtpReader takes its options by value, so this change reaches only the reader made next.
    options.credentials->password = "wrong";
    FtpReader wrong(server.Url("/mine.txt"), options);
    ASSERT_TRUE(wrong.Run());
    EXPECT_EQ(wrong.Error(), FtpError(530));
}

}  // namespace
}  // namespace zl::net::test
