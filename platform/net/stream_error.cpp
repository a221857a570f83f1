/*
 * Classifies and words network errors made of a domain and a code. Each function looks at the
 * domain before the code, because the same number means different things in different domains. The
 * text for people comes from the C library for POSIX and NetDB errors, and from the log form
 * otherwise.
 */
#include "platform/net/stream_error.h"

#include <netdb.h>
#include <cerrno>
#include <cstring>

#include "platform/runtime/result_codes.h"

namespace zl::net {

bool IsNetworkTroubleError(const StreamError& error) {
    if (error.domain != ErrorDomain::kPOSIX) {
        return false;
    }
    switch (error.code) {
        case ENETDOWN:
        case ENETUNREACH:
        case ECONNRESET:
        case ECONNREFUSED:
            return true;
        default:
            return false;
    }
}

bool IsUntrustedRootError(const StreamError& error) {
    return error.domain == ErrorDomain::kSSL &&
           (error.code == errSSLUnknownRootCert || error.code == errSSLNoRootCert);
}

std::string DescribeStreamError(const StreamError& error) {
    const std::string code = std::to_string(error.code);
    switch (error.domain) {
        case ErrorDomain::kNone:
            return "no error";
        case ErrorDomain::kPOSIX:
            // strerrorname_np gives null for a number it does not know, and a std::string must not
            // be built from null, so "?" takes the name's place beside the number.
            return "POSIX " +
                   std::string(strerrorname_np(error.code) ? strerrorname_np(error.code) : "?") +
                   " (" + code + ")";
        case ErrorDomain::kNetDB:
            return "NetDB " + std::string(gai_strerror(error.code)) + " (" + code + ")";
        case ErrorDomain::kSSL:
            return "SSL " + code;
        case ErrorDomain::kHTTP:
            return "HTTP " + code;
        case ErrorDomain::kFTP:
            return "FTP " + code;
    }
    // Reached by a domain value that matches no enumerator.
    return "unknown " + code;
}

std::string ReadableStreamError(const StreamError& error) {
    switch (error.domain) {
        case ErrorDomain::kPOSIX:
            return std::strerror(error.code);
        case ErrorDomain::kNetDB:
            return gai_strerror(error.code);
        default:
            return DescribeStreamError(error);
    }
}

}  // namespace zl::net
