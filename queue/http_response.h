#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/net/http_message.h"
#include "platform/net/stream_error.h"
#include "queue/close_reason.h"
#include "queue/mirror_list.h"

namespace zl {

// The most redirects one stream's chain follows before its mirror counts as dead.
inline constexpr int kMaxRedirects = 20;

// "bytes[:] start-end/total": the start (0 without "bytes"), the total when a number not below
// 0 follows "/".
struct ContentRange {
    std::int64_t start = 0;
    std::optional<std::int64_t> total;
};
ContentRange ParseContentRange(std::string_view value);

// The size a "Content-Length" announces: -1 when absent, unreadable, negative or exactly
// 2,147,483,647 (the mark of servers that do not know).
std::int64_t ParseAnnouncedLength(const std::optional<std::string>& value);

// The name a "Content-Disposition" gives, raw; none when it gives none (the URL's name stays).
std::optional<std::string> FileNameFromContentDisposition(std::string_view value);

// The name the data file is renamed to: escapes replaced, cut at "?", then through the one
// name sanitiser. None when nothing usable is left (only separators, controls and dots).
std::optional<std::string> CleanDispositionName(std::string_view raw);

// The name "filename*=" gives (charset'language'escaped text, RFC 5987), decoded from UTF-8 or
// ISO-8859-1; none when absent, in another charset or not well formed.
std::optional<std::string> FileNameFromExtendedDisposition(std::string_view value);

// The name a validating response gives the data file, cleaned: the "Content-Disposition" name;
// when that gives none, its "filename*=" name; without either, the final URL's last component.
std::optional<std::string> ValidatedFileName(std::optional<std::string> urlName,
                                             const std::optional<std::string>& disposition);

// Where a "Location" leads from `current`: relative references resolve against the current
// URL; user information is kept only on the same origin. None for text that makes no URL or a
// scheme other than http, https and ftp.
std::optional<Url> ResolveRedirect(const Url& current, std::string_view location);

// Scheme, host and port alike: credentials and cookies stay within one origin.
bool SameOrigin(const Url& a, const Url& b);

// What the first response of a stream asks for. The decision is made here without touching
// the task; the mirror learns its keys here ("validated", "NoDate", "norestarts", "ETag",
// "dateString", "url", "referer").
struct ResponseDecision {
    enum class Action {
        kAccept,         // go on writing the body
        kClose,          // CloseStream with `reasons`
        kAnswerAuth,     // a replacement answers the 401 with Digest credentials
        kAnswerProxy,    // a replacement answers the 407
        kRedirect,       // a replacement follows the mirror's new "url"
        kEntityChanged,  // the file changed on the server: start again from byte 0
    };
    Action action = Action::kAccept;
    CloseReasons reasons;
    net::StreamError error;
    bool keepStatusLine = false;  // the status line becomes the stream's error message
    bool streamNoRestarts = false;
    bool oneConnection = false;  // the server is busy: maxStreams falls to 1
    std::optional<std::int64_t> expectedSize;
    std::string redirectScheme;
    // The socket's send buffer while the download limit is on (a whole answer only).
    std::optional<int> sendBufferSize;
};

struct ResponseContext {
    std::int64_t rangeLocation = 0;
    bool validate = false;
    bool hasAuthChallenge = false;
    bool digestAnswered = false;
    bool hasProxyChallenge = false;
    // The request carried "If-Range" (the mirror's "dateString", without "NoDate").
    bool ifRangeSent = false;
    int redirects = 0;
    // "Bandwidth settings" "limit" (bytes a second) while its "status" is on.
    std::optional<std::int32_t> downloadLimit{};
    int maxStreams = 1;
};

// The limit's share per connection, at least 8,192 bytes.
int SendBufferSizeForLimit(std::int32_t limit, int maxStreams);

ResponseDecision DecideHTTPResponse(const net::HttpResponseHead& response,
                                    const ResponseContext& context, Mirror& mirror);

}  // namespace zl
