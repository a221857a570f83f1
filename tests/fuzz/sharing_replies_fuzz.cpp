// What a sharing client reads from a server: the greeting, the login reply, the NAME reply and
// the FOLDERS, ITEMS and RECV listings, however the reads split them; and what our own server
// writes reads back as it was meant.
#include <string>
#include <vector>

#include "platform/files/file_names.h"
#include "sharing/sharing_client.h"
#include "sharing/sharing_protocol.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/text_checks.h"

namespace {

using zl::ListedFolder;
using zl::ListedItem;
using zl::ListingKind;
using zl::ListingReader;
using zl::ListingState;
using zl::fuzz::HasControlCharacter;
using zl::fuzz::HasLineBreak;
using zl::fuzz::IsValidUtf8;

// Checks the sharing client's readers on raw bytes, and then on records that the server's
// formatters write. The control byte decides whether the bytes go to a ListingReader, whole and in
// pieces, or are cut into one-line replies. After either, the same input supplies the text and
// numbers for records that are formatted, read back and compared. Numbers must return exactly and
// flags with their added mark, while text is compared only where neither side would alter it.
bool SameFolders(const std::vector<ListedFolder>& a, const std::vector<ListedFolder>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.uid == y.uid && x.name == y.name && x.flags == y.flags;
    });
}

bool SameItem(const ListedItem& x, const ListedItem& y) {
    return x.uid == y.uid && x.folder == y.folder && x.name == y.name && x.urls == y.urls &&
           x.referer == y.referer && x.downloadCount == y.downloadCount && x.size == y.size &&
           x.flags == y.flags && x.startDate == y.startDate && x.endDate == y.endDate;
}

bool SameItems(const std::vector<ListedItem>& a, const std::vector<ListedItem>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), SameItem);
}

bool IsDisplayable(std::string_view text) {
    return IsValidUtf8(text) && !HasControlCharacter(text);
}

void CheckListing(const ListingReader& reader) {
    for (const ListedFolder& folder : reader.folders()) {
        FUZZ_CHECK(folder.name.size() <= zl::kMaxFolderNameBytes);
        FUZZ_CHECK(IsDisplayable(folder.name));
    }
    for (const ListedItem& listed : reader.items()) {
        // A listing may leave the name empty, but a name that is given must be usable for a file
        // as it stands.
        FUZZ_CHECK(listed.name.empty() || zl::IsSafeFileName(listed.name));
        FUZZ_CHECK(!listed.referer || IsDisplayable(*listed.referer));
        for (const std::string& url : listed.urls) {
            FUZZ_CHECK(!url.empty() && !HasLineBreak(url) && IsValidUtf8(url));
        }
        // The row the main list shows, and whose name a download takes.
        const zl::RemoteItem item = zl::RemoteItemFromListing(listed);
        // Turning a listing into a row may drop URLs but never adds one.
        FUZZ_CHECK(item.urls.size() <= listed.urls.size());
        FUZZ_CHECK(listed.name.empty() || item.name == listed.name);
        // With no name in the listing the row's name comes from elsewhere, and it must still suit
        // a file whenever there is a URL to download.
        FUZZ_CHECK(item.urls.empty() || zl::IsSafeFileName(item.name));
    }
}

// The listing whole, and again in pieces of one size: the same records and the same end.
void CheckListingReply(ListingKind kind, std::string_view bytes, std::size_t piece) {
    ListingReader whole(kind);
    whole.Feed(bytes);
    ListingReader parts(kind);
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        parts.Feed(bytes.substr(at, piece));
    }
    // The states are compared as well as the records, so a listing that fails must fail the same
    // way however it is split.
    FUZZ_CHECK(whole.state() == parts.state());
    FUZZ_CHECK(SameFolders(whole.folders(), parts.folders()));
    FUZZ_CHECK(SameItems(whole.items(), parts.items()));
    // The pieces gave equal records, so checking one reader covers both.
    CheckListing(whole);
}

