/*
 * Holds the stream rules that need no browser: which URL counts as a repeat, how URLs are cut from
 * arriving blocks, and how referers, URL items and file URLs are spelled. RecentStreamTable and
 * URLListStream keep state between calls; the other functions work on their arguments alone.
 */
#include "browser/plugin/stream_rules.h"

#include <algorithm>

#include "platform/net/url.h"

namespace zl {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

std::string WithZeroByte(std::string_view text) {
    std::string bytes(text);
    bytes.push_back('\0');
    return bytes;
}

bool StaysInFileURL(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
           c == '-' || c == '.' || c == '_' || c == '~';
}

}  // namespace

RecentStreamTable& RecentStreamTable::Shared() {
    static RecentStreamTable table;
    return table;
}

// The paths /a/my%20file.zip and /b/my%20file.zip both give "my file.zip", so the same name from
// another folder or host counts as the same download. With neither a name nor a query, the whole
// URL is the key.
std::string RecentStreamTable::Key(std::string_view url) {
    if (const auto parsed = Url::Parse(url)) {
        const std::string last = parsed->LastPathComponent();
        const auto query = parsed->Query();
        if (!last.empty() || query) {
            return PercentDecode(last) + PercentDecode(query.value_or(""));
        }
    }
    return std::string(url);
}

// Removes expired entries on its way, advancing only when it erased nothing. A repeat does not
// renew its entry's time, so the window runs from the first stream.
bool RecentStreamTable::IsRepeat(const std::string& key, double now) {
    for (std::size_t index = 0; index < entries_.size();) {
        if (now - entries_[index].time > kRepeatWindowSeconds) {
            entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
        } else if (entries_[index].key == key) {
            return true;
        } else {
            ++index;
        }
    }
    entries_.push_back({now, key});
    return false;
}

// A block may end within a line or between CR and LF. After "a\r\nb\r" the URL "a" is stored and
// "b\r" waits for the "\n".
void URLListStream::Append(std::string_view bytes) {
    pending_.append(bytes);
    std::size_t start = 0;
    for (std::size_t end = pending_.find(kLineEnd); end != std::string::npos;
         end = pending_.find(kLineEnd, start)) {
        urls_.Append(Descriptor::Text(std::string_view(pending_).substr(start, end - start)));
        start = end + kLineEnd.size();
    }
    pending_.erase(0, start);
}

// For example, /dir/file.zip gives /dir/index.html. A URL without a slash, or ending in one, gives
// an empty descriptor.
Descriptor DerivedReferer(std::string_view url) {
    const std::size_t slash = url.rfind('/');
    if (slash == std::string_view::npos || slash + 1 == url.size()) {
        return Descriptor();
    }
    return Descriptor::Text(WithZeroByte(std::string(url.substr(0, slash + 1)) + "index.html"));
}

Descriptor URLItem(std::string_view url) {
    return Descriptor::Text(WithZeroByte(url));
}

std::string FileURL(const std::string& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string url = "file:";
    // The bytes are read as unsigned so that c >> 4 stays within 0 to 15 above 0x7F; a space,
    // 0x20, becomes %20.
    for (const unsigned char c : path) {
        if (StaysInFileURL(c)) {
            url.push_back(static_cast<char>(c));
        } else {
            url += {'%', kHex[c >> 4], kHex[c & 0xF]};
        }
    }
    return url;
}

// Counts the bytes that do not continue a UTF-8 sequence, so one accented letter of two bytes is
// still one character.
bool IsLongerThanOneCharacter(std::string_view utf8) {
    const auto characters = std::count_if(utf8.begin(), utf8.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    });
    return characters > 1;
}

}  // namespace zl
