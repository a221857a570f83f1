/*
 * Builds, compares, merges and stores the lists of sources a download can be fetched from, along
 * with some arithmetic on byte ranges. Text becomes a list by being split at carriage returns,
 * cleaned, trimmed, escaped and parsed, and pieces that fail on the way are dropped. Matching
 * between lists goes by URL text, and merging fills gaps without replacing values. Credential
 * origins are recorded in a mirror's attributes, so they survive later changes of its URL. Saving
 * puts the URL back among the attributes, and loading takes it out again.
 */
#include "queue/mirror_list.h"

#include <algorithm>
#include <cstdio>

#include "core/string_url_helpers.h"

namespace zl {

namespace {

// Pieces of this length or shorter cannot be a URL worth fetching.
constexpr std::size_t kShortestMirrorText = 7;

// Texts of different length are unequal, as std::equal gets both ends. The casts matter because
// tolower is undefined for negative char values.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

// Removes C0 and C1 control characters and DEL from UTF-8 text.
std::string WithoutControlCharacters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            continue;
        }
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                ++i;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// Returns a view into the argument, which must outlive it. In " ab " the first other character is
// at 1 and the last at 2, giving length 2.
std::string_view TrimSpaces(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Reads the number of continuation bytes from each lead byte and checks that they are there. A
// stray continuation byte, C0, C1 or anything above F4 cannot lead and fails.
bool IsValidUTF8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        std::size_t extra = 0;
        if (c < 0x80) {
            extra = 0;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
        } else {
            return false;
        }
        // Keeps the loop below inside the text: E2 82 at the end needs two more bytes but has one,
        // so 0 + 2 >= 2 fails it.
        if (i + extra >= bytes.size() && extra > 0) {
            return false;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += extra + 1;
    }
    return true;
}

}  // namespace

void LongRangeMake(LongRange& out, std::int64_t location, std::int64_t length) {
    out = {location, length};
}

// For example {0, 100} and {50, 100} start at 50 and end at 100, which gives {50, 50}.
void LongRangeIntersection(LongRange& out, const LongRange& a, const LongRange& b) {
    const std::int64_t start = std::max(a.location, b.location);
    const std::int64_t end = std::min(a.location + a.length, b.location + b.length);
    out = end < start ? LongRange{0, 0} : LongRange{start, end - start};
}

std::string LongRangeCopyDescription(const LongRange& range) {
    // Two 64-bit numbers take up to 20 characters each; with 27 of fixed text and the terminator
    // that makes 68, so nothing is cut off.
    char text[80];
    std::snprintf(text, sizeof text, "LongRange location=%lld length=%lld",
                  static_cast<long long>(range.location), static_cast<long long>(range.length));
    return text;
}

bool LongRangeEqual(const LongRange& a, const LongRange& b) {
    return a == b;
}

std::optional<MirrorList> CreateMirrorListFromText(std::string_view text,
                                                   const std::optional<std::string>& referer) {
    MirrorList list;
    for (std::string_view piece : SplitCString(text, '\r')) {
        // Lines ending in CR LF work because the LF left at the front of the next piece is removed
        // here. The trimmed view below points into this string, so it has to stay alive.
        const std::string cleaned = WithoutControlCharacters(piece);
        const std::string_view trimmed = TrimSpaces(cleaned);
        if (trimmed.size() <= kShortestMirrorText) {
            continue;
        }
        // Braces mark URL patterns and stay as they are.
        auto url = Url::Parse(CopyPercentEscaped(trimmed, "{}"));
        if (!url) {
            continue;
        }
        Mirror mirror{std::move(*url), {}};
        if (referer) {
            mirror.attributes.emplace(kMirrorRefererKey, Value::String(*referer));
        }
        list.push_back(std::move(mirror));
    }
    // Callers get either nothing or a list with at least one mirror, so index 0 exists.
    if (list.empty()) {
        return std::nullopt;
    }
    return list;
}

std::optional<MirrorList> CreateMirrorListFromCString(std::string_view utf8,
                                                      const std::optional<std::string>& referer) {
    // Checked as a whole first: one bad byte rejects all the lines, not just its own.
    if (!IsValidUTF8(utf8)) {
        return std::nullopt;
    }
    return CreateMirrorListFromText(utf8, referer);
}

bool AllMirrorsHaveValidScheme(const MirrorList& list) {
    return std::all_of(list.begin(), list.end(), [](const Mirror& mirror) {
        const std::string_view scheme = mirror.url.Scheme();
        return EqualsIgnoringCase(scheme, "http") || EqualsIgnoringCase(scheme, "https") ||
               EqualsIgnoringCase(scheme, "ftp");
    });
}

bool MirrorListsEqual(const MirrorList& a, const MirrorList& b) {
    if (a.size() != b.size()) {
        return false;
    }
    // Two lists holding the same A and B are unequal, since A is also compared with B. Two empty
    // lists are equal because there is no pair to fail.
    for (const Mirror& left : a) {
        for (const Mirror& right : b) {
            const std::string* leftReferer = left.Referer();
            const std::string* rightReferer = right.Referer();
            if (left.url.Text() != right.url.Text() || !leftReferer || !rightReferer ||
                *leftReferer != *rightReferer) {
                return false;
            }
        }
    }
    return true;
}

