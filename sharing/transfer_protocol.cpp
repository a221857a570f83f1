/*
 * Turns the text of transfer requests into checked values and builds the reply texts, without
 * touching a socket. A request is routed by method and last path component, and range and
 * announced size fields are parsed defensively because they come from the peer. For
 * authentication, NonceIssuer issues a nonce that FormatChallenge sends out; the answer is split
 * by ParseDigestAnswer, its nonce is judged or taken, and its response can be compared with
 * ExpectedDigestResponse. Apart from NonceIssuer, which guards its state with a mutex, the
 * functions keep no state between calls.
 */
#include "sharing/transfer_protocol.h"

#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "core/base64.h"
#include "core/md5.h"
#include "platform/net/http_auth.h"
#include "platform/net/url.h"

namespace zl {
namespace {

using net::EqualsIgnoringCase;

std::string HexDigest(std::string_view text) {
    const MD5Digest digest = MD5Of(text);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(32);
    for (const std::uint8_t byte : digest) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0xF];
    }
    return hex;
}

// A decimal number that fills the whole text, optionally signed.
template <typename Number>
std::optional<Number> WholeNumber(std::string_view text) {
    // Twenty characters hold the largest unsigned 64-bit number and the smallest signed one, so no
    // valid value is cut off.
    if (text.empty() || text.size() > 20) {
        return std::nullopt;
    }
    const std::string copy(text);
    char* end = nullptr;
    errno = 0;
    Number value{};
    if constexpr (std::is_signed_v<Number>) {
        value = static_cast<Number>(std::strtoll(copy.c_str(), &end, 10));
    } else {
        // strtoull accepts a minus sign and wraps the value around, so "-1" would otherwise read
        // as the largest number.
        if (copy.front() == '-' || copy.front() == '+') {
            return std::nullopt;
        }
        value = static_cast<Number>(std::strtoull(copy.c_str(), &end, 10));
    }
    // The end must be the end of the text, so "12x" fails, as does a text with a zero byte inside
    // it.
    if (errno != 0 || end != copy.c_str() + copy.size()) {
        return std::nullopt;
    }
    return value;
}

// The leading decimal number of a text, as "%lld" scans it.
std::optional<std::int64_t> LeadingNumber(std::string_view text) {
    // The copy gives strtoll the terminating zero that a string_view lacks. Text after the number
    // is ignored, so "500-999" gives 500; no digits or an overflow gives none.
    const std::string copy(text.substr(0, 40));
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(copy.c_str(), &end, 10);
    if (end == copy.c_str() || errno != 0) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
}

// An announced size as "%lld" scans it, 0 when it holds no number; none when it is too large to
// read, so that it is never taken for a small one.
std::optional<std::int64_t> AnnouncedSize(std::string_view text) {
    // An all-blank text yields npos here, which min turns into the full length, leaving an empty
    // text that reads as 0.
    text.remove_prefix(std::min(text.find_first_not_of(" \t"), text.size()));
    // from_chars does not accept a leading plus sign, unlike a scan with "%lld".
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    std::int64_t size = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
    if (error == std::errc::result_out_of_range) {
        return std::nullopt;
    }
    return error == std::errc() ? size : 0;
}

// Ends with the blank line that closes a reply head, so it has to be the last header line added.
std::string ServerLine() {
    return "Server: Zephlow v" + std::to_string(kTransferServerBuild) + "\r\n\r\n";
}

// A name inside a quoted header value: no line breaks, quotes escaped.
std::string QuotedFileName(std::string_view name) {
    std::string quoted;
    for (const char c : name) {
        if (c == '\r' || c == '\n' || c == '\0') {
            continue;
        }
        // Backslashes are escaped as well, since a name ending in one would otherwise escape the
        // closing quote of the header value.
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted;
}

// Counts on the steady clock, so setting the wall clock neither ages a nonce nor renews it.
std::uint64_t UptimeNanoseconds(NonceIssuer::Clock::time_point now) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count());
}

}  // namespace

