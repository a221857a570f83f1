// "WWW-Authenticate" and "Proxy-Authenticate" values from a server, and our answers to them.
#include <cctype>

#include "platform/net/http_auth.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using zl::net::AuthChallenge;

bool IsLowerCase(const std::string& text) {
    for (const char c : text) {
        if (std::isupper(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

// Our Digest answer has the challenge's syntax: read back, it carries what we meant to send.
void CheckDigestAnswer(const AuthChallenge& challenge, const std::string& answer) {
    const auto readBack = zl::net::ParseAuthChallenges(answer);
    FUZZ_CHECK(readBack.size() == 1 && readBack.front().IsDigest());
    const AuthChallenge& sent = readBack.front();
    FUZZ_CHECK(sent.Param("realm").value_or("") == challenge.Param("realm").value_or(""));
    FUZZ_CHECK(sent.Param("nonce") == challenge.Param("nonce"));
    FUZZ_CHECK(sent.Param("opaque") == challenge.Param("opaque"));
    FUZZ_CHECK(sent.Param("username") == "user \"q\"");
    FUZZ_CHECK(sent.Param("uri") == "/a b?c");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view value(reinterpret_cast<const char*>(data), size);
    // Values come out of a parsed head, which never holds these.
    if (!zl::net::IsSafeFieldText(value)) {
        return 0;
    }
    const zl::net::Credentials credentials{"user \"q\"", "p\\w"};
    const zl::net::DigestRequest request{"GET", "/a b?c"};
    for (const AuthChallenge& challenge : zl::net::ParseAuthChallenges(value)) {
        FUZZ_CHECK(!challenge.scheme.empty());
        for (const auto& [name, param] : challenge.params) {
            FUZZ_CHECK(!name.empty() && IsLowerCase(name));
            FUZZ_CHECK(zl::net::IsSafeFieldText(param));
        }
        const auto answer = zl::net::AnswerChallenge(challenge, credentials, request);
        if (!answer) {
            FUZZ_CHECK(!challenge.IsBasic());
            continue;
        }
        FUZZ_CHECK(zl::net::IsSafeFieldText(*answer));
        if (challenge.IsDigest()) {
            CheckDigestAnswer(challenge, *answer);
        }
    }
    return 0;
}