// Returns the first match or null. The pointer leads into the list and is invalid once the vector
// reallocates or the entry is erased.
const Mirror* FindMirrorWithURL(const MirrorList& list, const Url& url) {
    const auto found = std::find_if(list.begin(), list.end(), [&](const Mirror& mirror) {
        return mirror.url.Text() == url.Text();
    });
    return found == list.end() ? nullptr : &*found;
}

Mirror* FindMirrorWithURL(MirrorList& list, const Url& url) {
    // The cast to const selects the other overload, without which this would call itself; the
    // const taken off again was added only here.
    return const_cast<Mirror*>(FindMirrorWithURL(static_cast<const MirrorList&>(list), url));
}

void CollectMirrorHostNames(const MirrorList& list, std::vector<std::string>& hosts) {
    for (const Mirror& mirror : list) {
        if (!mirror.url.Host().empty()) {
            hosts.emplace_back(mirror.url.Host());
        }
    }
}

bool IsFTPDirectoryDownload(const MirrorList& list) {
    if (list.empty()) {
        return false;
    }
    const Url& url = list.front().url;
    const std::string_view path = url.Path();
    // The path is tested for being empty first, because back() on an empty view is undefined. Only
    // the first mirror decides.
    return EqualsIgnoringCase(url.Scheme(), "ftp") && !path.empty() && path.back() == '/';
}

void MergeMirrorAttributes(MirrorList& list, const MirrorList& second) {
    // Works in one direction: mirrors found only in the second list are not added, and values
    // already present win.
    for (Mirror& mirror : list) {
        if (const Mirror* match = FindMirrorWithURL(second, mirror.url)) {
            AddMissingDictionaryEntries(mirror.attributes, match->attributes);
        }
    }
}

void AddMissingDictionaryEntries(Dictionary& target, const Dictionary& source) {
    for (const auto& [key, value] : source) {
        target.emplace(key, value);  // keeps the target's value of a key both have
    }
}

void RemoveKeyFromMirrors(MirrorList& list, std::string_view key) {
    for (Mirror& mirror : list) {
        if (const auto found = mirror.attributes.find(key); found != mirror.attributes.end()) {
            mirror.attributes.erase(found);
        }
    }
}

// Drops the user information first and the fragment second, so "page#top" ends up as "page".
std::optional<std::string> RefererText(const Url& page) {
    const auto withoutUser = page.HasUserInfo() ? page.WithoutUserInfo() : page;
    if (!withoutUser)
        return std::nullopt;
    std::string text = withoutUser->Text();
    if (const auto hash = text.find('#'); hash != std::string::npos)
        text.erase(hash);
    return text;
}

std::optional<std::string> OriginText(const Url& url) {
    const auto connection = net::ParseUrl(url.Text());
    if (!connection || connection->host.empty())
        return std::nullopt;
    return connection->scheme + "://" + connection->Authority() + "/";
}

// Falls back to the mirror's own URL both when no origin is recorded and when the recorded text
// does not parse.
Url CredentialOrigin(const Mirror& mirror) {
    const std::string* text = FindString(mirror.attributes, kMirrorCredentialOriginKey);
    auto origin = text ? Url::Parse(*text) : std::nullopt;
    return origin ? *origin : mirror.url;
}

// Must run before a redirect replaces a mirror's URL, or the new host would be recorded. Running
// it again changes nothing, as recorded origins are skipped; a URL without a host gets none.
void KeepCredentialOrigins(MirrorList& list) {
    for (Mirror& mirror : list) {
        if (mirror.attributes.contains(std::string(kMirrorCredentialOriginKey)))
            continue;
        if (auto origin = OriginText(mirror.url))
            mirror.attributes.emplace(kMirrorCredentialOriginKey,
                                      Value::String(std::move(*origin)));
    }
}

MirrorList CopyMirrorList(const MirrorList& list, bool withCredentials,
                          const std::optional<std::string>& user, const std::string& password) {
    // The changes are made to a copy, so the caller's list keeps its URLs without the added
    // log-in. Order and attributes stay the same.
    MirrorList copy = list;
    if (!withCredentials) {
        return copy;
    }
    for (Mirror& mirror : copy) {
        const auto text = CopyURLWithCredentials(mirror.url.Text(), user, password);
        if (auto url = text ? Url::Parse(*text) : std::nullopt) {
            mirror.url = std::move(*url);
        }
    }
    return copy;
}

Array CopyMirrorListForSaving(const MirrorList& list) {
    Array saved;
    saved.reserve(list.size());
    for (const Mirror& mirror : list) {
        Dictionary dict = mirror.attributes;
        // Assigns rather than inserts, so the mirror's URL wins over a "url" key that may be among
        // the attributes.
        dict.insert_or_assign(std::string(kMirrorURLKey), Value::String(mirror.url.Text()));
        saved.push_back(Value::MakeDictionary(std::move(dict)));
    }
    return saved;
}

MirrorList CopyMirrorListFromSaved(const Array& saved) {
    MirrorList list;
    for (const Value& entry : saved) {
        const Dictionary* dict = entry.AsDictionary();
        const std::string* text = dict ? FindString(*dict, kMirrorURLKey) : nullptr;
        auto url = text ? Url::Parse(*text) : std::nullopt;
        if (!url) {
            continue;
        }
        Dictionary attributes = *dict;
        // The key is known to exist here, since its text was just parsed. Erasing it leaves the
        // URL member as the only copy, which a later save writes back.
        attributes.erase(attributes.find(kMirrorURLKey));
        list.push_back({std::move(*url), std::move(attributes)});
    }
    return list;
}

}  // namespace zl