RoutedRequest RouteTransferRequest(std::string_view method, std::string_view target) {
    RoutedRequest routed;
    const std::size_t question = target.find('?');
    const std::string_view path = target.substr(0, question);
    // A bare "?" gives an empty query, while a target without one leaves the query unset.
    if (question != std::string_view::npos) {
        routed.query = std::string(target.substr(question + 1));
    }
    std::string_view last = path;
    while (!last.empty() && last.back() == '/') {
        last.remove_suffix(1);
    }
    if (const std::size_t slash = last.rfind('/'); slash != std::string_view::npos) {
        last.remove_prefix(slash + 1);
    }
    // Decoded only after the path is split, so an encoded slash stays inside the component. For
    // "/a/b%2Fc/?x=1" the component is "b/c" and the query "x=1".
    routed.lastComponent = PercentDecode(last);
    // The method decides first: a POST is an upload whatever its path says, and the names below
    // count for GET alone.
    if (EqualsIgnoringCase(method, "POST")) {
        routed.route = TransferRoute::kUploadData;
    } else if (!EqualsIgnoringCase(method, "GET")) {
        routed.route = TransferRoute::kInvalid;
    } else if (EqualsIgnoringCase(routed.lastComponent, "uploadStatus")) {
        routed.route = TransferRoute::kUploadStatus;
    } else if (EqualsIgnoringCase(routed.lastComponent, "receivedFile")) {
        routed.route = TransferRoute::kReceivedFile;
    } else {
        routed.route = TransferRoute::kSharedItem;
    }
    return routed;
}

std::uint32_t SharedItemUID(std::string_view component) {
    if (component.size() > 31) {
        return 0;
    }
    const std::string copy(component);
    // Reads leading digits and ignores what follows, so "42abc" is 42. Text without digits gives
    // 0, the same result as a number beyond 32 bits.
    const unsigned long long uid = std::strtoull(copy.c_str(), nullptr, 10);
    return uid > UINT32_MAX ? 0 : static_cast<std::uint32_t>(uid);
}

std::string_view ErrorReplyText(int code) {
    switch (code) {
        case 400:
            return "HTTP/1.1 400 Invalid request\r\n\r\n"
                   "<html><body><h1>400 Invalid Request</h1></body></html>";
        case 403:
            return "HTTP/1.1 403 Forbidden\r\n\r\n<html><body><h1>403 Forbidden</h1></body></html>";
        case 404:
            return "HTTP/1.1 404 File Not Found\r\n\r\n"
                   "<html><body><h1>404 File Not Found</h1></body></html>";
        case 421:
            return "HTTP/1.1 421 Server Busy\r\n\r\n"
                   "<html><body><h1>421 Server Busy</h1>Please try again later</body></html>";
        default:
            return "HTTP/1.1 500 internal error\r\n\r\n"
                   "n<html><body><h1>500 Internal Error</h1></body></html>";
    }
}

// The stale mark tells a client that its nonce was the problem, so it can retry with the new one
// without asking for the password again.
std::string FormatChallenge(std::string_view nonce, bool stale) {
    return "HTTP/1.1 401 Unauthorised\r\nWWW-Authenticate: Digest realm=\"" +
           std::string(kTransferRealm) + "\", nonce=\"" + std::string(nonce) + "\"" +
           (stale ? ", stale=\"true\"" : "") +
           "\r\n\r\n<html><body><h1>401 Unauthorised</h1></body></html>";
}

// The held value goes in unchanged as the end of the range: 500 of 1000 reads "0-500/1000". The
// Content-Range in MakeFileReplyHead differs, ending at the index of the last byte.
std::string FormatKnownUploadStatus(std::int64_t held, std::int64_t total) {
    return "HTTP/1.1 200 OK\r\nX-Content-Range: 0-" + std::to_string(held) + "/" +
           std::to_string(total) + "\r\n" + ServerLine();
}

