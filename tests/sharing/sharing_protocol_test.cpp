/*
 * Pins the text protocol of the sharing service from both ends: strings built by the formatting
 * functions are compared byte for byte, and many are then fed back through the parsers. The cases
 * follow a session in order, from greeting and challenge through login and command lines to the
 * replies for names, folders, items and received files. Alice, Directory and Folders supply the
 * shared accounts and rows, so the expected listings depend on their exact access lists.
 * FeedInPieces and ReadListing cut the same bytes at different places, because a reader on a
 * network connection can't count on whole lines.
 */
#include "sharing/sharing_protocol.h"

#include <gtest/gtest.h>

#include <map>

namespace zl {
namespace {

// The challenge must stay as it is: both response constants below are digests over these 32
// characters, so changing one character breaks the login tests.
constexpr std::string_view kChallenge = "0123456789ABCDEF0123456789ABCDEF";
// MD5 of kChallenge followed by "secret", and of kChallenge alone.
constexpr std::string_view kSecretResponse = "16466C17FDE0D96A591AEC4DB95896E3";
constexpr std::string_view kEmptyPasswordResponse = "53D63E3299617D5950F65426407811C9";

constexpr std::uint32_t kMovies = 0x100000;
constexpr std::uint32_t kPrivate = 0x100001;
// Alice has this UID in her access list, yet neither it nor its item 12 appears in an expected
// listing, so access alone does not get a reserved folder shown.
constexpr std::uint32_t kReservedFolder = 5;

// The first list holds the folders Alice may see, the second the folders that get the extra flag 4
// in a listing, and the final true is canUpload. Private is left out of both on purpose, so the
// listing tests can show that it stays hidden.
SessionAccount Alice() {
    return {
        "alice", "secret", {kMovies, kReceivedFilesFolderUID, kReservedFolder}, {kMovies}, true};
}

// Stands in for the account store that CheckLogin queries. Names match exactly, and Guest has an
// empty password, so its correct response is the digest of the challenge alone.
AccountDirectory Directory() {
    return [](std::string_view name) -> std::optional<SessionAccount> {
        if (name == "alice") {
            return Alice();
        }
        if (name == kGuestAccountName) {
            return SessionAccount{"Guest", "", {kMovies}, {}, false};
        }
        return std::nullopt;
    };
}

TEST(SharingProtocolTest, GreetingCarriesVersionAndChallengeIn42Bytes) {
    const std::string greeting = FormatGreeting(kChallenge);
    EXPECT_EQ(greeting, "ZL3011<0123456789ABCDEF0123456789ABCDEF>\r\n");
    // The length adds up as 7 for "ZL3011<", 32 for the challenge, 1 for ">" and 2 for the line
    // end, which makes 42.
    EXPECT_EQ(greeting.size(), kGreetingLength);
    EXPECT_EQ(ChallengeFromGreeting(greeting), std::string(kChallenge));
    // Cutting at 39 keeps the full challenge (7 + 32) but drops the closing bracket, so a greeting
    // that has not fully arrived yields no challenge.
    EXPECT_EQ(ChallengeFromGreeting(greeting.substr(0, 39)), std::nullopt);
}

TEST(SharingProtocolTest, ChallengeIsFreshUpperCaseHex) {
    const std::optional<std::string> first = MakeLoginChallenge();
    const std::optional<std::string> second = MakeLoginChallenge();
    // Both values are dereferenced below, so the test has to stop here if either challenge could
    // not be made.
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->size(), kChallengeLength);
    EXPECT_EQ(first->find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_NE(*first, *second);
}

TEST(SharingProtocolTest, LoginLineCarriesResponseNotPassword) {
    EXPECT_EQ(FormatLoginLine("alice", kChallenge, "secret"),
              "alice*/*/" + std::string(kSecretResponse) + "\r\n");
    // An empty account name is sent as Guest, and an empty password still produces a digest
    // instead of an empty field.
    EXPECT_EQ(FormatLoginLine("", kChallenge, ""),
              "Guest*/*/" + std::string(kEmptyPasswordResponse) + "\r\n");
}

// Only the empty name and the exact spelling "guest" turn into "Guest". "GUEST" passes through
// unchanged and so names a different account.
TEST(SharingProtocolTest, AccountNameOnTheWire) {
    EXPECT_EQ(LoginAccountName(""), "Guest");
    EXPECT_EQ(LoginAccountName("guest"), "Guest");
    EXPECT_EQ(LoginAccountName("GUEST"), "GUEST");
    EXPECT_EQ(LoginAccountName("bob"), "bob");
}

TEST(SharingProtocolTest, LoginChecks) {
    const std::string secret(kSecretResponse);
    const std::string empty(kEmptyPasswordResponse);
    struct Case {
        std::string line;
        bool guestEnabled;
        std::optional<std::string> accepted;
    };
    const std::vector<Case> cases = {
        {"alice*/*/" + secret, false, "alice"},
        {"alice*/*/" + empty, true, std::nullopt},
        {"alice*/*/" + std::string(32, '0'), true, std::nullopt},
        {"bob*/*/" + secret, true, std::nullopt},
        {"Guest*/*/" + empty, true, "Guest"},
        {"Guest*/*/" + empty, false, std::nullopt},
        {"*/*/" + empty, true, "Guest"},
        {"guest*/*/" + empty, true, "Guest"},
        {"guest*/*/" + empty, false, std::nullopt},
        {"alice" + secret, true, std::nullopt},
        {"alice*/*/1644d7f62c636b53255a5d286906318c", true, std::nullopt},
        {std::string(480, 'x') + "*/*/" + secret, true, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<SessionAccount> account =
            CheckLogin(c.line, kChallenge, Directory(), c.guestEnabled);
        // Turning the account into an optional name lets one comparison cover both outcomes:
        // nullopt stands for a refused login, and an accepted one must carry the account's own
        // spelling.
        EXPECT_EQ(account ? std::optional(account->name) : std::nullopt, c.accepted) << c.line;
        EXPECT_TRUE(!account || account->password.empty()) << "the password outlives the check";
    }
}

TEST(SharingProtocolTest, LoginReplies) {
    SessionAccount account = Alice();
    EXPECT_EQ(FormatLoginAccepted(account), "+OK 1 Authentication accepted.\r\n");
    // Only canUpload changes between the two replies, which ties the digit after "+OK" to that
    // field.
    account.canUpload = false;
    EXPECT_EQ(FormatLoginAccepted(account), "+OK 0 Authentication accepted.\r\n");
    EXPECT_EQ(RightsFromLoginReply("+OK 1 Authentication accepted.\r\n"), 1u);
    // An acceptance without a digit reads as rights 0, which is still a login. Only a refusal
    // gives nullopt, so callers must not treat 0 and nullopt alike.
    EXPECT_EQ(RightsFromLoginReply("+OK\r\n"), 0u);
    EXPECT_EQ(RightsFromLoginReply(kBadAuthenticationReply), std::nullopt);
}

// One reader lives through the whole loop, so a line begun in one piece can end in a later one.
// Text after the last line end is never returned. The pieceSize must be above zero, or the loop
// would not advance.
std::vector<std::string> FeedInPieces(std::string_view input, std::size_t pieceSize) {
    CommandLineReader reader;
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < input.size(); at += pieceSize) {
        for (const ReceivedLine& line : reader.Feed(input.substr(at, pieceSize))) {
            // Overlong lines become a marker, so that a test can check their place among the
            // others without relying on what text the reader kept.
            lines.push_back(line.overlong ? "<overlong>" : line.text);
        }
    }
    return lines;
}

// The 600-byte line must give exactly one overlong entry and leave RECV after it intact, even when
// it arrives byte by byte. The line of exactly kMaxCommandLineBytes must pass, so the limit is
// inclusive and does not count the line end.
TEST(SharingProtocolTest, CommandLinesSurviveAnySplit) {
    const std::string input = "FOLDERS\r\nNAME\r\n" + std::string(600, 'A') + "\r\nRECV\r\n" +
                              std::string(kMaxCommandLineBytes, 'B') + "\r\n";
    const std::vector<std::string> expected = {"FOLDERS", "NAME", "<overlong>", "RECV",
                                               std::string(kMaxCommandLineBytes, 'B')};
    for (std::size_t pieceSize : {std::size_t{1}, std::size_t{2}, std::size_t{7}, input.size()}) {
        EXPECT_EQ(FeedInPieces(input, pieceSize), expected) << pieceSize;
    }
    // Without a line end the four letters stay pending, because the reader cannot know that the
    // command is complete.
    EXPECT_TRUE(FeedInPieces("NAME", 1).empty());
}

// A trailing space, lower case or a leftover carriage return each make a command Unknown, so the
// caller has to strip the line end first, as CommandLineReader does.
TEST(SharingProtocolTest, CommandsAreExactWords) {
    const std::map<std::string, SharingCommand> cases = {
        {"NAME", SharingCommand::Name},         {"FOLDERS", SharingCommand::Folders},
        {"ITEMS", SharingCommand::Items},       {"RECV", SharingCommand::Recv},
        {"QUIT", SharingCommand::Quit},         {"NAME ", SharingCommand::Unknown},
        {"name", SharingCommand::Unknown},      {"", SharingCommand::Unknown},
        {"FOLDERS\r", SharingCommand::Unknown},
    };
    for (const auto& [text, command] : cases) {
        EXPECT_EQ(ParseCommand({text, false}), command) << text;
    }
    // The overlong flag outranks the text: a line that was too long must not run as a command even
    // if the text kept from it spells one.
    EXPECT_EQ(ParseCommand({"NAME", true}), SharingCommand::Unknown);
}

TEST(SharingProtocolTest, NameReply) {
    EXPECT_EQ(FormatNameReply("Studio Mac"), "+OK\r\nStudio Mac\r\n");
    // Each control byte becomes one question mark, so the pair gives two. Left in place, the line
    // end would split the name and the client would read "Lines" as a separate line.
    EXPECT_EQ(FormatNameReply("Two\r\nLines"), "+OK\r\nTwo??Lines\r\n");
    EXPECT_EQ(FormatNameReply(std::nullopt), kNoComputerNameReply);
    // An empty name is answered like a missing one, so the client never gets a success reply with
    // a blank name line.
    EXPECT_EQ(FormatNameReply(""), kNoComputerNameReply);
    EXPECT_EQ(ComputerNameFromReply(FormatNameReply("Studio Mac")), "Studio Mac");
    // The name line has no line end here and may be only the start of a longer name, so it is not
    // accepted.
    EXPECT_EQ(ComputerNameFromReply("+OK\r\nStudio"), std::nullopt);
    EXPECT_EQ(ComputerNameFromReply("+OK"), std::nullopt);
    EXPECT_EQ(ComputerNameFromReply(kNoComputerNameReply), std::nullopt);
}

// Valid UTF-8 passes unchanged, and each byte that cannot be part of it costs one question mark.
// The lone 0xC3 at the end starts a character that never finishes, and ED A0 80 would encode a
// surrogate, which UTF-8 forbids, so its three bytes give three marks.
TEST(SharingProtocolTest, WireTextReplacesWhatCannotBeSent) {
    EXPECT_EQ(WireText("caf\xC3\xA9"), "caf\xC3\xA9");
    EXPECT_EQ(WireText("bad\xFF\xC3"), "bad??");
    EXPECT_EQ(WireText("\xED\xA0\x80"), "???");
}

// Four rows, each with UID, name, stored flags and item UIDs, cover four cases for Alice: an
// accessible folder, one she has no access to, the received files folder and a reserved one.
std::vector<SharedFolderRow> Folders() {
    return {{kMovies, "Movies", 1, {7, 8, 9}},
            {kPrivate, "Private", 0, {10}},
            {kReceivedFilesFolderUID, "Received Files", 0, {11}},
            {kReservedFolder, "Downloads", 0, {12}}};
}

TEST(SharingProtocolTest, FolderListing) {
    // Movies has stored flag 1 and is in Alice's second list, so with the last argument true it
    // goes out as 1 + 4 = 5. Received Files is not in that list and keeps 0.
    EXPECT_EQ(FormatFoldersReply(Folders(), Alice(), true),
              "+OK\r\n"
              "UID:1048576\r\nName:Movies\r\nFlags:5\r\nItemEnd:\r\n"
              "UID:22\r\nName:Received Files\r\nFlags:0\r\nItemEnd:\r\n"
              "CommandEnd:\r\n");
    EXPECT_EQ(FormatFoldersReply(Folders(), Alice(), false),
              "+OK\r\n"
              "UID:1048576\r\nName:Movies\r\nFlags:1\r\nItemEnd:\r\n"
              "UID:22\r\nName:Received Files\r\nFlags:0\r\nItemEnd:\r\n"
              "CommandEnd:\r\n");
    // This account has Movies in its second list but no access to it. The empty listing shows that
    // the second list does not make a folder visible, and that a listing with no folders still has
    // its status and end lines.
    const SessionAccount nobody{"nobody", "", {}, {kMovies}, false};
    EXPECT_EQ(FormatFoldersReply(Folders(), nobody, true), "+OK\r\nCommandEnd:\r\n");
}

// Seventy two-byte characters make a 140-byte name, longer than a folder name may be on the wire.
TEST(SharingProtocolTest, LongFolderNameIsCutAtACharacter) {
    std::string name;
    for (int i = 0; i < 70; ++i) {
        name += "\xC3\xA9";
    }
    const std::string reply = FormatFoldersReply({{kMovies, name, 0, {}}}, Alice(), false);
    // A view into reply, which therefore has to stay alive and unchanged while the parsed line is
    // checked.
    const std::string_view rest = std::string_view(reply).substr(reply.find("Name:"));
    const KeyValueLine nameLine = ParseKeyValueLine(rest);
    ASSERT_EQ(nameLine.result, 0);
    EXPECT_LE(nameLine.value.size(), kMaxFolderNameBytes);
    // The lower bound catches a cut that throws away far more than needed, while leaving room for
    // stopping short of a character that does not fit.
    EXPECT_GE(nameLine.value.size(), kMaxFolderNameBytes - 8);
    // Each character takes two bytes, so an odd length would mean that one was cut in half.
    EXPECT_EQ(nameLine.value.size() % 2, 0u);
    EXPECT_EQ(name.substr(0, nameLine.value.size()), nameLine.value);
}

TEST(SharingProtocolTest, ItemListing) {
    // UIDs 7 and 8 are full records and 9 is unknown, though Movies lists it. UIDs 10, 11 and 12
    // exist but belong to Private, Received Files and the reserved folder, so a leak from one of
    // those would show up as "hidden".
    const ItemDirectory items = [](std::uint32_t uid) -> std::optional<SharedItemRow> {
        switch (uid) {
            case 7:
                // Chosen for the awkward formats. The two URLs are joined by a lone carriage
                // return, and the missing referer leaves its line out. Flags 0x8001 gain 4 to
                // become 0x8005, or 32773, which prints as a signed 16-bit number: 32773 - 65536 =
                // -32763.
                return SharedItemRow{7,
                                     "a.zip",
                                     {"http://h/a.zip", "ftp://m/a.zip"},
                                     std::nullopt,
                                     3,
                                     1234,
                                     0x8001,
                                     true,
                                     3000000000u,
                                     3000000060u};
            case 8:
                // The size does not fit in 32 bits and the download count is negative, and both
                // must go out unchanged. This row does have a referer, so its line appears between
                // URL and DLCount.
                return SharedItemRow{
                    8, "b.iso", {"http://h/b.iso"}, "http://h/", -1, 5000000000LL, 0, false, 0, 0};
            case 10:
            case 11:
            case 12:
                return SharedItemRow{uid, "hidden", {}, std::nullopt, 0, 0, 0, false, 0, 0};
            default:
                return std::nullopt;
        }
    };
    // Item 9 is skipped without a gap or an error, because a folder may still list a UID whose
    // record is gone.
    EXPECT_EQ(FormatItemsReply(Folders(), items, Alice()),
              "+OK\r\n"
              "UID:7\r\nFolder:1048576\r\nName:a.zip\r\nURL:http://h/a.zip\rftp://m/a.zip\r\n"
              "DLCount:3\r\nSize:1234\r\nFlags:-32763\r\n"
              "Start:3000000000.000000\r\nEnd:3000000060.000000\r\nItemEnd:\r\n"
              "UID:8\r\nFolder:1048576\r\nName:b.iso\r\nURL:http://h/b.iso\r\n"
              "Referer:http://h/\r\nDLCount:-1\r\nSize:5000000000\r\nFlags:0\r\n"
              "Start:0.000000\r\nEnd:0.000000\r\nItemEnd:\r\n"
              "CommandEnd:\r\n");
}

// Alice is shown complete files that lie directly in the incoming folder, in its Guest subfolder
// or in the one with her own name. Files under carol or sub, the unfinished "p" and the row
// without a path are left out.
TEST(SharingProtocolTest, ReceivedFileListing) {
    auto file = [](std::string name, std::string path, bool complete = true) {
        return ReceivedFileRow{name, 10, "UUID-" + name, complete, path};
    };
    // The path "/inbox/x" starts with the same characters as "/in" but lies outside it, so
    // comparing bare prefixes would wrongly list it.
    const std::vector<ReceivedFileRow> files = {
        file("g", "/in/Guest/g"), file("a", "/in/alice/a"),
        file("c", "/in/carol/c"), file("d", "/in/d"),
        file("s", "/in/sub/s"),   file("p", "/in/p", false),
        file("x", "/inbox/x"),    {"lost", 1, "UUID-lost", true, std::nullopt},
    };
    EXPECT_EQ(FormatReceivedFilesReply(files, "/in", Alice()),
              "+OK\r\n"
              "Name:g\r\nSize:10\r\nURL:receivedFile?UUID-g\r\nItemEnd:\r\n"
              "Name:a\r\nSize:10\r\nURL:receivedFile?UUID-a\r\nItemEnd:\r\n"
              "Name:d\r\nSize:10\r\nURL:receivedFile?UUID-d\r\nItemEnd:\r\n"
              "CommandEnd:\r\n");
    EXPECT_EQ(FormatReceivedFilesReply(files, std::nullopt, Alice()), "+OK\r\nCommandEnd:\r\n");
    SessionAccount withoutReceived = Alice();
    // Without the received files folder in the access list nothing is shown, not even files in the
    // account's own subfolder.
    withoutReceived.access = {kMovies};
    EXPECT_EQ(FormatReceivedFilesReply(files, "/in/", withoutReceived), "+OK\r\nCommandEnd:\r\n");
}

// Result 0 means a full line was read, -1 that its end has not arrived and -2 that a complete line
// has no colon. On failure key and value are empty and lineBytes is 0, so nothing is consumed.
TEST(SharingProtocolTest, KeyValueLines) {
    struct Case {
        std::string text;
        std::int32_t result;
        std::string key;
        std::string value;
        std::size_t lineBytes;
    };
    // Only the first colon separates, and spaces belong to the value: "Name: a:b " is 5 bytes of
    // key and colon, 5 of value and 2 of line end, hence 12. In the last case the colon in the
    // second line must not rescue the first.
    const std::vector<Case> cases = {
        {"UID:5\r\nName:x\r\n", 0, "UID", "5", 7},
        {"Name: a:b \r\n", 0, "Name", " a:b ", 12},
        {"CommandEnd:\r\n", 0, "CommandEnd", "", 13},
        {"UID:5\r", -1, "", "", 0},
        {"UID:5", -1, "", "", 0},
        {"UID5\r\nName:x\r\n", -2, "", "", 0},
    };
    for (const Case& c : cases) {
        const KeyValueLine line = ParseKeyValueLine(c.text);
        EXPECT_EQ(line.result, c.result) << c.text;
        EXPECT_EQ(line.key, c.key) << c.text;
        EXPECT_EQ(line.value, c.value) << c.text;
        EXPECT_EQ(line.lineBytes, c.lineBytes) << c.text;
    }
}

TEST(SharingProtocolTest, ListingReadsBackLineByLineWhateverTheSplit) {
    const std::string reply = FormatFoldersReply(Folders(), Alice(), true);
    std::vector<std::string> keys;
    std::string buffer;
    // Skips the five bytes of "+OK\r\n", since the status line has no colon and would parse as -2.
    for (char byte : reply.substr(5)) {
        buffer.push_back(byte);
        const KeyValueLine line = ParseKeyValueLine(buffer);
        ASSERT_NE(line.result, -2);
        if (line.result == 0) {
            // The key is stored before the erase, which changes the buffer that the line was
            // parsed from.
            keys.emplace_back(line.key);
            buffer.erase(0, line.lineBytes);
        }
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"UID", "Name", "Flags", "ItemEnd", "UID", "Name",
                                              "Flags", "ItemEnd", "CommandEnd"}));
}