void CheckLineReplies(std::string_view bytes) {
    std::vector<std::string> lines;
    std::size_t end;
    // Takes at most four lines, each with its CR LF. An unfinished last line is left out.
    while ((end = bytes.find("\r\n")) != std::string_view::npos && lines.size() < 4) {
        lines.emplace_back(bytes.substr(0, end + 2));
        bytes.remove_prefix(end + 2);
    }
    // Missing lines become empty strings, which keeps the indexes below valid and tries the
    // parsers on empty replies.
    lines.resize(4);
    const auto challenge = zl::ChallengeFromGreeting(lines[0]);
    // Length alone decides: 40 bytes or more, CR LF included, must give a challenge whatever the
    // text, and 39 must not.
    FUZZ_CHECK(challenge.has_value() == (lines[0].size() >= 40));
    FUZZ_CHECK(!challenge || challenge->size() == zl::kChallengeLength);
    FUZZ_CHECK(zl::RightsFromLoginReply(lines[1]).has_value() == lines[1].starts_with("+OK"));
    // The NAME reply takes two lines, the status and then the name, so they are parsed as one
    // text.
    const auto name = zl::ComputerNameFromReply(lines[2] + lines[3]);
    FUZZ_CHECK(!name || lines[2].starts_with("+OK"));
    FUZZ_CHECK(!name || IsDisplayable(*name));
}

// Numbers for a record, from the front of the input.
struct Numbers {
    // Keeps a reference, so the input must outlive this object, and copies of it go on taking from
    // the same input.
    explicit Numbers(zl::fuzz::FuzzInput& input) : input_(input) {}
    template <typename Number>
    Number Take() {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < sizeof(Number); ++i) {
            // The first byte taken ends up highest: 01 and then 02 for a 16-bit number give
            // 0x0102, which is 258.
            value = value << 8 | input_.TakeByte();
        }
        return static_cast<Number>(value);
    }

  private:
    zl::fuzz::FuzzInput& input_;
};

ListingReader ReadBack(ListingKind kind, const std::string& record) {
    ListingReader reader(kind);
    // Wrapped in the success line and the end line, a single record makes a complete reply, so the
    // reader should reach Finished.
    reader.Feed("+OK\r\n" + record + std::string(zl::kCommandEndLine));
    return reader;
}

// A value the server writes as it is and the client keeps as it is.
bool KeptAsItIs(std::string_view text) {
    // Both ends can change text, WireText when writing and SanitizeDisplayText when reading, so it
    // has to pass through each unchanged.
    return zl::WireText(text) == text && zl::SanitizeDisplayText(text) == text;
}

