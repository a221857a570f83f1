#pragma once

// The line protocol in which one copy logs in to another and lists what it shares: the wire text
// each side writes and how it takes the other's text apart. No sockets here: the sessions own
// them and hand these functions plain copies of the tables they read.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zl {

inline constexpr std::uint16_t kDefaultSharePort = 2550;
inline constexpr std::size_t kChallengeLength = 32;
inline constexpr std::size_t kGreetingLength = 42;
// A login or command line of this many bytes or more (without its CR LF) is refused.
inline constexpr std::size_t kMaxCommandLineBytes = 511;
inline constexpr std::size_t kMaxFolderNameBytes = 127;
inline constexpr std::uint32_t kReceivedFilesFolderUID = 22;
inline constexpr std::uint32_t kLastReservedFolderUID = 0xFFFFF;
inline constexpr std::uint32_t kMayFetchFlag = 4;
inline constexpr std::uint16_t kItemCompletedFlag = 4;
inline constexpr std::string_view kGuestAccountName = "Guest";
// Longer account names on the wire are cut to this many bytes.
inline constexpr std::size_t kMaxAccountNameBytes = 128;
inline constexpr std::string_view kLoginSeparator = "*/*/";
inline constexpr std::string_view kBadAuthenticationReply = "-ERR Bad Authentication.\r\n";
inline constexpr std::string_view kUnknownCommandReply = "-ERR unknown command\r\n";
inline constexpr std::string_view kNoComputerNameReply = "-ERR no computer name\r\n";
inline constexpr std::string_view kCommandEndLine = "CommandEnd:\r\n";

// 16 bytes from the system's random source as 32 upper-case hex digits; none when the source
// fails, so a session never runs on a guessable challenge.
std::optional<std::string> MakeLoginChallenge();
std::string FormatGreeting(std::string_view challenge);

// The upper-case hex MD5 of the challenge followed by the password's bytes.
std::string LoginResponse(std::string_view challenge, std::string_view password);
// The account name the wire carries: empty and "guest" become "Guest".
std::string LoginAccountName(std::string_view account);
std::string FormatLoginLine(std::string_view account, std::string_view challenge,
                            std::string_view password);

// One account as a session checks it, copied out of the sharing users and the keychain.
struct SessionAccount {
    std::string name;
    std::string password;
    std::vector<std::uint32_t> access;
    std::vector<std::uint32_t> dlAccess;
    bool canUpload = false;
};
using AccountDirectory = std::function<std::optional<SessionAccount>(std::string_view name)>;

// Compares two secrets, or answers proving one, in a time that tells nothing of where they
// differ.
bool SameSecret(std::string_view a, std::string_view b);

// The account a login line (without its CR LF) proves, or none: an overlong line, no separator,
// an unknown account, "Guest" while guests are off, a wrong response.
std::optional<SessionAccount> CheckLogin(std::string_view loginLine, std::string_view challenge,
                                         const AccountDirectory& accounts, bool guestEnabled);
std::string FormatLoginAccepted(const SessionAccount& account);

// Cuts the server's input into lines at CR LF, across reads; a line that grows past the limit
// is dropped up to its CR LF and comes out marked overlong.
struct ReceivedLine {
    std::string text;
    bool overlong = false;
};
class CommandLineReader {
  public:
    std::vector<ReceivedLine> Feed(std::string_view bytes);

  private:
    std::string pending_;
    bool discarding_ = false;
};

enum class SharingCommand { Name, Folders, Items, Recv, Quit, Unknown };
SharingCommand ParseCommand(const ReceivedLine& line);

// Text the server converts for the wire: invalid UTF-8 and line ends become "?", so a value
// never ends its line early.
std::string WireText(std::string_view text);

// None when the system gives no usable name.
std::string FormatNameReply(const std::optional<std::string>& computerName);

struct SharedFolderRow {
    std::uint32_t uid = 0;
    std::string name;
    std::uint32_t flags = 0;
    std::vector<std::uint32_t> itemUIDs;
};
struct SharedItemRow {
    std::uint32_t uid = 0;
    std::string name;
    // Mirror URLs already without user names and passwords.
    std::vector<std::string> urls;
    std::optional<std::string> referer;
    std::int32_t downloadCount = 0;
    std::int64_t size = 0;
    std::uint16_t flags = 0;
    bool completed = false;
    // Seconds since 1 January 1904.
    std::uint32_t startDate = 0;
    std::uint32_t endDate = 0;
};
struct ReceivedFileRow {
    std::string name;
    std::int64_t size = 0;
    std::string uuid;
    bool complete = false;
    // Canonical path of the file, none when it cannot be found.
    std::optional<std::string> path;
};
using ItemDirectory = std::function<std::optional<SharedItemRow>(std::uint32_t uid)>;