// Feeds the reply whole and in small pieces; both must read the same.
ListingReader ReadListing(ListingKind kind, std::string_view reply) {
    ListingReader whole(kind);
    whole.Feed(reply);
    ListingReader split(kind);
    // Steps of three bytes do not line up with the lines, so keys, values and line ends get cut in
    // varying places.
    for (std::size_t at = 0; at < reply.size(); at += 3) {
        split.Feed(reply.substr(at, 3));
    }
    // Only the state and the record counts are compared here. Callers check the fields themselves,
    // on the reader that was fed in pieces.
    EXPECT_EQ(whole.state(), split.state());
    EXPECT_EQ(whole.folders().size(), split.folders().size());
    EXPECT_EQ(whole.items().size(), split.items().size());
    return split;
}

TEST(SharingProtocolTest, FolderListingReadsBack) {
    const ListingReader reader =
        ReadListing(ListingKind::Folders, FormatFoldersReply(Folders(), Alice(), true));
    EXPECT_EQ(reader.state(), ListingState::Finished);
    ASSERT_EQ(reader.folders().size(), 2u);
    EXPECT_EQ(reader.folders()[0].uid, kMovies);
    EXPECT_EQ(reader.folders()[0].name, "Movies");
    EXPECT_EQ(reader.folders()[0].flags, 5u);
    EXPECT_EQ(reader.folders()[1].uid, kReceivedFilesFolderUID);
}

