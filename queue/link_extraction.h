#pragma once

// Finding the links of a web page and deciding, for each, whether it is a wanted file and
// whether the spider follows it. Pure functions over the page bytes and the crawl's tables.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/http_auth.h"
#include "platform/net/url.h"

namespace zl {

// The tag a link was found in, which decides how it is followed.
enum class LinkTag { kFramesetFrame, kAnchor, kImage, kBodyFrame };

struct RawLink {
    std::string_view text;  // points into the page that was searched
    LinkTag tag;
};

// The link values of a page as written: the frames of a frameset, or the anchors, frames and
// (with `withImages`) images of the body. The page ends at its first NUL; comments are skipped.
std::vector<RawLink> FindRawLinks(std::string_view page, bool withImages);

inline constexpr std::size_t kCrawlTableLimit = 100000;

// The tables of one crawl. Keys are URLs without user information.
struct CrawlTables {
    std::map<std::string, std::string> current;  // pages still to fetch on this level -> referer
    std::map<std::string, std::string> next;     // pages of the next level -> referer
    std::map<std::string, int> visited;          // pages started and final URLs -> level
    std::set<std::string> found;                 // result URLs already reported
    std::deque<std::string> foundOrder;          // `found`, oldest first
    std::set<std::string> etags;                 // "Etag" values of the pages fetched

    // A generated site never ends: pages beyond the limit (visited and still to fetch
    // together) are not followed, and beyond it the oldest results are forgotten, so a
    // forgotten one found again is reported again.
    std::size_t limit = kCrawlTableLimit;
    std::size_t pagesNotFollowed = 0;
    std::size_t resultsForgotten = 0;
};

// What the job asks of the links.
struct LinkRules {
    // Wanted extensions, lower case, without the dot; none: every link is wanted.
    std::optional<std::vector<std::string>> extensions;
    bool followImages = false;
    bool followOtherHosts = false;
    // The job's log-in, and the origin (scheme, host, port) it was given for: only links to
    // that origin carry it.
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::optional<net::ConnectionUrl> credentialOrigin;
    // The saved log-in for "host:port" and a scheme; none when there is none.
    std::function<std::optional<net::Credentials>(std::string_view hostAndPort,
                                                  std::string_view scheme)>
        savedPassword;
};

// Where a page was found and how its text is encoded.
struct PageContext {
    net::ConnectionUrl base;            // the page's directory
    net::ConnectionUrl startDirectory;  // the spider never follows pages outside it
    std::string referer;                // the page URL, without user information
    int level = 0;
    std::string charset = "ISO-8859-1";
};

// The level a followed link goes to.
enum class FollowLevel { kNone, kCurrent, kNext };

// Classifies one link: returns the result string when it is a wanted file not reported yet
// (it is then in `tables.found`), and puts a page to follow into the current or next level.
std::optional<std::string> NormalizeLink(std::string_view link, FollowLevel level,
                                         const LinkRules& rules, const PageContext& page,
                                         CrawlTables& tables);

// The new wanted links of a page, in page order.
std::vector<std::string> ExtractLinks(std::string_view page, const LinkRules& rules,
                                      const PageContext& context, CrawlTables& tables);

// The directory of a page: the URL itself when its path ends with "/", else without its last
// path component; never a query nor user information.
net::ConnectionUrl DirectoryOf(const net::ConnectionUrl& url);

// The text of `bytes` in `charset` as UTF-8; an unknown charset, or bytes that are not valid
// in it, are read as ISO Latin 1, which never fails.
std::string ConvertToUTF8(std::string_view bytes, std::string_view charset);

// The charset that a "Content-Type" value names after "charset=", without quotes; none when
// it names none.
std::optional<std::string> CharsetOfContentType(std::string_view contentType);

// "host:port" as the saved passwords know a site, the port defaulting by scheme.
std::string SavedPasswordKey(const net::ConnectionUrl& url);

// The extension of the URL path's last component, without the dot; empty when it has none.
std::string PathExtension(std::string_view pathAndQuery);

}  // namespace zl