void CheckOwnRecords(std::string_view text, Numbers numbers) {
    // Fields of the records, one a line.
    std::vector<std::string> fields(4);
    std::size_t start = 0;
    for (std::string& field : fields) {
        // For "ab\ncd" the first field ends at 2 and the second at 5, leaving start at 6. From
        // there find gives npos, both ends are clipped to 5 and the other fields stay empty. Text
        // after a fourth line is ignored.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        field = text.substr(std::min(start, text.size()), end - std::min(start, end));
        start = end + 1;
    }
    const std::string& name = fields[0];

    // Values in braces are evaluated left to right, so the uid takes the first four bytes and the
    // flags the next four.
    const zl::SharedFolderRow folder{
        numbers.Take<std::uint32_t>(), name, numbers.Take<std::uint32_t>(), {}};
    const bool mayFetch = folder.flags & 1;
    const ListingReader folders =
        ReadBack(ListingKind::Folders, zl::FormatFolderRecord(folder, mayFetch));
    FUZZ_CHECK(folders.state() == ListingState::Finished && folders.folders().size() == 1);
    const ListedFolder& readFolder = folders.folders().front();
    FUZZ_CHECK(readFolder.uid == folder.uid);
    // The fetch mark is added to the row's own flags, which must all survive beside it.
    FUZZ_CHECK(readFolder.flags == (folder.flags | (mayFetch ? zl::kMayFetchFlag : 0)));
    // The name may differ only if it is altered on the way or longer than a folder name can be.
    FUZZ_CHECK(readFolder.name == name || !KeptAsItIs(name) ||
               name.size() > zl::kMaxFolderNameBytes);
    if (text.size() > 6000) {
        return;  // an item's line would pass what a reader holds
    }

    zl::SharedItemRow item;
    item.uid = numbers.Take<std::uint32_t>();
    item.name = name;
    item.urls = {fields[1], fields[2]};
    item.referer = fields[3];
    item.downloadCount = numbers.Take<std::int32_t>();
    item.size = numbers.Take<std::int64_t>();
    item.flags = numbers.Take<std::uint16_t>();
    item.completed = item.flags & 1;
    item.startDate = numbers.Take<std::uint32_t>();
    item.endDate = numbers.Take<std::uint32_t>();
    const std::uint32_t folderUID = numbers.Take<std::uint32_t>();
    const ListingReader items = ReadBack(ListingKind::Items, zl::FormatItemRecord(item, folderUID));
    FUZZ_CHECK(items.state() == ListingState::Finished && items.items().size() == 1);
    const ListedItem& read = items.items().front();
    FUZZ_CHECK(read.uid == item.uid && read.folder == folderUID);
    FUZZ_CHECK(read.downloadCount == item.downloadCount && read.size == item.size);
    // The flags are taken as unsigned but compared as signed 16-bit numbers: 0x8000 has to come
    // back as -32768.
    FUZZ_CHECK(read.flags == static_cast<std::int16_t>(
                                 item.flags | (item.completed ? zl::kItemCompletedFlag : 0)));
    FUZZ_CHECK(read.startDate == item.startDate && read.endDate == item.endDate);
    // An item's name also has to pass as a file name, so it has one more way to change than a
    // folder's.
    FUZZ_CHECK(read.name == name || name.empty() || zl::SanitizeFileName(name) != name ||
               !KeptAsItIs(name));
    // The referer is set even when its field is empty, so it can be dereferenced here.
    FUZZ_CHECK(read.referer == item.referer || !KeptAsItIs(*item.referer));
    // Empty URLs are not expected back: an empty first field and "a" in the second leave a list of
    // one.
    std::vector<std::string> sentURLs;
    for (const std::string& url : item.urls) {
        if (!url.empty()) {
            sentURLs.push_back(url);
        }
    }
    FUZZ_CHECK(read.urls == sentURLs || !KeptAsItIs(fields[1]) || !KeptAsItIs(fields[2]));

    const zl::ReceivedFileRow file{name, item.size, fields[1], true, std::nullopt};
    const ListingReader files =
        ReadBack(ListingKind::ReceivedFiles, zl::FormatReceivedFileRecord(file));
    FUZZ_CHECK(files.state() == ListingState::Finished && files.items().size() == 1);
    FUZZ_CHECK(files.items().front().size == file.size);
    // Unlike an item, a received file must come back with one URL even when the field is empty.
    FUZZ_CHECK(files.items().front().urls.size() == 1);

    const std::string greeting = zl::FormatGreeting(fields[1].substr(0, zl::kChallengeLength));
    // A shorter field makes a greeting with a cut challenge, for which no result is demanded.
    if (fields[1].size() >= zl::kChallengeLength) {
        FUZZ_CHECK(zl::ChallengeFromGreeting(greeting) ==
                   fields[1].substr(0, zl::kChallengeLength));
    }
    const auto computer = zl::ComputerNameFromReply(zl::FormatNameReply(name));
    FUZZ_CHECK(computer == name || name.empty() || !KeptAsItIs(name));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zl::fuzz::FuzzInput input(data, size);
    const std::uint8_t control = input.TakeByte();
    const std::string_view bytes = input.Rest();
    // The low two bits pick the reply and the upper six the piece, from 1 to 64 bytes: 13 means
    // items in pieces of 4.
    const std::size_t piece = 1 + (control >> 2);
    switch (control & 3) {
        case 0:
            CheckListingReply(ListingKind::Folders, bytes, piece);
            break;
        case 1:
            CheckListingReply(ListingKind::Items, bytes, piece);
            break;
        case 2:
            CheckListingReply(ListingKind::ReceivedFiles, bytes, piece);
            break;
        default:
            CheckLineReplies(bytes);
            break;
    }
    // A second reader starts again at the first byte, control byte included, so the numbers
    // overlap the text they are combined with. It has to stay alive while Numbers refers to it.
    zl::fuzz::FuzzInput front(data, size);
    CheckOwnRecords(bytes, Numbers(front));
    return 0;
}