std::string FormatNewUploadStatus(std::int64_t total) {
    return "HTTP/1.1 200 OK\r\nX-Content-Range:0-0/" + std::to_string(total) + "\r\n" +
           ServerLine();
}

std::string FormatFileReceivedNotice(std::string_view name, std::string_view user,
                                     std::string_view host, std::int64_t total, double seconds) {
    char speed[32];
    // The unit is 1024 bytes, so 1048576 bytes in 2 seconds give "512.0".
    std::snprintf(speed, sizeof speed, "%.1f",
                  seconds > 0 ? static_cast<double>(total) / seconds / 1024.0 : 0.0);
    return std::string(name) + " received from " + std::string(user) + "@" + std::string(host) +
           ", " + std::to_string(total) + " bytes at " + speed + "k/s";
}

std::int64_t RangeStart(const std::optional<std::string>& range) {
    if (!range || range->size() > 63) {
        return 0;
    }
    const std::size_t bytes = range->find("bytes=");
    if (bytes == std::string::npos) {
        return 0;
    }
    // Only the start counts: "bytes=100-199" gives 100 and the end is ignored. A suffix range such
    // as "bytes=-500" reads as a negative number and so becomes 0, the whole file.
    const std::optional<std::int64_t> start =
        LeadingNumber(std::string_view(*range).substr(bytes + 6));
    return start && *start > 0 ? *start : 0;
}

std::optional<std::int64_t> ContentRangeStart(const std::optional<std::string>& value) {
    if (!value) {
        return std::nullopt;
    }
    std::string_view text = *value;
    if (text.starts_with("bytes ")) {
        text.remove_prefix(6);
    }
    return LeadingNumber(text);
}

FileReplyHead MakeFileReplyHead(std::int64_t fileSize, std::int64_t start, std::string_view name) {
    FileReplyHead head;
    // A start at or past the end falls back to the whole file. For 1000 bytes and a start of 400,
    // the length is 600, the status 206 and the range "bytes 400-999/1000"; an empty file always
    // gets 200 with length 0.
    head.start = start > 0 && start < fileSize ? start : 0;
    head.length = fileSize - head.start;
    net::HttpResponseHead reply;
    reply.status = head.start > 0 ? 206 : 200;
    reply.reason = "OK";
    reply.headers.Set("Content-Length", std::to_string(head.length));
    if (head.start > 0) {
        reply.headers.Set("Content-Range", "bytes " + std::to_string(head.start) + "-" +
                                               std::to_string(fileSize - 1) + "/" +
                                               std::to_string(fileSize));
    }
    reply.headers.Set("Connection", "close");
    reply.headers.Set("Server", "Zephlow 3 v" + std::to_string(kTransferServerBuild));
    reply.headers.Set("Content-Disposition",
                      "attachment; filename=\"" + QuotedFileName(name) + "\"");
    head.text = reply.Serialize();
    return head;
}

