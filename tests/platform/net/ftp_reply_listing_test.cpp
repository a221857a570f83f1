/*
 * Exercises the FTP reply reader and the directory listing parser on strings in memory, with no
 * connection. The reply reader is fed raw bytes and then drained of finished replies, while the
 * listing parser looks at the front of a buffer and tells how many bytes it used, which the caller
 * must erase before calling again. Network data can be cut anywhere, so several tests cut one
 * input at different places and expect the same result. Listing dates are resolved against a fixed
 * time, so the outcome does not depend on the day of the run.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/net/ftp_listing.h"
#include "platform/net/ftp_reply.h"

namespace zl::net {
namespace {

using namespace std::chrono;

// Next gives one finished reply per call and an empty optional once it has none, which ends the
// loop.
std::vector<FtpReply> ReadAll(FtpReplyReader& reader) {
    std::vector<FtpReply> replies;
    while (auto reply = reader.Next()) {
        replies.push_back(*reply);
    }
    return replies;
}

TEST(FtpReplyReaderTest, ReadsRepliesSplitAtEveryByte) {
    // Only the same code followed by a space closes a reply opened with "220-". "2201" has the
    // digits but no space and " 220" starts with a space, so both are text inside the first reply.
    const std::string wire =
        "220-Welcome\r\n"
        "2201 the code's digits but no space\r\n"
        " 220 indented\r\n"
        "220 ready\r\n"
        "331 Please specify the password.\n"  // bare LF
        "230 Login successful.\r\n";
    // The bound is inclusive: the first and last rounds feed one empty piece, which the reader
    // must accept as well.
    for (std::size_t split = 0; split <= wire.size(); ++split) {
        FtpReplyReader reader;
        ASSERT_TRUE(reader.Feed(std::string_view(wire).substr(0, split)));
        ASSERT_TRUE(reader.Feed(std::string_view(wire).substr(split)));
        const auto replies = ReadAll(reader);
        ASSERT_EQ(replies.size(), 3u) << split;
        EXPECT_EQ(replies[0].code, 220);
        // The code and its separator are cut from the first and last lines only; inner lines keep
        // every character, the leading space included, and "\n" joins them.
        EXPECT_EQ(replies[0].text,
                  "Welcome\n2201 the code's digits but no space\n 220 indented\nready");
        EXPECT_EQ(replies[1].code, 331);
        EXPECT_EQ(replies[2].code, 230);
        EXPECT_EQ(replies[2].text, "Login successful.");
    }
}

TEST(FtpReplyReaderTest, ByteByByteWithTwoRepliesInOneFeed) {
    FtpReplyReader reader;
    for (char c : std::string("150 Opening\r\n226 Done\r\n")) {
        ASSERT_TRUE(reader.Feed(std::string_view(&c, 1)));
    }
    // Nothing is taken out between the feeds, so the reader has to hold the first reply while it
    // reads the second.
    const auto replies = ReadAll(reader);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_TRUE(replies[0].IsPreliminary());
    EXPECT_EQ(replies[1].code, 226);
}

TEST(FtpReplyReaderTest, RefusesWhatIsNoReplyOrPastItsLimits) {
    // The long line is 106 bytes with its end, over the 64. The many lines are 11 bytes each,
    // under both numbers, so only their sum of 451 bytes can pass the 256.
    const FtpReplyLimits limits{64, 256};
    const std::string tooLong = "220 " + std::string(100, 'x') + "\r\n";
    const std::string tooManyLines = [] {
        std::string text = "220-start\r\n";
        for (int i = 0; i < 40; ++i) {
            text += "more text\r\n";
        }
        return text;
    }();
    for (const std::string& wire : {std::string("hello\r\n"), std::string("22 short\r\n"),
                                    std::string("600 out of range\r\n"),
                                    std::string("220xjunk\r\n"), tooLong, tooManyLines}) {
        FtpReplyReader reader(limits);
        EXPECT_FALSE(reader.Feed(wire)) << wire;
        EXPECT_TRUE(reader.IsBad());
        EXPECT_FALSE(reader.Feed("220 fine\r\n"));  // bad for good
    }
}

// Parses a whole listing as a lister reads it: chunk by chunk, the rest at the end.
std::vector<FtpListingEntry> ParseInChunks(const std::string& listing, std::size_t chunk,
                                           sys_seconds now) {
    std::vector<FtpListingEntry> entries;
    std::string pending;
    // The last round is the one with end set, and there is exactly one. With 10 bytes in chunks of
    // 5, the round at 10 adds an empty piece and sets end; with chunks of 7, the round at 7 does.
    for (std::size_t at = 0; at <= listing.size(); at += chunk) {
        const bool end = at + chunk > listing.size();
        pending += listing.substr(at, chunk);
        // One chunk can complete several lines, so parsing repeats until nothing is consumed,
        // which means that more bytes are needed.
        while (true) {
            const auto parse = ParseFtpListing(pending, end, now);
            EXPECT_FALSE(parse.error);
            if (parse.consumed == 0) {
                break;
            }
            if (parse.entry) {
                entries.push_back(*parse.entry);
            }
            // Lines without an entry, such as "total 8", are erased too; otherwise the parser
            // would meet them again for ever.
            pending.erase(0, parse.consumed);
        }
    }
    EXPECT_EQ(pending, "");
    return entries;
}

// Noon on 10 March of a leap year: "Feb 29 23:05" is a valid date of this year, while "Dec 24
// 18:00" would lie ahead and so belongs to 2023.
const sys_seconds kNow = sys_days(2024y / March / 10) + hours(12);

TEST(FtpListingTest, TableOfRealWorldLines) {
    // In the rows that start with digits the month comes first: "01-02-21 03:04PM" is 2 January
    // 2021, 15:04, and "12:30AM" is half past midnight. A <DIR> row has no size and is expected to
    // give 0.
    struct Case {
        const char* line;
        const char* name;
        FtpEntryType type;
        std::int64_t size;
        sys_seconds modified;
        const char* target;
    } cases[] = {
        {"-rw-r--r--    1 1000     1000       524288 Feb 29 23:05 file.zip", "file.zip",
         FtpEntryType::kFile, 524288, sys_days(2024y / February / 29) + 23h + 5min, ""},
        {"drwxr-xr-x    2 0        0            4096 Jan 01  2001 pub", "pub",
         FtpEntryType::kDirectory, 4096, sys_days(2001y / January / 1), ""},
        // A time without a year later than now is last year's.
        {"-rw-r--r--   1 owner  group  77 Dec 24 18:00 name with  two spaces ",
         "name with  two spaces ", FtpEntryType::kFile, 77, sys_days(2023y / December / 24) + 18h,
         ""},
        {"lrwxrwxrwx    1 0 0 7 Mar  9 10:00 latest -> v1.2/app.tgz", "latest", FtpEntryType::kLink,
         7, sys_days(2024y / March / 9) + 10h, "v1.2/app.tgz"},
        // No group column, ACL mark.
        {"-rw-r--r--+ 1 owner 1234 Nov 11  2011 report 2011.pdf", "report 2011.pdf",
         FtpEntryType::kFile, 1234, sys_days(2011y / November / 11), ""},
        {"01-02-21  03:04PM       <DIR>          My Folder", "My Folder", FtpEntryType::kDirectory,
         0, sys_days(2021y / January / 2) + 15h + 4min, ""},
        {"12-31-1999  12:30AM              1048576 setup 1.exe", "setup 1.exe", FtpEntryType::kFile,
         1048576, sys_days(1999y / December / 31) + 30min, ""},
        {"07-04-08  23:59   42 tiny.txt", "tiny.txt", FtpEntryType::kFile, 42,
         sys_days(2008y / July / 4) + 23h + 59min, ""},
    };
    for (const auto& c : cases) {
        const auto parse = ParseFtpListing(std::string(c.line) + "\r\n", false, kNow);
        ASSERT_TRUE(parse.entry) << c.line;
        // The two extra bytes are the line end, which counts as consumed although it is no part of
        // the name.
        EXPECT_EQ(parse.consumed, std::strlen(c.line) + 2);
        EXPECT_EQ(parse.entry->name, c.name) << c.line;
        EXPECT_EQ(parse.entry->type, c.type) << c.line;
        EXPECT_EQ(parse.entry->size, c.size) << c.line;
        EXPECT_EQ(parse.entry->modified, c.modified) << c.line;
        EXPECT_EQ(parse.entry->linkTarget, c.target) << c.line;
    }
}

TEST(FtpListingTest, LinesThatAreNoEntryAreConsumedWithoutOne) {
    for (const char* line :
         {"total 1234", "", "garbage line", "crw-rw-rw- 1 0 0 1, 3 Jan 1 2020 null",
          "-rw-r--r-- 1 0 0 12 Jan 1 2020 a/b", "-rw-r--r-- 1 0 0 x Jan 1 2020 f"}) {
        const std::string text = std::string(line) + "\n";
        const auto parse = ParseFtpListing(text, false, kNow);
        EXPECT_EQ(parse.consumed, text.size()) << line;
        // Either form of "no entry" passes: an empty optional, or an entry with an empty name or
        // an unknown type.
        EXPECT_FALSE(parse.entry && !parse.entry->name.empty() &&
                     parse.entry->type != FtpEntryType::kUnknown)
            << line;
        EXPECT_FALSE(parse.error);
    }
}

TEST(FtpListingTest, IncrementalWithAnyLineEndsAndChunks) {
    // Mixes CRLF, LF, a lone CR and no end at all. Chunks of one byte also part a CR from its LF,
    // which must not yield an extra entry; a chunk of 1000 takes everything in one round.
    const std::string unix =
        "total 8\r\n"
        "drwxr-xr-x 2 0 0 4096 Jan 01  2020 .hidden\r\n"
        "-rw-r--r-- 1 0 0 10 Jan 01  2020 a b\n"
        "-rw-r--r-- 1 0 0 0 Jan 01  2020 empty\r"
        "-rw-r--r-- 1 0 0 5 Jan 01  2020 last-without-end";
    for (std::size_t chunk : {1u, 2u, 7u, 1000u}) {
        const auto entries = ParseInChunks(unix, chunk, kNow);
        ASSERT_EQ(entries.size(), 4u) << chunk;
        EXPECT_EQ(entries[0].name, ".hidden");
        EXPECT_EQ(entries[1].name, "a b");
        EXPECT_EQ(entries[2].size, 0);
        EXPECT_EQ(entries[3].name, "last-without-end");
    }
}

TEST(FtpListingTest, WaitsForWholeLinesAndCapsThem) {
    // Without a line end and with end false, the name might still grow, so nothing may be consumed
    // yet.
    const auto partial = ParseFtpListing("-rw-r--r-- 1 0 0 10 Jan 01  2020 a", false, kNow);
    EXPECT_EQ(partial.consumed, 0u);
    EXPECT_FALSE(partial.error);
    // One byte over the cap fails whether or not the line end has come, so a caller need not
    // buffer an endless line while waiting for it.
    const std::string huge(kMaxFtpListingLine + 1, 'x');
    EXPECT_TRUE(ParseFtpListing(huge, false, kNow).error);
    EXPECT_TRUE(ParseFtpListing(huge + "\n", false, kNow).error);
}

}  // namespace
}  // namespace zl::net
