// Netscape cookies.txt files written by other programs. Input: a URL, a newline, the file.
#include <cctype>
#include <string>

#include "platform/net/cookie_jar.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using zl::StoredCookie;

// Parses the file part, checks each cookie's fields, then writes the cookies out as lines and
// parses those again; both lists must match in order. The URL is parsed only after that, so a bad
// URL still leaves the file fully tested. With a good one, each cookie that CookieAppliesTo
// accepts is held against a separate reading of the domain, scheme and expiry rules.
bool SameCookie(const StoredCookie& a, const StoredCookie& b) {
    return a.domain == b.domain && a.hostOnly == b.hostOnly && a.path == b.path &&
           a.secure == b.secure && a.expires == b.expires && a.name == b.name && a.value == b.value;
}

// A domain that begins with "#" was only readable behind the "#HttpOnly_" prefix.
std::string Line(const StoredCookie& c) {
    // The second column says whether sub-domains are allowed, the reverse of hostOnly, so a
    // host-only cookie is written as FALSE.
    return (c.domain.starts_with('#') ? "#HttpOnly_" : "") + c.domain + "\t" +
           (c.hostOnly ? "FALSE" : "TRUE") + "\t" + c.path + "\t" + (c.secure ? "TRUE" : "FALSE") +
           "\t" + std::to_string(c.expires) + "\t" + c.name + "\t" + c.value + "\n";
}

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

bool HasUpperCase(std::string_view text) {
    return text.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string_view::npos;
}

void CheckCookie(const StoredCookie& cookie) {
    FUZZ_CHECK(!cookie.domain.empty() && !cookie.domain.starts_with('.'));
    // CheckApplies lowers only the URL's host, so its comparison relies on the stored domain being
    // lower case already.
    FUZZ_CHECK(!HasUpperCase(cookie.domain));
    FUZZ_CHECK(cookie.path.starts_with('/'));
    FUZZ_CHECK(!cookie.name.empty());
    for (const std::string* field : {&cookie.domain, &cookie.path, &cookie.name, &cookie.value}) {
        for (const char c : *field) {
            // The cast lets bytes from 0x80 up pass where char is signed. Ruling out tabs and line
            // ends also keeps Line's columns and rows intact.
            FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
        }
    }
}

// A cookie goes only to its own domain, or to one under it when it allows sub-domains.
void CheckApplies(const StoredCookie& cookie, const zl::Url& url) {
    const std::string host = Lower(url.Host());
    const bool own = host == cookie.domain;
    // The added dot makes the match start at a label: "badexample.com" is not under "example.com",
    // but "a.example.com" is.
    const bool under = host.ends_with("." + cookie.domain);
    FUZZ_CHECK(own || (!cookie.hostOnly && under));
    FUZZ_CHECK(!cookie.secure || Lower(url.Scheme()) == "https");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zl::fuzz::FuzzInput input(data, size);
    const std::string_view urlText = input.TakeUntil('\n');
    const std::string_view text = input.Rest();

    const auto cookies = zl::ParseCookiesTxt(text);
    std::string written;
    for (const StoredCookie& cookie : cookies) {
        CheckCookie(cookie);
        written += Line(cookie);
    }
    const auto again = zl::ParseCookiesTxt(written);
    FUZZ_CHECK(again.size() == cookies.size());
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        FUZZ_CHECK(SameCookie(again[i], cookies[i]));
    }

    const auto url = zl::Url::Parse(urlText);
    if (!url) {
        return 0;
    }
    for (const StoredCookie& cookie : cookies) {
        if (zl::CookieAppliesTo(cookie, *url, 1'700'000'000)) {
            CheckApplies(cookie, *url);
            // An expiry of 0 passes at the fixed time used here; another value must lie strictly
            // after it.
            FUZZ_CHECK(cookie.expires == 0 || cookie.expires > 1'700'000'000);
        }
    }
    return 0;
}