// Numbers take their base from the prefix, so 0x100000 is hexadecimal and 010 is octal, giving 8.
// NameX fills the name because it begins with that key, while Other matches nothing and is skipped
// without spoiling the record.
TEST(SharingProtocolTest, ReaderKnowsKeysByLeadingLettersAndNumbersByBase) {
    const ListingReader reader = ReadListing(
        ListingKind::Folders,
        "+OK\r\nUID:0x100000\r\nFlags:010\r\nNameX:abc\r\nOther:1\r\nItemEnd:\r\nCommandEnd:\r\n");
    ASSERT_EQ(reader.folders().size(), 1u);
    EXPECT_EQ(reader.folders()[0].uid, 0x100000u);
    EXPECT_EQ(reader.folders()[0].flags, 8u);
    EXPECT_EQ(reader.folders()[0].name, "abc");
}

TEST(SharingProtocolTest, ItemListingReadsBack) {
    // The first name holds a path and must come out without a slash, or saving under that name
    // could leave the target folder. The second record lacks the count, size, flags and dates, and
    // still has to be accepted.
    const std::string reply =
        "+OK\r\n"
        "UID:7\r\nFolder:1048576\r\nName:../a.zip\r\nURL:http://h/a.zip\rftp://m/a.zip\r\n"
        "DLCount:3\r\nSize:5000000000\r\nFlags:-32763\r\n"
        "Start:3000000000.000000\r\nEnd:3000000060.000000\r\nItemEnd:\r\n"
        "UID:8\r\nFolder:1048576\r\nName:b.iso\r\nURL:http://h/b.iso\r\nReferer:http://h/\r\n"
        "ItemEnd:\r\nCommandEnd:\r\n";
    const ListingReader reader = ReadListing(ListingKind::Items, reply);
    EXPECT_EQ(reader.state(), ListingState::Finished);
    ASSERT_EQ(reader.items().size(), 2u);
    const ListedItem& first = reader.items()[0];
    EXPECT_EQ(first.uid, 7u);
    EXPECT_EQ(first.folder, kMovies);
    EXPECT_EQ(first.name.find('/'), std::string::npos);
    EXPECT_EQ(first.urls, (std::vector<std::string>{"http://h/a.zip", "ftp://m/a.zip"}));
    EXPECT_EQ(first.referer, std::nullopt);
    EXPECT_EQ(first.downloadCount, 3);
    EXPECT_EQ(first.size, 5000000000LL);
    // The number must be read as signed, to match how the formatter writes flags with the top
    // 16-bit set.
    EXPECT_EQ(first.flags, -32763);
    EXPECT_EQ(first.startDate, 3000000000u);
    EXPECT_EQ(first.endDate, 3000000060u);
    EXPECT_EQ(reader.items()[1].referer, "http://h/");
}

