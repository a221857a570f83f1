#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/url.h"
#include "platform/values/value.h"

namespace zl {

// A byte range of a file; a length of -1 runs to the end of the file.
struct LongRange {
    std::int64_t location = 0;
    std::int64_t length = 0;
    bool operator==(const LongRange&) const = default;
};
using LongRangeArray = std::vector<LongRange>;

void LongRangeMake(LongRange& out, std::int64_t location, std::int64_t length);
// The overlap of two ranges; {0, 0} when they do not meet, zero length when they only touch.
void LongRangeIntersection(LongRange& out, const LongRange& a, const LongRange& b);
std::string LongRangeCopyDescription(const LongRange& range);
bool LongRangeEqual(const LongRange& a, const LongRange& b);

// The keys of a mirror dictionary.
inline constexpr std::string_view kMirrorURLKey = "url";
inline constexpr std::string_view kMirrorRefererKey = "referer";
inline constexpr std::string_view kMirrorFormDataKey = "formdata";
inline constexpr std::string_view kMirrorCookieKey = "cookie";
// "scheme://host[:port]/" of the URL the mirror was first started with: the element's own
// log-in and the URL's go there only, wherever redirects lead the mirror.
inline constexpr std::string_view kMirrorCredentialOriginKey = "credential origin";
inline constexpr std::string_view kMirrorJavaScriptPriorityKey = "java script priority";
inline constexpr std::string_view kMirrorNoRestartsKey = "norestarts";
inline constexpr std::string_view kMirrorFatalErrorKey = "fatalError";
inline constexpr std::string_view kMirrorValidatedKey = "validated";
inline constexpr std::string_view kMirrorNoDateKey = "NoDate";
inline constexpr std::string_view kMirrorETagKey = "ETag";
inline constexpr std::string_view kMirrorDateStringKey = "dateString";

// One source of a download: its URL ("url") and every other key of the mirror dictionary.
// The URL is a member of its own so that no mirror can exist without one.
struct Mirror {
    Url url;
    Dictionary attributes;

    const std::string* Referer() const { return FindString(attributes, kMirrorRefererKey); }
    bool operator==(const Mirror& other) const {
        return url.Text() == other.url.Text() && attributes == other.attributes;
    }
};

// A download's sources in the order they were given; index 0 is the primary mirror.
using MirrorList = std::vector<Mirror>;

// One mirror per carriage-return-separated line that makes a URL; nothing when none does.
std::optional<MirrorList> CreateMirrorListFromText(std::string_view text,
                                                   const std::optional<std::string>& referer);
// The same for bytes that must be UTF-8; nothing when they are not.
std::optional<MirrorList> CreateMirrorListFromCString(std::string_view utf8,
                                                      const std::optional<std::string>& referer);

// Every URL has the scheme http, https or ftp (any case); true for an empty list.
bool AllMirrorsHaveValidScheme(const MirrorList& list);
// Every entry of `a` is compared with every entry of `b`: each pair must have the same URL
// and equal referers, both present. Lists of several different URLs, and lists without
// referers, therefore never compare equal; the scripting suite's duplicate guard relies on it.
bool MirrorListsEqual(const MirrorList& a, const MirrorList& b);
const Mirror* FindMirrorWithURL(const MirrorList& list, const Url& url);
Mirror* FindMirrorWithURL(MirrorList& list, const Url& url);
// Appends the host of every mirror URL that has one, in list order, duplicates kept.
void CollectMirrorHostNames(const MirrorList& list, std::vector<std::string>& hosts);
// The primary URL is an ftp URL of a folder (its path ends with "/").
bool IsFTPDirectoryDownload(const MirrorList& list);

// Adds to each mirror the keys it lacks from the first mirror of `second` with the same URL.
void MergeMirrorAttributes(MirrorList& list, const MirrorList& second);
void AddMissingDictionaryEntries(Dictionary& target, const Dictionary& source);
void RemoveKeyFromMirrors(MirrorList& list, std::string_view key);

// "scheme://host[:port]/" of a URL; none without a host.
std::optional<std::string> OriginText(const Url& url);
// The origin a mirror's credentials belong to; a mirror that never started has its URL's.
Url CredentialOrigin(const Mirror& mirror);
// Records each mirror's current origin as its credential origin where none is recorded yet.
void KeepCredentialOrigins(MirrorList& list);

// A page as a referer names it: without user information and fragment; none when it makes no
// URL.
std::optional<std::string> RefererText(const Url& page);

// A copy; with credentials every URL gets the user name and password in front of its host.
// A URL that no longer parses with them keeps its old form.
MirrorList CopyMirrorList(const MirrorList& list, bool withCredentials,
                          const std::optional<std::string>& user, const std::string& password);
// The list as the queue file stores it: dictionaries with "url" as text.
Array CopyMirrorListForSaving(const MirrorList& list);
// The reverse; an entry that is no dictionary or whose "url" is no URL text is dropped.
MirrorList CopyMirrorListFromSaved(const Array& saved);

}  // namespace zl