bool FolderIsVisible(std::uint32_t folderUID, const SessionAccount& account);
bool MayFetchFolder(std::uint32_t folderUID, const SessionAccount& account, bool shareFiles);
// `incomingFolder` is the canonical path of the folder for received files, none when missing.
bool ReceivedFileIsVisible(const ReceivedFileRow& file,
                           const std::optional<std::string>& incomingFolder,
                           const SessionAccount& account);

std::string FormatFolderRecord(const SharedFolderRow& folder, bool mayFetch);
std::string FormatItemRecord(const SharedItemRow& item, std::uint32_t folderUID);
std::string FormatReceivedFileRecord(const ReceivedFileRow& file);

std::string FormatFoldersReply(const std::vector<SharedFolderRow>& folders,
                               const SessionAccount& account, bool shareFiles);
std::string FormatItemsReply(const std::vector<SharedFolderRow>& folders,
                             const ItemDirectory& items, const SessionAccount& account);
std::string FormatReceivedFilesReply(const std::vector<ReceivedFileRow>& files,
                                     const std::optional<std::string>& incomingFolder,
                                     const SessionAccount& account);

// The reader's side.

// The challenge of a greeting; none for fewer than 40 bytes.
std::optional<std::string> ChallengeFromGreeting(std::string_view greeting);
// The rights of an accepting login reply (0 when unreadable); none for a refusal.
std::optional<std::uint32_t> RightsFromLoginReply(std::string_view reply);

// The name of a NAME reply, sanitised for display; none for a refusal or while a line end is
// missing.
std::optional<std::string> ComputerNameFromReply(std::string_view reply);

// One "key:value" line: 0 with key and value (untrimmed) and the bytes up to and with the CR LF,
// -1 while the line has no CR LF yet, -2 for a line without ":" before its CR.
struct KeyValueLine {
    std::int32_t result = -1;
    std::string_view key;
    std::string_view value;
    std::size_t lineBytes = 0;
};
KeyValueLine ParseKeyValueLine(std::string_view text);

// "host:port" as given; a bare host gets the default share port.
std::string AddressWithSharePort(std::string_view address);

struct ListedFolder {
    std::uint32_t uid = 0;
    std::string name;
    std::uint32_t flags = 0;
};
// An item of ITEMS or a received file of RECV, which uses the same fields.
struct ListedItem {
    std::uint32_t uid = 0;
    std::uint32_t folder = 0;
    std::string name;
    std::vector<std::string> urls;
    std::optional<std::string> referer;
    std::int32_t downloadCount = 0;
    std::int64_t size = 0;
    std::int16_t flags = 0;
    // Seconds since 1 January 1904.
    std::uint32_t startDate = 0;
    std::uint32_t endDate = 0;
};

enum class ListingKind { Folders, Items, ReceivedFiles };
enum class ListingState { Reading, Finished, Refused, Malformed };

// Takes a listing reply apart however its bytes are split across reads, from its status line
// to "CommandEnd". Names and referers come out sanitised.
class ListingReader {
  public:
    explicit ListingReader(ListingKind kind) : kind_(kind) {}
    ListingState Feed(std::string_view bytes);
    ListingState state() const { return state_; }
    const std::vector<ListedFolder>& folders() const { return folders_; }
    const std::vector<ListedItem>& items() const { return items_; }
    std::size_t RecordCount() const { return folders_.size() + items_.size(); }

  private:
    void TakeStatusLine(std::string_view line);
    void TakeLine(std::string_view key, std::string_view value);
    std::size_t LongestLine() const;

    ListingKind kind_;
    ListingState state_ = ListingState::Reading;
    bool statusTaken_ = false;
    std::string pending_;
    ListedFolder folder_;
    ListedItem item_;
    std::vector<ListedFolder> folders_;
    std::vector<ListedItem> items_;
};

}  // namespace zl
