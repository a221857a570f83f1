#pragma once

// The transfer server's side of HTTP between copies: which route a request takes, Digest
// authentication without qop, the fixed reply texts and the head of a file reply.

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/net/http_message.h"
#include "platform/values/value.h"

namespace zl {

inline constexpr int kTransferServerBuild = 3011;
inline constexpr const char* kTransferRealm = "fnln_skozs";
inline constexpr std::string_view kAbortMarker =
    "--**ABORT**--\r\nThe server copy of Zephlow has aborted this transfer";
inline constexpr std::string_view kUploadAcceptedReply =
    "HTTP/1.1 200 OK\r\nServer: Zephlow v3011\r\nConnection: close\r\n\r\n";
// A request head beyond this many bytes ends the connection unanswered.
inline constexpr std::size_t kMaxTransferRequestHead = 12287;

enum class TransferRoute { kUploadStatus, kReceivedFile, kSharedItem, kUploadData, kInvalid };

struct RoutedRequest {
    TransferRoute route = TransferRoute::kInvalid;
    std::string lastComponent;  // percent-decoded
    std::optional<std::string> query;
};
RoutedRequest RouteTransferRequest(std::string_view method, std::string_view target);

// The UID of a shared-item path component; 0 when it is none.
std::uint32_t SharedItemUID(std::string_view component);

// The fixed replies for 400, 403, 404 and 421; the 500 reply for any other code.
std::string_view ErrorReplyText(int code);
std::string FormatChallenge(std::string_view nonce, bool stale);
std::string FormatKnownUploadStatus(std::int64_t held, std::int64_t total);
std::string FormatNewUploadStatus(std::int64_t total);
// The "File received" notice's text; the speed is 0 for a receive that took no time.
std::string FormatFileReceivedNotice(std::string_view name, std::string_view user,
                                     std::string_view host, std::int64_t total, double seconds);

// The start offset of "bytes=N-"; 0 when there is none. A negative start counts as none.
std::int64_t RangeStart(const std::optional<std::string>& range);
// The leading decimal number of "Content-Range"; none when it does not start with one.
std::optional<std::int64_t> ContentRangeStart(const std::optional<std::string>& value);

struct FileReplyHead {
    std::string text;
    std::int64_t start = 0;   // where the body starts in the file
    std::int64_t length = 0;  // bytes of the body
};
// 200 with the whole file, or 206 from `start` when it lies inside the file.
FileReplyHead MakeFileReplyHead(std::int64_t fileSize, std::int64_t start, std::string_view name);

// What an upload status of a new upload announces in its "X-Zl-" fields.
struct AnnouncedUpload {
    std::string name;
    std::int64_t fileSize = 0;
    std::int64_t resourceSize = 0;
    Dictionary attributes;  // "created", "modified", "type", "creator", "finderFlags", "mode"
};
// None when the name or a size is missing, or a size is negative or too large to read.
std::optional<AnnouncedUpload> ReadAnnouncedUpload(const net::HttpHeaderFields& headers);

// The Digest fields of an "Authorization" value; none when it is no Digest answer with all of
// "username", "realm", "nonce", "uri" and "response".
struct DigestAnswer {
    std::string username;
    std::string realm;
    std::string nonce;
    std::string uri;
    std::string response;
};
std::optional<DigestAnswer> ParseDigestAnswer(std::string_view authorization);

// The response a client with that password gives: RFC 2069, MD5, lower-case hexadecimal.
std::string ExpectedDigestResponse(const DigestAnswer& answer, std::string_view method,
                                   std::string_view password);

// Issues the challenges' nonces and judges the ones that come back. A nonce is the Base64 of
// "low|high|mac": the issue time in nanoseconds of uptime split into two 32-bit halves, and a
// MAC of that time under a key drawn once per issuer from a cryptographic source, so only
// nonces this process issued pass. Each nonce is taken once: a request that comes again with a
// nonce already used is answered as stale, so a captured request cannot be replayed.
class NonceIssuer {
  public:
    enum class Verdict { kFresh, kStale, kInvalid };
    using Clock = std::chrono::steady_clock;

    explicit NonceIssuer(std::chrono::seconds lifetime = std::chrono::seconds(45));

    std::string Issue(Clock::time_point now = Clock::now());
    // Judges without using the nonce up.
    Verdict Judge(std::string_view nonce, Clock::time_point now = Clock::now(),
                  std::uint64_t* issued = nullptr);
    // Judges and, when fresh, uses the nonce up.
    Verdict Take(std::string_view nonce, Clock::time_point now = Clock::now());

  private:
    std::uint64_t Mac(std::uint64_t issued) const;
    void ForgetExpired(std::uint64_t now);

    std::chrono::seconds lifetime_;
    // Two challenges never share a nonce, even within one clock tick.
    std::uint64_t lastIssued_ = 0;
    std::array<unsigned char, 32> key_{};
    std::mutex mutex_;
    // Issue times of the nonces taken, until they would be stale anyway.
    std::set<std::uint64_t> used_;
};

}  // namespace zl
