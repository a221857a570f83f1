#pragma once

#include <cstdint>
#include <string>

namespace zl::net {

// Where a stream error comes from; the code is read in that domain's terms.
enum class ErrorDomain : std::int32_t {
    kNone = 0,
    kPOSIX = 1,   // an errno value, compared by name (ENETDOWN, ECONNREFUSED, ...)
    kNetDB = 12,  // a getaddrinfo() result (EAI_*)
    kSSL = 3,     // a Secure Transport style OSStatus (errSSL*)
    kHTTP = 4,    // HttpErrorCode below, or an HTTP status set by the caller
    kFTP = 6,     // an FTP reply code
};

// Failures of the HTTP layer itself (not server statuses).
enum HttpErrorCode : std::int32_t {
    kHttpParseFailure = -1,     // the server sent a head that is not HTTP or is over its limits
    kHttpRedirectionLoop = -2,  // more redirects than the stream allows
    kHttpBadURL = -3,           // the URL or a request field cannot be sent
    kHttpConnectionLost = -4,   // the connection ended before the framed body did
    kHttpBodyFileEnded = -5,    // the request body's file ended before its announced length
};

// Failures of the FTP layer itself, beside the server's reply codes.
enum FtpErrorCode : std::int32_t {
    kFtpBadReply = -1,         // a reply that is not FTP, over its limits, or out of turn
    kFtpBadURL = -3,           // the URL, a path or a log-in that cannot be sent
    kFtpConnectionLost = -4,   // the control connection ended before the transfer did
    kFtpListingTooLarge = -5,  // a listing past its limit
};

struct StreamError {
    ErrorDomain domain = ErrorDomain::kNone;
    std::int32_t code = 0;

    explicit operator bool() const { return domain != ErrorDomain::kNone; }
    bool operator==(const StreamError&) const = default;
};

inline StreamError PosixError(int err) {
    return {ErrorDomain::kPOSIX, err};
}

// True for the POSIX errors after which a peer is worth trying again later: network down,
// network unreachable, connection reset, connection refused.
bool IsNetworkTroubleError(const StreamError& error);

// Secure Transport's two "chain does not end in a trusted root" results.
bool IsUntrustedRootError(const StreamError& error);

// A short readable form for logs, e.g. "POSIX ECONNREFUSED (111)".
std::string DescribeStreamError(const StreamError& error);

// The system's words for people where it has them ("Connection refused", "Name or service not
// known"), else DescribeStreamError.
std::string ReadableStreamError(const StreamError& error);

}  // namespace zl::net
