/*
 * Writes and parses both sides of a login and listing dialogue as plain strings. On the serving
 * side a challenge goes out in the greeting, CheckLogin turns the answer into a SessionAccount,
 * and that account's access lists then decide which records the Format...Reply functions write. On
 * the asking side the challenge is cut out of the greeting, answered by FormatLoginLine, and the
 * listing replies go through ListingReader. The formats must stay in step: each field written here
 * is read back by a matching key table and number parser. Only CommandLineReader and ListingReader
 * keep state between calls, so each input stream needs its own CommandLineReader and each listing
 * reply a fresh ListingReader.
 */
#include "sharing/sharing_protocol.h"

#include <openssl/crypto.h>
#include <sys/random.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "core/md5.h"
#include "core/version.h"
#include "platform/files/file_names.h"

namespace zl {

namespace {

// Two digits per byte, high half first, so 0xAF gives "AF". The case matters: CheckLogin compares
// the response text byte for byte, and lower-case digits would not match.
std::string UpperHex(const std::uint8_t* bytes, std::size_t count) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        hex.push_back(kDigits[bytes[i] >> 4]);
        hex.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return hex;
}

// On false the buffer may be partly filled, so the caller must throw it away.
bool FillRandom(std::uint8_t* bytes, std::size_t count) {
    std::size_t filled = 0;
    while (filled < count) {
        // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the
        // loop asks again for the remainder.
        const ssize_t got = getrandom(bytes + filled, count - filled, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero counts as a failure too, since retrying without progress could loop for ever.
        if (got <= 0) {
            return false;
        }
        filled += static_cast<std::size_t>(got);
    }
    return true;
}

bool Contains(const std::vector<std::uint32_t>& uids, std::uint32_t uid) {
    return std::find(uids.begin(), uids.end(), uid) != uids.end();
}

// Dates travel as decimals with six places, so 3000000000 becomes "3000000000.000000".
// LeadingUnsigned on the reading side stops at the point and gets the whole seconds back.
std::string DateField(std::uint32_t seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%lf", static_cast<double>(seconds));
    return text;
}

// The closing slash makes a prefix test stop at a folder boundary: "/in/Bob/" does not match
// "/in/Bobby/a.zip", while "/in/Bob" would.
std::string FolderPrefix(std::string folder) {
    if (folder.empty() || folder.back() != '/') {
        folder.push_back('/');
    }
    return folder;
}

// The longest listing line a reader holds while waiting for its CR LF.
constexpr std::size_t kMaxFolderListingLineBytes = 384;
constexpr std::size_t kMaxItemListingLineBytes = 7000;

// One set of keys serves the three listings; the tables below decide which of them a listing
// knows.
enum class ListingKey {
    CommandEnd,
    UID,
    Folder,
    Name,
    URL,
    Referer,
    DLCount,
    Size,
    Flags,
    Start,
    End,
    ItemEnd
};
struct KeyWord {
    std::string_view leading;
    ListingKey key;
};
// Keys are known by their leading characters, tried in this order.
constexpr KeyWord kFolderKeys[] = {{"CommandEnd", ListingKey::CommandEnd},
                                   {"UID", ListingKey::UID},
                                   {"Flags", ListingKey::Flags},
                                   {"Name", ListingKey::Name},
                                   {"ItemEnd", ListingKey::ItemEnd}};
constexpr KeyWord kItemKeys[] = {{"CommandEnd", ListingKey::CommandEnd},
                                 {"DLCount", ListingKey::DLCount},
                                 {"Size", ListingKey::Size},
                                 {"Folder", ListingKey::Folder},
                                 {"Start", ListingKey::Start},
                                 {"End", ListingKey::End},
                                 {"UID", ListingKey::UID},
                                 {"Fla", ListingKey::Flags},
                                 {"URL", ListingKey::URL},
                                 {"Name", ListingKey::Name},
                                 {"Referer", ListingKey::Referer},
                                 {"ItemEnd", ListingKey::ItemEnd}};
// Received files have no UID, Folder or Referer key here, so such lines are passed over and those
// fields keep their defaults.
constexpr KeyWord kReceivedFileKeys[] = {{"CommandEnd", ListingKey::CommandEnd},
                                         {"DLCount", ListingKey::DLCount},
                                         {"Size", ListingKey::Size},
                                         {"Start", ListingKey::Start},
                                         {"End", ListingKey::End},
                                         {"Fla", ListingKey::Flags},
                                         {"Name", ListingKey::Name},
                                         {"URL", ListingKey::URL},
                                         {"ItemEnd", ListingKey::ItemEnd}};

// Matches by prefix and case, so "Flags" is found through "Fla". No word in a table begins with
// another one at present; a new word that does must stand before the shorter one, or the shorter
// one takes its lines.
template <std::size_t N>
std::optional<ListingKey> RecogniseKey(const KeyWord (&words)[N], std::string_view key) {
    for (const KeyWord& word : words) {
        if (key.starts_with(word.leading)) {
            return word.key;
        }
    }
    return std::nullopt;
}

// Base detection as C reads numbers: "0x" hexadecimal, a leading 0 octal, else decimal.
std::uint64_t UnsignedAnyBase(std::string_view value) {
    // The copy supplies the terminating zero that strtoull needs and a string_view lacks. Text
    // that starts with no number gives 0, so a bad value does not stop the listing.
    return std::strtoull(std::string(value).c_str(), nullptr, 0);
}

std::int64_t SignedAnyBase(std::string_view value) {
    return std::strtoll(std::string(value).c_str(), nullptr, 0);
}

// A leading zero stays decimal here: "010" is 10, where SignedAnyBase gives 8.
std::int64_t SignedDecimal(std::string_view value) {
    return std::strtoll(std::string(value).c_str(), nullptr, 10);
}

// The digits before any decimal point.
std::uint32_t LeadingUnsigned(std::string_view value) {
    return static_cast<std::uint32_t>(std::strtoul(std::string(value).c_str(), nullptr, 10));
}

// Takes apart the list that FormatItemRecord joins with single CRs. For "a\rb" the first pass
// takes bytes 0 to 1, the second starts at 2 and takes "b", and start becomes 4, past the size of
// 3, which ends the loop. Empty pieces are dropped, so an empty value gives no URLs.
std::vector<std::string> SplitMirrorURLs(std::string_view value) {
    std::vector<std::string> urls;
    std::size_t start = 0;
    while (start <= value.size()) {
        const std::size_t end = std::min(value.find('\r', start), value.size());
        if (end > start) {
            urls.push_back(WireText(value.substr(start, end - start)));
        }
        start = end + 1;
    }
    return urls;
}

void ApplyFolderField(ListingKey key, std::string_view value, ListedFolder& folder) {
    switch (key) {
        case ListingKey::UID:
            folder.uid = static_cast<std::uint32_t>(UnsignedAnyBase(value));
            break;
        case ListingKey::Flags:
            folder.flags = static_cast<std::uint32_t>(UnsignedAnyBase(value));
            break;
        case ListingKey::Name:
            // The name is sanitised before it is cut, so the byte limit holds for the text that is
            // stored.
            folder.name =
                TruncateAtCharacterBoundary(SanitizeDisplayText(value), kMaxFolderNameBytes);
            break;
        default:
            break;
    }
}

void ApplyItemField(ListingKey key, std::string_view value, ListedItem& item) {
    switch (key) {
        case ListingKey::DLCount:
            item.downloadCount = static_cast<std::int32_t>(SignedDecimal(value));
            break;
        case ListingKey::Size:
            item.size = SignedAnyBase(value);
            break;
        case ListingKey::Folder:
            item.folder = static_cast<std::uint32_t>(UnsignedAnyBase(value));
            break;
        case ListingKey::Start:
            item.startDate = LeadingUnsigned(value);
            break;
        case ListingKey::End:
            item.endDate = LeadingUnsigned(value);
            break;
        case ListingKey::UID:
            item.uid = static_cast<std::uint32_t>(UnsignedAnyBase(value));
            break;
        case ListingKey::Flags:
            // The writer sends the 16 flag bits as a signed number, so a set top bit arrives as a
            // negative value and must be read as signed.
            item.flags = static_cast<std::int16_t>(SignedDecimal(value));
            break;
        case ListingKey::URL:
            item.urls = SplitMirrorURLs(value);
            break;
        case ListingKey::Name:
            // An empty name stays empty, so the reader names the item after its URL.
            item.name = value.empty() ? std::string() : SanitizeFileName(value);
            break;
        case ListingKey::Referer:
            item.referer = SanitizeDisplayText(value);
            break;
        default:
            break;
    }
}

}  // namespace

std::optional<std::string> MakeLoginChallenge() {
    // UpperHex makes two digits of each byte, so half of kChallengeLength is enough; that length
    // must stay even.
    std::uint8_t bytes[kChallengeLength / 2];
    if (!FillRandom(bytes, sizeof bytes)) {
        return std::nullopt;
    }
    return UpperHex(bytes, sizeof bytes);
}

// With a build number of up to four digits the part before the challenge is exactly 7 characters,
// as in "ZL0123<". ChallengeFromGreeting relies on that fixed offset.
std::string FormatGreeting(std::string_view challenge) {
    char version[16];
    std::snprintf(version, sizeof version, "ZL%.4d<", kBuildNumber);
    return version + std::string(challenge) + ">\r\n";
}

// Both sides must join the two in this order. An empty password is valid input and leaves the
// digest of the challenge alone.
std::string LoginResponse(std::string_view challenge, std::string_view password) {
    const MD5Digest digest = MD5Of(std::string(challenge) + std::string(password));
    return UpperHex(digest.data(), digest.size());
}

// Both the sender and CheckLogin pass names through here, so the guest account has one spelling
// before it is compared or looked up. Only the exact "guest" is mapped; other spellings, such as
// "GUEST", stay as they are.
std::string LoginAccountName(std::string_view account) {
    if (account.empty() || account == "guest") {
        return std::string(kGuestAccountName);
    }
    return std::string(account);
}

std::string FormatLoginLine(std::string_view account, std::string_view challenge,
                            std::string_view password) {
    return LoginAccountName(account) + std::string(kLoginSeparator) +
           LoginResponse(challenge, password) + "\r\n";
}

bool SameSecret(std::string_view a, std::string_view b) {
    // The sizes are compared first because CRYPTO_memcmp reads the same count from both sides. A
    // different length answers at once, which tells little here, as a login response has a fixed
    // length.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Recomputes the response from the stored password and the challenge this session sent, so the
// challenge must be the very one in its greeting. Each kind of refusal gives the same empty
// result, and the caller cannot tell an unknown account from a wrong password.
std::optional<SessionAccount> CheckLogin(std::string_view loginLine, std::string_view challenge,
                                         const AccountDirectory& accounts, bool guestEnabled) {
    if (loginLine.size() > kMaxCommandLineBytes) {
        return std::nullopt;
    }
    // The response is hex, so the last separator is the one that ends the name.
    const std::size_t separator = loginLine.rfind(kLoginSeparator);
    if (separator == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string name =
        LoginAccountName(loginLine.substr(0, std::min(separator, kMaxAccountNameBytes)));
    const std::string_view response = loginLine.substr(separator + kLoginSeparator.size());
    // Tested on the mapped name, so an empty name and "guest" are refused as well while guests are
    // off.
    if (name == kGuestAccountName && !guestEnabled) {
        return std::nullopt;
    }
    std::optional<SessionAccount> account = accounts(name);
    if (!account || !SameSecret(response, LoginResponse(challenge, account->password))) {
        return std::nullopt;
    }
    // The password has done its work once the response matches; the returned account is kept
    // without it.
    account->password.clear();
    return account;
}

// The digit after "+OK" is the upload right, which RightsFromLoginReply reads back as a number.
std::string FormatLoginAccepted(const SessionAccount& account) {
    return "+OK " + std::to_string(account.canUpload ? 1 : 0) + " Authentication accepted.\r\n";
}

// Returns the lines completed by these bytes, possibly none or several, in order of arrival; an
// unfinished rest waits in pending_ for the next call.
std::vector<ReceivedLine> CommandLineReader::Feed(std::string_view bytes) {
    std::vector<ReceivedLine> lines;
    pending_.append(bytes);
    std::size_t end;
    while ((end = pending_.find("\r\n")) != std::string::npos) {
        // The limit is tested here as well because a long line can arrive whole in one read,
        // without discarding_ ever having been set. An overlong line still yields one entry, so
        // each line sent can get its answer.
        if (discarding_ || end > kMaxCommandLineBytes) {
            lines.push_back({{}, true});
            discarding_ = false;
        } else {
            lines.push_back({pending_.substr(0, end), false});
        }
        pending_.erase(0, end + 2);
    }
    const bool endsInCR = !pending_.empty() && pending_.back() == '\r';
    // A closing CR may be the first half of the line end and is not counted: 511 bytes and a CR
    // are still within the limit, 512 bytes without one are not.
    if (pending_.size() - (endsInCR ? 1 : 0) > kMaxCommandLineBytes || discarding_) {
        discarding_ = true;
        // The dropped text is not kept, so an endless line takes no growing memory. The CR must
        // stay, or a CR LF split between two reads would be missed and the next command swallowed
        // with this line.
        pending_ = endsInCR ? "\r" : "";
    }
    return lines;
}

// Commands match whole and in upper case only; "name" or "NAME " with a trailing space is Unknown.
SharingCommand ParseCommand(const ReceivedLine& line) {
    if (line.overlong) {
        return SharingCommand::Unknown;
    }
    if (line.text == "NAME") {
        return SharingCommand::Name;
    }
    if (line.text == "FOLDERS") {
        return SharingCommand::Folders;
    }
    if (line.text == "ITEMS") {
        return SharingCommand::Items;
    }
    if (line.text == "RECV") {
        return SharingCommand::Recv;
    }
    if (line.text == "QUIT") {
        return SharingCommand::Quit;
    }
    return SharingCommand::Unknown;
}

std::string WireText(std::string_view text) {
    std::string wire;
    wire.reserve(text.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < length;) {
        const std::int32_t start = i;
        UChar32 c = 0;
        // U8_NEXT moves i past one character or one ill-formed sequence and gives a negative c for
        // the latter. A "?" may thus stand for several bytes, and the result is never longer than
        // the text.
        U8_NEXT(bytes, i, length, c);
        if (c < 0 || c == '\r' || c == '\n') {
            wire.push_back('?');
        } else {
            wire.append(
                text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
    }
    return wire;
}

std::string FormatNameReply(const std::optional<std::string>& computerName) {
    if (!computerName || computerName->empty()) {
        return std::string(kNoComputerNameReply);
    }
    return "+OK\r\n" + WireText(*computerName) + "\r\n";
}

// UIDs up to 0xFFFFF (1048575) are reserved and stay hidden even if the access list names them,
// except 22, the received files. The first ordinary folder UID is 1048576.
bool FolderIsVisible(std::uint32_t folderUID, const SessionAccount& account) {
    const bool shareable =
        folderUID > kLastReservedFolderUID || folderUID == kReceivedFilesFolderUID;
    return shareable && Contains(account.access, folderUID);
}

// Says nothing about visibility: FormatFoldersReply asks only after FolderIsVisible has let the
// folder through.
bool MayFetchFolder(std::uint32_t folderUID, const SessionAccount& account, bool shareFiles) {
    return shareFiles && Contains(account.dlAccess, folderUID);
}

// With "/in" as the incoming folder, "/in/a.zip" and "/in/Guest/a.zip" are shown to each account
// that has access to folder 22, and "/in/Bob/a.zip" only to Bob. Files in other subfolders stay
// hidden. The test is on text alone, so both paths must be canonical.
bool ReceivedFileIsVisible(const ReceivedFileRow& file,
                           const std::optional<std::string>& incomingFolder,
                           const SessionAccount& account) {
    if (!Contains(account.access, kReceivedFilesFolderUID) || !incomingFolder || !file.complete ||
        !file.path) {
        return false;
    }
    const std::string incoming = FolderPrefix(*incomingFolder);
    const std::string& path = *file.path;
    const std::string guestFolder = incoming + std::string(kGuestAccountName) + "/";
    const std::string accountFolder = incoming + SanitizeFileName(account.name) + "/";
    // No further slash after the prefix means that the file lies in the folder itself and not in a
    // subfolder.
    const bool directlyInIncoming =
        path.starts_with(incoming) && path.find('/', incoming.size()) == std::string::npos;
    return path.starts_with(guestFolder) || path.starts_with(accountFolder) || directlyInIncoming;
}

std::string FormatFolderRecord(const SharedFolderRow& folder, bool mayFetch) {
    const std::uint32_t flags = folder.flags | (mayFetch ? kMayFetchFlag : 0);
    // Unsafe bytes are replaced before the cut, so the limit applies to the text as sent.
    return "UID:" + std::to_string(folder.uid) +
           "\r\nName:" + TruncateAtCharacterBoundary(WireText(folder.name), kMaxFolderNameBytes) +
           "\r\nFlags:" + std::to_string(flags) + "\r\nItemEnd:\r\n";
}

std::string FormatItemRecord(const SharedItemRow& item, std::uint32_t folderUID) {
    std::string urls;
    for (const std::string& url : item.urls) {
        // WireText turns a CR inside a URL into "?", so the only CRs in the list are the
        // separators that SplitMirrorURLs looks for.
        urls += (urls.empty() ? "" : "\r") + WireText(url);
    }
    // Sent as a signed 16-bit number to suit the reader: 0x8001 goes out as -32767.
    const auto flags =
        static_cast<std::int16_t>(item.flags | (item.completed ? kItemCompletedFlag : 0));
    std::string record = "UID:" + std::to_string(item.uid) +
                         "\r\nFolder:" + std::to_string(folderUID) +
                         "\r\nName:" + WireText(item.name) + "\r\nURL:" + urls + "\r\n";
    if (item.referer) {
        record += "Referer:" + WireText(*item.referer) + "\r\n";
    }
    // ItemEnd must come last, since the reader stores the record when it sees it and counts later
    // fields towards the next one.
    return record + "DLCount:" + std::to_string(item.downloadCount) +
           "\r\nSize:" + std::to_string(item.size) + "\r\nFlags:" + std::to_string(flags) +
           "\r\nStart:" + DateField(item.startDate) + "\r\nEnd:" + DateField(item.endDate) +
           "\r\nItemEnd:\r\n";
}

std::string FormatReceivedFileRecord(const ReceivedFileRow& file) {
    return "Name:" + WireText(file.name) + "\r\nSize:" + std::to_string(file.size) +
           "\r\nURL:receivedFile?" + WireText(file.uuid) + "\r\nItemEnd:\r\n";
}

std::string FormatFoldersReply(const std::vector<SharedFolderRow>& folders,
                               const SessionAccount& account, bool shareFiles) {
    std::string reply = "+OK\r\n";
    for (const SharedFolderRow& folder : folders) {
        if (FolderIsVisible(folder.uid, account)) {
            reply += FormatFolderRecord(folder, MayFetchFolder(folder.uid, account, shareFiles));
        }
    }
    return reply + std::string(kCommandEndLine);
}

std::string FormatItemsReply(const std::vector<SharedFolderRow>& folders,
                             const ItemDirectory& items, const SessionAccount& account) {
    std::string reply = "+OK\r\n";
    for (const SharedFolderRow& folder : folders) {
        // FolderIsVisible would admit the received files' folder, so the reserved range is tested
        // again here; those files are listed by FormatReceivedFilesReply.
        if (folder.uid <= kLastReservedFolderUID || !FolderIsVisible(folder.uid, account)) {
            continue;
        }
        for (std::uint32_t uid : folder.itemUIDs) {
            // A UID that the directory no longer knows is left out. An item held by two visible
            // folders is written twice, each time with that folder's UID.
            if (const std::optional<SharedItemRow> item = items(uid)) {
                reply += FormatItemRecord(*item, folder.uid);
            }
        }
    }
    return reply + std::string(kCommandEndLine);
}

std::string FormatReceivedFilesReply(const std::vector<ReceivedFileRow>& files,
                                     const std::optional<std::string>& incomingFolder,
                                     const SessionAccount& account) {
    std::string reply = "+OK\r\n";
    for (const ReceivedFileRow& file : files) {
        if (ReceivedFileIsVisible(file, incomingFolder, account)) {
            reply += FormatReceivedFileRecord(file);
        }
    }
    return reply + std::string(kCommandEndLine);
}

std::optional<std::string> ChallengeFromGreeting(std::string_view greeting) {
    static constexpr std::size_t kChallengeOffset = 7;
    // The least length is 7 + 32 + 1 = 40 bytes: the prefix, the challenge and the ">" after it.
    // The characters around the challenge are not checked.
    if (greeting.size() < kChallengeOffset + kChallengeLength + 1) {
        return std::nullopt;
    }
    return std::string(greeting.substr(kChallengeOffset, kChallengeLength));
}

std::optional<std::uint32_t> RightsFromLoginReply(std::string_view reply) {
    if (!reply.starts_with("+OK")) {
        return std::nullopt;
    }
    unsigned long rights = 0;
    const std::string text(reply);
    // "+OK 1 Authentication accepted." gives 1. A reply without a number is still an acceptance,
    // only with no rights.
    if (std::sscanf(text.c_str(), "+OK %lu", &rights) != 1) {
        rights = 0;
    }
    return static_cast<std::uint32_t>(rights);
}

// For "+OK\r\nMac\r\n" the line ends are at 3 and 8, so the name is the 3 bytes from position 5. A
// refusal and an unfinished reply both give none, so the caller must tell them apart itself.
std::optional<std::string> ComputerNameFromReply(std::string_view reply) {
    const std::size_t first = reply.find("\r\n");
    if (!reply.starts_with("+OK") || first == std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t second = reply.find("\r\n", first + 2);
    if (second == std::string_view::npos) {
        return std::nullopt;
    }
    return SanitizeDisplayText(reply.substr(first + 2, second - first - 2));
}

// "UID:5\r\n" gives key "UID", value "5" and 7 line bytes. Only the first colon divides, so a URL
// keeps its own. Key and value are views into the text and last only as long as the caller's
// buffer stays unchanged.
KeyValueLine ParseKeyValueLine(std::string_view text) {
    const std::size_t end = text.find("\r\n");
    if (end == std::string_view::npos) {
        return {-1, {}, {}, 0};
    }
    const std::size_t colon = text.substr(0, end).find(':');
    if (colon == std::string_view::npos) {
        return {-2, {}, {}, 0};
    }
    return {0, text.substr(0, colon), text.substr(colon + 1, end - colon - 1), end + 2};
}

std::string AddressWithSharePort(std::string_view address) {
    if (address.find(':') != std::string_view::npos) {
        return std::string(address);
    }
    return std::string(address) + ":" + std::to_string(kDefaultSharePort);
}

ListingState ListingReader::Feed(std::string_view bytes) {
    // Finished, Refused and Malformed are final: later bytes are ignored, and a new reply needs a
    // new reader.
    if (state_ != ListingState::Reading) {
        return state_;
    }
    pending_.append(bytes);
    std::size_t at = 0;
    while (state_ == ListingState::Reading) {
        const std::string_view rest = std::string_view(pending_).substr(at);
        // The status line is handled first because it needs no colon; as a key-value line it would
        // count as malformed.
        if (!statusTaken_) {
            const std::size_t end = rest.find("\r\n");
            if (end == std::string_view::npos) {
                break;
            }
            // Past the limit however it arrived: whole in one read, or held while it grew.
            if (end > LongestLine()) {
                state_ = ListingState::Malformed;
                break;
            }
            TakeStatusLine(rest.substr(0, end));
            at += end + 2;
            continue;
        }
        const KeyValueLine line = ParseKeyValueLine(rest);
        if (line.result == -1) {
            break;
        }
        // lineBytes includes the CR LF, which the limit does not.
        if (line.result == -2 || line.lineBytes - 2 > LongestLine()) {
            state_ = ListingState::Malformed;
            break;
        }
        TakeLine(line.key, line.value);
        at += line.lineBytes;
    }
    // Erased only after the loop, since the views handed to TakeLine point into pending_.
    pending_.erase(0, at);
    const bool endsInCR = !pending_.empty() && pending_.back() == '\r';
    // Stops a line that has no end yet from growing without bound. A closing CR is left out of the
    // count, as the LF may come with the next read.
    if (state_ == ListingState::Reading && pending_.size() - (endsInCR ? 1 : 0) > LongestLine()) {
        state_ = ListingState::Malformed;
    }
    return state_;
}

// A first line other than "+OK" has a different effect for each listing: folders are refused,
// received files count as an empty finished listing, and for items the line is passed over and
// reading goes on.
void ListingReader::TakeStatusLine(std::string_view line) {
    statusTaken_ = true;
    if (kind_ == ListingKind::Items || line.starts_with("+OK")) {
        return;
    }
    state_ = kind_ == ListingKind::Folders ? ListingState::Refused : ListingState::Finished;
}

void ListingReader::TakeLine(std::string_view key, std::string_view value) {
    const std::optional<ListingKey> known =
        kind_ == ListingKind::Folders ? RecogniseKey(kFolderKeys, key)
        : kind_ == ListingKind::Items ? RecogniseKey(kItemKeys, key)
                                      : RecogniseKey(kReceivedFileKeys, key);
    // Unknown keys are skipped, so extra fields do not spoil a listing.
    if (!known) {
        return;
    }
    if (*known == ListingKey::CommandEnd) {
        // A record still open at this point, with fields but no ItemEnd, is not added to the
        // results.
        state_ = ListingState::Finished;
    } else if (*known == ListingKey::ItemEnd && kind_ == ListingKind::Folders) {
        // The exchange resets the working record to its defaults; otherwise a field missing from
        // the next record would keep this one's value.
        folders_.push_back(std::exchange(folder_, {}));
    } else if (*known == ListingKey::ItemEnd) {
        items_.push_back(std::exchange(item_, {}));
    } else if (kind_ == ListingKind::Folders) {
        ApplyFolderField(*known, value, folder_);
    } else {
        ApplyItemField(*known, value, item_);
    }
}

std::size_t ListingReader::LongestLine() const {
    return kind_ == ListingKind::Folders ? kMaxFolderListingLineBytes : kMaxItemListingLineBytes;
}

}  // namespace zl
