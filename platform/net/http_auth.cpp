/*
 * Reads the authentication challenges of an HTTP response and builds the header value that answers
 * one. StrongestChallenge runs ParseAuthChallenges over each matching field and picks a challenge,
 * which AnswerChallenge turns into a Basic or Digest value. The parsing helpers share a
 * string_view passed by reference as their cursor, each taking what it read off the front. Nothing
 * is kept between calls, so a nonce count above 1 has to come from the caller.
 */
#include "platform/net/http_auth.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <algorithm>
#include <cctype>
#include <cstdio>

namespace zl::net {

namespace {

void SkipBlanksAndCommas(std::string_view& text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == ',')) {
        text.remove_prefix(1);
    }
}

// Returns an empty token, taking nothing, when the text starts with '='. Callers must step over
// that character themselves or their loops would never end.
std::string TakeToken(std::string_view& text) {
    std::size_t n = 0;
    while (n < text.size() && text[n] != ' ' && text[n] != '\t' && text[n] != ',' &&
           text[n] != '=') {
        ++n;
    }
    std::string token(text.substr(0, n));
    text.remove_prefix(n);
    return token;
}

// An unquoted value runs to the next comma and loses its trailing blanks. A quoted one may contain
// commas, and each backslash gives way to the character after it.
std::string TakeValue(std::string_view& text) {
    if (text.empty() || text.front() != '"') {
        std::size_t n = text.find(',');
        n = n == std::string_view::npos ? text.size() : n;
        std::string value(text.substr(0, n));
        text.remove_prefix(n);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
            value.pop_back();
        }
        return value;
    }
    std::string value;
    std::size_t i = 1;
    for (; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            ++i;
        }
        value.push_back(text[i]);
    }
    // Also skips the closing quote. When that is missing, i equals the size and the min keeps the
    // cut within the text.
    text.remove_prefix(std::min(i + 1, text.size()));
    return value;
}

std::string Lower(std::string text) {
    // The unsigned char parameter matters: tolower is undefined for the negative values a plain
    // char can hold.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The reverse of TakeValue's unescaping, so a realm or nonce goes back as it was received.
std::string Quoted(std::string_view value) {
    std::string out = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    return out + "\"";
}

// 16 random bytes become 32 hex digits; the result is empty when RAND_bytes fails.
std::string RandomClientNonce() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        return {};
    }
    std::string hex;
    for (unsigned char b : bytes) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

// Compares whole tokens, so "auth-int" alone does not count, while "auth-int,auth" does.
bool OffersAuthQop(const AuthChallenge& challenge) {
    const auto qop = challenge.Param("qop");
    if (!qop) {
        return false;
    }
    std::string_view rest(*qop);
    while (!rest.empty()) {
        SkipBlanksAndCommas(rest);
        const std::string token = TakeToken(rest);
        if (EqualsIgnoringCase(token, "auth")) {
            return true;
        }
        if (token.empty() && !rest.empty()) {
            rest.remove_prefix(1);  // a stray "=" ends no token: step over it
        }
    }
    return false;
}

// A challenge that names no algorithm means MD5. "MD5-sess" does not match.
bool IsMd5(const AuthChallenge& challenge) {
    const auto algorithm = challenge.Param("algorithm");
    return !algorithm || EqualsIgnoringCase(*algorithm, "MD5");
}

}  // namespace

