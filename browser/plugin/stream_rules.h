#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/appleevents/descriptor.h"

namespace zl {

// Streams opened again within this many seconds are taken as the same download.
inline constexpr double kRepeatWindowSeconds = 45.0;

// The streams of the last 45 seconds, shared by every instance of the plug-in in the browser.
class RecentStreamTable {
  public:
    static RecentStreamTable& Shared();

    // What makes two streams the same: the URL's last path component followed by its query,
    // both decoded, so that the host does not count; the whole URL when it has neither.
    static std::string Key(std::string_view url);

    // True when `key` was seen within the window; otherwise it is recorded at `now`. Entries
    // older than the window are dropped on the way.
    bool IsRepeat(const std::string& key, double now);

  private:
    struct Entry {
        double time;
        std::string key;
    };
    std::vector<Entry> entries_;
};

// The lines of an "application/x-url-list" stream, each ended by CR LF; the bytes after the last
// CR LF wait for the rest of their line.
class URLListStream {
  public:
    void Append(std::string_view bytes);
    const Descriptor& URLs() const { return urls_; }

  private:
    std::string pending_;
    Descriptor urls_ = Descriptor::List();
};

// The referer of a link whose page said none: the URL cut after its last "/" with
// "index.html" appended, ending with a zero byte as the plug-in's URL items do; 'null' when the
// URL has no "/" or ends with one.
Descriptor DerivedReferer(std::string_view url);

// A stream's URL as the event carries it: its bytes and a zero byte.
Descriptor URLItem(std::string_view url);

// "file:" and the path, escaped, as a browser opens a local page.
std::string FileURL(const std::string& path);

// Text of more than one character (UTF-8 continuation bytes do not count).
bool IsLongerThanOneCharacter(std::string_view utf8);

}  // namespace zl
