#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/http_message.h"

namespace zl::net {

struct Credentials {
    std::string user;
    std::string password;
};

// One challenge of a "WWW-Authenticate" or "Proxy-Authenticate" field.
struct AuthChallenge {
    std::string scheme;                         // as sent ("Basic", "Digest", ...)
    std::map<std::string, std::string> params;  // names in lower case, values unquoted

    bool IsDigest() const { return EqualsIgnoringCase(scheme, "Digest"); }
    bool IsBasic() const { return EqualsIgnoringCase(scheme, "Basic"); }
    std::optional<std::string> Param(const std::string& name) const;
};

// Every challenge of one field value (a value may carry several, separated by commas).
std::vector<AuthChallenge> ParseAuthChallenges(std::string_view fieldValue);

// The strongest challenge we can answer among the response's challenge fields
// ("Proxy-Authenticate" when `forProxy`): Digest with MD5 before Basic.
std::optional<AuthChallenge> StrongestChallenge(const HttpResponseHead& response, bool forProxy);

// "Basic base64(user:password)".
std::string BasicAuthorization(const Credentials& credentials);

// Where a Digest answer is computed for; the client nonce comes from `makeClientNonce`.
struct DigestRequest {
    std::string method;
    std::string uri;
};

// The Digest answer (RFC 7616, MD5; RFC 2069 form when the challenge offers no "auth" qop).
// nullopt when the challenge asks for an algorithm other than MD5 or lacks a nonce.
std::optional<std::string> DigestAuthorization(
    const AuthChallenge& challenge, const Credentials& credentials, const DigestRequest& request,
    unsigned nonceCount = 1, const std::function<std::string()>& makeClientNonce = {});

// The value of an Authorization or Proxy-Authorization field answering `challenge`.
std::optional<std::string> AnswerChallenge(const AuthChallenge& challenge,
                                           const Credentials& credentials,
                                           const DigestRequest& request);

// Lower-case hexadecimal MD5 of the text.
std::string Md5Hex(std::string_view text);
std::string Base64Encode(std::string_view bytes);

}  // namespace zl::net