std::optional<AnnouncedUpload> ReadAnnouncedUpload(const net::HttpHeaderFields& headers) {
    const auto name = headers.Get("X-Zl-Filename");
    const auto fileSize = headers.Get("X-Zl-Filesize");
    const auto resourceSize = headers.Get("X-Zl-Resource-Filesize");
    if (!name || !fileSize || !resourceSize) {
        return std::nullopt;
    }
    AnnouncedUpload upload;
    upload.name = *name;
    const std::optional<std::int64_t> dataSize = AnnouncedSize(*fileSize);
    const std::optional<std::int64_t> resourceForkSize = AnnouncedSize(*resourceSize);
    if (!dataSize || !resourceForkSize) {
        return std::nullopt;
    }
    upload.fileSize = *dataSize;
    upload.resourceSize = *resourceForkSize;
    // The signs are tested first because subtracting a negative size from INT64_MAX would itself
    // overflow. Past this check the two sizes can be added without overflow.
    if (upload.fileSize < 0 || upload.resourceSize < 0 ||
        upload.fileSize > INT64_MAX - upload.resourceSize) {
        return std::nullopt;
    }
    static constexpr std::pair<const char*, const char*> kDates[] = {
        {"X-Zl-Creation-Date", "created"}, {"X-Zl-Modification-Date", "modified"}};
    for (const auto& [header, key] : kDates) {
        if (const auto value = headers.Get(header)) {
            // A date that is present but unreadable is stored as 0, whereas a missing header
            // leaves its key out.
            upload.attributes[key] = Value::Real(std::strtod(value->c_str(), nullptr));
        }
    }
    static constexpr std::pair<const char*, const char*> kNumbers[] = {
        {"X-Zl-Type", "type"},
        {"X-Zl-Creator", "creator"},
        {"X-Zl-Finderflags", "finderFlags"},
        {"X-Zl-Mode", "mode"}};
    for (const auto& [header, key] : kNumbers) {
        if (const auto value = headers.Get(header)) {
            // Keeps the low 32 bits, so a value sent as -1 becomes 4294967295; unreadable text
            // becomes 0.
            const auto number = static_cast<std::uint32_t>(LeadingNumber(*value).value_or(0));
            upload.attributes[key] = Value::Integer(number);
        }
    }
    return upload;
}

std::optional<DigestAnswer> ParseDigestAnswer(std::string_view authorization) {
    const std::vector<net::AuthChallenge> parsed = net::ParseAuthChallenges(authorization);
    // A header that parses to several challenges is refused rather than having one of them picked.
    if (parsed.size() != 1 || !parsed.front().IsDigest()) {
        return std::nullopt;
    }
    const net::AuthChallenge& fields = parsed.front();
    DigestAnswer answer;
    const std::pair<const char*, std::string*> wanted[] = {{"username", &answer.username},
                                                           {"realm", &answer.realm},
                                                           {"nonce", &answer.nonce},
                                                           {"uri", &answer.uri},
                                                           {"response", &answer.response}};
    for (const auto& [name, field] : wanted) {
        std::optional<std::string> value = fields.Param(name);
        if (!value) {
            return std::nullopt;
        }
        *field = std::move(*value);
    }
    return answer;
}

// Hashes the realm and uri exactly as the client sent them, so a match shows knowledge of the
// password for those values, not that they are the server's own. Any method other than GET is
// hashed as POST.
std::string ExpectedDigestResponse(const DigestAnswer& answer, std::string_view method,
                                   std::string_view password) {
    const std::string ha1 =
        HexDigest(answer.username + ":" + answer.realm + ":" + std::string(password));
    const std::string ha2 =
        HexDigest((EqualsIgnoringCase(method, "GET") ? "GET:" : "POST:") + answer.uri);
    return HexDigest(ha1 + ":" + answer.nonce + ":" + ha2);
}

NonceIssuer::NonceIssuer(std::chrono::seconds lifetime) : lifetime_(lifetime) {
    if (RAND_bytes(key_.data(), static_cast<int>(key_.size())) != 1) {
        // Without a secret key every nonce could be forged; no server is better than that.
        throw std::runtime_error("no random bytes for the transfer server's nonces");
    }
}

std::uint64_t NonceIssuer::Mac(std::uint64_t issued) const {
    unsigned char message[8];
    for (int i = 0; i < 8; ++i) {
        // The bytes are laid out lowest first by shifting, so the MAC does not depend on the
        // machine's byte order.
        message[i] = static_cast<unsigned char>(issued >> (8 * i));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()), message, sizeof message, digest,
         &length);
    std::uint64_t mac = 0;
    for (int i = 0; i < 8; ++i) {
        mac = (mac << 8) | digest[i];
    }
    // The wire carries it as a signed long that is never negative.
    return mac & 0x7FFFFFFFFFFFFFFFull;
}