TEST(SharingProtocolTest, ReceivedFileListingReadsBack) {
    // The file lies directly in the incoming folder, so the formatter lists it for Alice. The
    // records read back arrive in items(), with the "receivedFile?" reference as their only URL.
    const std::vector<ReceivedFileRow> files = {{"report.pdf", 10, "UUID-1", true, "/in/r"}};
    const ListingReader reader =
        ReadListing(ListingKind::ReceivedFiles, FormatReceivedFilesReply(files, "/in", Alice()));
    EXPECT_EQ(reader.state(), ListingState::Finished);
    ASSERT_EQ(reader.items().size(), 1u);
    EXPECT_EQ(reader.items()[0].name, "report.pdf");
    EXPECT_EQ(reader.items()[0].size, 10);
    EXPECT_EQ(reader.items()[0].urls, std::vector<std::string>{"receivedFile?UUID-1"});
}

// A hostile peer's names reach windows, scripts and notices: what drives a terminal or reorders
// the text is gone from every name the reader hands on.
TEST(SharingProtocolTest, APeersNamesComeOutWithoutControls) {
    const std::string hostile = "A\x1B[31m\u202Eb\u009B\x07<a href=x>c";
    // Only the control characters disappear. The printable rest of the escape sequence and the
    // markup stay, so code that shows a name as rich text still has to escape it.
    const std::string clean = "A[31mb<a href=x>c";
    EXPECT_EQ(ComputerNameFromReply("+OK\r\n" + hostile + "\r\n"), clean);
    const ListingReader folders =
        ReadListing(ListingKind::Folders,
                    "+OK\r\nUID:1048576\r\nName:" + hostile + "\r\nItemEnd:\r\nCommandEnd:\r\n");
    ASSERT_EQ(folders.folders().size(), 1u);
    EXPECT_EQ(folders.folders()[0].name, clean);
    const ListingReader items =
        ReadListing(ListingKind::Items, "+OK\r\nUID:7\r\nFolder:1048576\r\nName:" + hostile +
                                            "\r\nURL:http://h/a\r\nReferer:" + hostile +
                                            "\r\nItemEnd:\r\nCommandEnd:\r\n");
    ASSERT_EQ(items.items().size(), 1u);
    EXPECT_EQ(items.items()[0].name, clean);
    EXPECT_EQ(items.items()[0].referer, clean);
    const ListingReader received = ReadListing(
        ListingKind::ReceivedFiles,
        "+OK\r\nName:" + hostile + "\r\nURL:receivedFile?U\r\nItemEnd:\r\nCommandEnd:\r\n");
    ASSERT_EQ(received.items().size(), 1u);
    EXPECT_EQ(received.items()[0].name, clean);
}