std::optional<std::string> AuthChallenge::Param(const std::string& name) const {
    const auto it = params.find(name);
    if (it == params.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::vector<AuthChallenge> ParseAuthChallenges(std::string_view fieldValue) {
    std::vector<AuthChallenge> challenges;
    std::string_view rest = fieldValue;
    while (true) {
        SkipBlanksAndCommas(rest);
        if (rest.empty()) {
            break;
        }
        std::string token = TakeToken(rest);
        if (token.empty()) {
            rest.remove_prefix(1);  // a stray "=": skip it
            continue;
        }
        // Commas separate both challenges and parameters, so only a look-ahead tells them apart: a
        // token followed by '=' belongs to the last challenge, any other opens a new one. `Digest
        // realm="a", nonce="b", Basic realm="c"` therefore gives two challenges.
        std::string_view probe = rest;
        while (!probe.empty() && (probe.front() == ' ' || probe.front() == '\t')) {
            probe.remove_prefix(1);
        }
        if (!probe.empty() && probe.front() == '=' && !challenges.empty()) {
            rest = probe.substr(1);
            while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) {
                rest.remove_prefix(1);
            }
            // Names are stored in lower case because Param looks them up exactly. A repeated name
            // keeps its last value.
            challenges.back().params[Lower(token)] = TakeValue(rest);
        } else {
            challenges.push_back(AuthChallenge{token, {}});
        }
    }
    return challenges;
}

std::optional<AuthChallenge> StrongestChallenge(const HttpResponseHead& response, bool forProxy) {
    std::optional<AuthChallenge> basic;
    for (const auto& value :
         response.headers.GetAll(forProxy ? "Proxy-Authenticate" : "WWW-Authenticate")) {
        for (auto& challenge : ParseAuthChallenges(value)) {
            // The first Digest challenge that can be answered wins at once. The first Basic one is
            // only remembered, since a later field may still offer Digest.
            if (challenge.IsDigest() && IsMd5(challenge) && challenge.Param("nonce")) {
                return challenge;
            }
            if (challenge.IsBasic() && !basic) {
                basic = std::move(challenge);
            }
        }
    }
    return basic;
}

std::string Base64Encode(std::string_view bytes) {
    // Every 3 bytes, or part of them, become 4 characters, and EVP_EncodeBlock adds a NUL that the
    // resize drops. For 5 bytes the buffer has 4 * 2 + 1 = 9 places and 8 remain.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string Md5Hex(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

std::string BasicAuthorization(const Credentials& credentials) {
    return "Basic " + Base64Encode(credentials.user + ":" + credentials.password);
}

std::optional<std::string> DigestAuthorization(
    const AuthChallenge& challenge, const Credentials& credentials, const DigestRequest& request,
    unsigned nonceCount, const std::function<std::string()>& makeClientNonce) {
    const auto nonce = challenge.Param("nonce");
    if (!challenge.IsDigest() || !IsMd5(challenge) || !nonce) {
        return std::nullopt;
    }
    const std::string realm = challenge.Param("realm").value_or("");
    // The hashes take the raw user and realm, while the header carries them quoted and escaped.
    const std::string ha1 = Md5Hex(credentials.user + ":" + realm + ":" + credentials.password);
    const std::string ha2 = Md5Hex(request.method + ":" + request.uri);
    std::string answer = "Digest username=" + Quoted(credentials.user) +
                         ", realm=" + Quoted(realm) + ", nonce=" + Quoted(*nonce) +
                         ", uri=" + Quoted(request.uri);
    if (OffersAuthQop(challenge)) {
        // Eight hex digits and the terminator: a count of 1 becomes "00000001". The count and
        // client nonce in the header must be the very ones hashed, or the server computes a
        // different response.
        char nc[9];
        std::snprintf(nc, sizeof nc, "%08x", nonceCount);
        const std::string cnonce = makeClientNonce ? makeClientNonce() : RandomClientNonce();
        const std::string response =
            Md5Hex(ha1 + ":" + *nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2);
        answer += ", qop=auth, nc=" + std::string(nc) + ", cnonce=" + Quoted(cnonce) +
                  ", response=" + Quoted(response);
    } else {
        answer += ", response=" + Quoted(Md5Hex(ha1 + ":" + *nonce + ":" + ha2));
    }
    // Algorithm and opaque are returned only if the challenge had them, the algorithm in the
    // server's own spelling.
    if (const auto algorithm = challenge.Param("algorithm")) {
        answer += ", algorithm=" + *algorithm;
    }
    if (const auto opaque = challenge.Param("opaque")) {
        answer += ", opaque=" + Quoted(*opaque);
    }
    return answer;
}

std::optional<std::string> AnswerChallenge(const AuthChallenge& challenge,
                                           const Credentials& credentials,
                                           const DigestRequest& request) {
    if (challenge.IsBasic()) {
        return BasicAuthorization(credentials);
    }
    // Schemes other than Digest come out as nullopt here. The defaults apply, so each answer uses
    // count 1 and a newly drawn client nonce.
    return DigestAuthorization(challenge, credentials, request);
}

}  // namespace zl::net