std::string NonceIssuer::Issue(Clock::time_point now) {
    std::uint64_t issued = UptimeNanoseconds(now);
    {
        const std::lock_guard lock(mutex_);
        // If the clock has not moved since the last nonce, the time is pushed one nanosecond past
        // it: after 1000, a second call at 1000 issues 1001.
        issued = std::max(issued, lastIssued_ + 1);
        lastIssued_ = issued;
    }
    char text[80];
    // An issue time of 5000000000 is written as low half 705032704 and high half 1. Two halves of
    // up to 10 digits, a MAC of up to 19 and two bars make 41 characters, well within the buffer.
    std::snprintf(text, sizeof text, "%" PRIu64 "|%" PRIu64 "|%" PRId64,
                  static_cast<std::uint64_t>(issued & 0xFFFFFFFFu), issued >> 32,
                  static_cast<std::int64_t>(Mac(issued)));
    return EncodeBase64(text);
}

NonceIssuer::Verdict NonceIssuer::Judge(std::string_view nonce, Clock::time_point now,
                                        std::uint64_t* issuedOut) {
    const std::string text = DecodeBase64(nonce);
    const std::size_t first = text.find('|');
    const std::size_t second = first == std::string::npos ? first : text.find('|', first + 1);
    if (second == std::string::npos) {
        return Verdict::kInvalid;
    }
    const std::string_view view = text;
    const auto low = WholeNumber<std::uint64_t>(view.substr(0, first));
    const auto high = WholeNumber<std::uint64_t>(view.substr(first + 1, second - first - 1));
    const auto mac = WholeNumber<std::int64_t>(view.substr(second + 1));
    // Each half must fit 32 bits, or an oversized low half would spill into the high one when they
    // are joined.
    if (!low || !high || !mac || *low > UINT32_MAX || *high > UINT32_MAX) {
        return Verdict::kInvalid;
    }
    const std::uint64_t issued = *low | (*high << 32);
    const std::uint64_t current = UptimeNanoseconds(now);
    // A time ahead of the clock is refused here, which also keeps the unsigned subtraction for the
    // age from wrapping.
    if (static_cast<std::uint64_t>(*mac) != Mac(issued) || issued > current) {
        return Verdict::kInvalid;
    }
    // Set only once the MAC has matched, so it stays untouched for an invalid nonce but is filled
    // in for a stale one.
    if (issuedOut) {
        *issuedOut = issued;
    }
    const auto age = std::chrono::nanoseconds(current - issued);
    // The age is cut to whole seconds before comparing, so with a lifetime of 45 a nonce aged 45.9
    // seconds still passes and one aged 46 is stale.
    if (std::chrono::duration_cast<std::chrono::seconds>(age) > lifetime_) {
        return Verdict::kStale;
    }
    const std::lock_guard lock(mutex_);
    return used_.contains(issued) ? Verdict::kStale : Verdict::kFresh;
}

NonceIssuer::Verdict NonceIssuer::Take(std::string_view nonce, Clock::time_point now) {
    std::uint64_t issued = 0;
    // Called before locking, because Judge takes the same non-recursive mutex.
    const Verdict verdict = Judge(nonce, now, &issued);
    if (verdict != Verdict::kFresh) {
        return verdict;
    }
    const std::lock_guard lock(mutex_);
    ForgetExpired(UptimeNanoseconds(now));
    // Two requests may both have been judged fresh with the same nonce before either got the lock.
    // The insert settles it: the first succeeds and the other gets stale.
    return used_.insert(issued).second ? Verdict::kFresh : Verdict::kStale;
}

// The caller holds mutex_. The extra second matches the rounding in Judge, so an entry is dropped
// only when its age alone already makes the nonce stale.
void NonceIssuer::ForgetExpired(std::uint64_t now) {
    const auto window = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(lifetime_ + std::chrono::seconds(1))
            .count());
    // The set is ordered by issue time, so the loop can stop at the first entry still needed.
    // Testing now against window first avoids an unsigned wrap when the clock reads less than the
    // window.
    while (!used_.empty() && now > window && *used_.begin() < now - window) {
        used_.erase(used_.begin());
    }
}

}  // namespace zl
