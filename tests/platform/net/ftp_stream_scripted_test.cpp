/*
 * Runs FtpStream against a scripted server on the local machine, whose replies each test bends:
 * refused commands, error codes, malformed greetings or a data connection cut short. FtpReader
 * drives the stream until it ends or fails, and the test then compares the data, the values noted
 * at the first data and the commands the server recorded. The server object is declared before the
 * reader, so it is destroyed after it. Run is true for a failed transfer as well, which is why
 * success is checked separately with Ended.
 */
#include <gtest/gtest.h>

#include "tests/platform/net/fake_ftp.h"
#include "tests/support/pull_reader.h"

namespace zl::net::test {
namespace {

TEST(FtpStreamScriptedTest, RepliesSplitAtEveryByteAndMultiLine) {
    // The second line repeats the code with a hyphen, so it must not be taken for the end of the
    // greeting.
    ScriptedFtp ftp({.greeting = "220-Hello\r\n220-there\r\n220 ready\r\n", .byteByByte = true});
    FtpStreamOptions options;
    options.fetchResourceInfo = true;
    FtpReader reader(ftp.Url("/dir/f.txt"), options);
    ASSERT_TRUE(reader.Run());
    EXPECT_TRUE(reader.Ended()) << DescribeStreamError(reader.Error());
    EXPECT_EQ(reader.data, "0123456789abcdefghij");
    // The size is there by the first data because SIZE is sent before RETR, as the command list
    // below shows.
    EXPECT_EQ(reader.sizeAtFirstData, 20);
    // The whole dialogue is compared, so an added, dropped or reordered command fails the test.
    // Without credentials the log-in is anonymous with an empty password.
    const std::vector<std::string> expected = {"USER anonymous\r\n", "PASS \r\n",
                                               "TYPE I\r\n",         "SIZE /dir/f.txt\r\n",
                                               "EPSV\r\n",           "RETR /dir/f.txt\r\n"};
    EXPECT_EQ(ftp.Commands(), expected);
}

TEST(FtpStreamScriptedTest, OffsetAcceptedOrRefused) {
    FtpStreamOptions options;
    // The served file has 20 bytes, so an offset of 15 leaves the last five, "fghij".
    options.transferOffset = 15;
    {
        ScriptedFtp ftp({});
        FtpReader reader(ftp.Url("/f"), options);
        ASSERT_TRUE(reader.Run());
        EXPECT_EQ(reader.offsetAtFirstData, 15u);
        EXPECT_EQ(reader.data, "fghij");
    }
    {
        // A refused REST is no failure: the whole file comes and no offset is reported.
        ScriptedFtp ftp({.restReply = "502 REST not implemented\r\n"});
        FtpReader reader(ftp.Url("/f"), options);
        ASSERT_TRUE(reader.Run());
        EXPECT_TRUE(reader.Ended()) << DescribeStreamError(reader.Error());
        // A caller that resumes must look at this value: appending these 20 bytes to the 15 it
        // already holds would corrupt its file.
        EXPECT_EQ(reader.offsetAtFirstData, std::nullopt);
        EXPECT_EQ(reader.data, "0123456789abcdefghij");
    }
}

TEST(FtpStreamScriptedTest, RefusedEpsvFallsBackToPasvOnTheControlHost) {
    ScriptedFtp ftp({.refuseEpsv = true});
    FtpReader reader(ftp.Url("/f"));
    ASSERT_TRUE(reader.Run());
    EXPECT_TRUE(reader.Ended()) << DescribeStreamError(reader.Error());
    EXPECT_EQ(reader.data, "0123456789abcdefghij");
    const auto commands = ftp.Commands();
    // The right data could also have come over EPSV, so this search is what shows that the
    // fallback was used.
    EXPECT_NE(std::find(commands.begin(), commands.end(), "PASV\r\n"), commands.end());
}

TEST(FtpStreamScriptedTest, FailuresCarryTheReplyCode) {
    // Each row changes one stage of the dialogue. In the 426 row five of the 20 bytes arrive
    // first, and the transfer must still end as an error. The last two rows never form a valid
    // reply, so they give kFtpBadReply instead of a server code.
    struct Case {
        FakeFtp fake;
        std::int32_t code;
    } cases[] = {
        {{.retrReply = "550 No such file\r\n"}, 550},
        {{.retrReply = "451 Local error\r\n"}, 451},
        {{.retrReply = "421 Timeout, closing\r\n"}, 421},
        {{.greeting = "530 Not now\r\n"}, 530},
        // A data connection that closes early, and the server says so.
        {{.dataLimit = 5, .transferEnd = "426 Connection closed; transfer aborted.\r\n"}, 426},
        {{.greeting = "220 " + std::string(5000, 'x') + "\r\n"}, kFtpBadReply},
        {{.greeting = "hello\r\n"}, kFtpBadReply},
    };
    for (const auto& c : cases) {
        ScriptedFtp ftp(c.fake);
        FtpReader reader(ftp.Url("/f"));
        ASSERT_TRUE(reader.Run());
        EXPECT_EQ(reader.Error(), FtpError(c.code)) << DescribeStreamError(reader.Error());
        EXPECT_EQ(reader.events.back(), StreamEvent::kErrorOccurred);
    }
}

TEST(FtpStreamScriptedTest, AListingOverItsCapFails) {
    std::string listing;
    // Builds about three times the cap set below, so the limit is hit well before the listing
    // ends.
    while (listing.size() < 300000) {
        listing += "-rw-r--r-- 1 0 0 20 Jan 01  2020 some-file-name.txt\r\n";
    }
    ScriptedFtp ftp({.listing = listing});
    FtpStreamOptions options;
    options.maxListingBytes = 100000;
    FtpReader reader(ftp.Url("/pub/"), options);
    ASSERT_TRUE(reader.Run());
    EXPECT_EQ(reader.Error(), FtpError(kFtpListingTooLarge));
    // The limit may be overshot by one read at most: 100000 + 65536 bytes, still far below the
    // 300000 on offer.
    EXPECT_LE(reader.data.size(), 100000u + reader.grant);
}

TEST(FtpStreamScriptedTest, ListsWithCwdAndDecodedPath) {
    ScriptedFtp ftp({});
    FtpReader reader(ftp.Url("/pub/a%20b/"));
    ASSERT_TRUE(reader.Run());
    EXPECT_TRUE(reader.Ended()) << DescribeStreamError(reader.Error());
    EXPECT_EQ(reader.data, "-rw-r--r-- 1 0 0 20 Jan 01  2020 f.txt\r\n");
    const auto commands = ftp.Commands();
    // The path is sent decoded, with a real space for %20, since FTP itself knows no URL escapes.
    EXPECT_NE(std::find(commands.begin(), commands.end(), "CWD /pub/a b/\r\n"), commands.end());
    // LIST goes without an argument because CWD has already entered the directory.
    EXPECT_EQ(commands.back(), "LIST\r\n");
}

TEST(FtpStreamScriptedTest, RefusesCommandInjection) {
    ScriptedFtp ftp({});
    FtpStreamOptions withBadPassword;
    // Sent as it stands, the line break would end the PASS command and make "DELE x" a command of
    // its own. The cases below put such bytes in the path, the URL's user name, the password and
    // the proxy's user name.
    withBadPassword.credentials = Credentials{"me", "pw\r\nDELE x"};
    FtpStreamOptions withBadProxyUser;
    withBadProxyUser.proxy = ProxyServer{"127.0.0.1", ftp.server.Port()};
    withBadProxyUser.proxyCredentials = Credentials{"p\nx", ""};
    const std::pair<std::string, FtpStreamOptions> cases[] = {
        {ftp.Url("/f%0D%0ADELE%20x"), {}},
        {ftp.Url("/f%00"), {}},
        {"ftp://me%0Ax:pw@127.0.0.1:" + std::to_string(ftp.server.Port()) + "/f", {}},
        {ftp.Url("/f"), withBadPassword},
        {ftp.Url("/f"), withBadProxyUser},
    };
    for (const auto& [url, options] : cases) {
        // The stream is used without FtpReader because Open itself must fail, before the loop has
        // run.
        FtpStream stream(*ParseUrl(url), options);
        EXPECT_FALSE(stream.Open(RunLoop::Current())) << url;
        EXPECT_EQ(stream.Error(), FtpError(kFtpBadURL)) << url;
    }
    EXPECT_TRUE(ftp.Commands().empty());
}

TEST(FtpStreamScriptedTest, ThroughAProxyWithItsOwnLogIn) {
    ScriptedFtp proxy({});
    FtpStreamOptions options;
    options.proxy = ProxyServer{"127.0.0.1", proxy.server.Port()};
    options.proxyCredentials = Credentials{"proxy-user", "proxy-pw"};
    options.credentials = Credentials{"me", "secret"};
    // The host in the URL need not exist: the connection goes to the proxy, which learns the
    // target from the second USER command.
    FtpReader reader("ftp://files.example:2121/f", options);
    ASSERT_TRUE(reader.Run());
    EXPECT_TRUE(reader.Ended()) << DescribeStreamError(reader.Error());
    const auto commands = proxy.Commands();
    // Stops the test here if the dialogue was too short, as the indexing below would run past the
    // end.
    ASSERT_GE(commands.size(), 4u);
    EXPECT_EQ(commands[0], "USER proxy-user\r\n");
    EXPECT_EQ(commands[1], "PASS proxy-pw\r\n");
    EXPECT_EQ(commands[2], "USER me@files.example:2121\r\n");
    EXPECT_EQ(commands[3], "PASS secret\r\n");
}

}  // namespace
}  // namespace zl::net::test