// The same refusal ends a folder listing as Refused but a received files listing as Finished with
// no records. For items, a status line other than a refusal is simply passed over.
TEST(SharingProtocolTest, ListingEndsAndFailures) {
    struct Case {
        ListingKind kind;
        std::string reply;
        ListingState state;
    };
    // Folder lines may hold 384 bytes: "Name:" with 379 more is still Reading, and with 380 it is
    // Malformed even before a line end arrives. The status line follows suit, with 3 + 381 passing
    // and 3 + 382 failing. Item lines may be longer, with 6004 bytes accepted and 7001 refused.
    const std::vector<Case> cases = {
        {ListingKind::Folders, "-ERR unknown command\r\n", ListingState::Refused},
        {ListingKind::ReceivedFiles, "-ERR unknown command\r\n", ListingState::Finished},
        {ListingKind::Items, "anything\r\nCommandEnd:\r\n", ListingState::Finished},
        {ListingKind::Folders, "+OK\r\nno colon\r\n", ListingState::Malformed},
        {ListingKind::Folders, "+OK\r\nName:" + std::string(379, 'x'), ListingState::Reading},
        {ListingKind::Folders, "+OK\r\nName:" + std::string(380, 'x'), ListingState::Malformed},
        {ListingKind::Folders, "+OK\r\nName:" + std::string(380, 'x') + "\r\n",
         ListingState::Malformed},
        {ListingKind::Items, "+OK\r\nURL:" + std::string(6000, 'x'), ListingState::Reading},
        {ListingKind::Items, "+OK\r\nURL:" + std::string(7000, 'x'), ListingState::Malformed},
        // The status line has the same limit as the others, in one read or in many.
        {ListingKind::Folders, "+OK" + std::string(381, 'x') + "\r\nCommandEnd:\r\n",
         ListingState::Finished},
        {ListingKind::Folders, "+OK" + std::string(382, 'x') + "\r\nCommandEnd:\r\n",
         ListingState::Malformed},
        {ListingKind::Items, std::string(7001, 'x') + "\r\nCommandEnd:\r\n",
         ListingState::Malformed},
        {ListingKind::ReceivedFiles, "-ERR" + std::string(7000, 'x') + "\r\n",
         ListingState::Malformed},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadListing(c.kind, c.reply).state(), c.state) << c.reply.substr(0, 40);
    }
}

// Port 2550 is added only where the address has none, so a port typed by the user is kept.
TEST(SharingProtocolTest, AddressGetsTheSharePort) {
    EXPECT_EQ(AddressWithSharePort("studio.local"), "studio.local:2550");
    EXPECT_EQ(AddressWithSharePort("10.0.0.2:4000"), "10.0.0.2:4000");
}

}  // namespace
}  // namespace zl
