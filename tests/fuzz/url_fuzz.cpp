// URLs from servers, pages and scripts, and "Location" values resolved against the URL they
// answered. Input: the base URL, a newline, the reference.
#include "platform/net/url.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using zl::Url;
using zl::net::ConnectionUrl;

bool Within(std::string_view part, std::string_view whole) {
    return part.empty() || (part.data() >= whole.data() &&
                            part.data() + part.size() <= whole.data() + whole.size());
}

void CheckUrl(const Url& url, std::string_view text) {
    FUZZ_CHECK(url.Text() == text);
    for (std::string_view part : {url.Scheme(), url.UserInfo(), url.Host(), url.Path()}) {
        FUZZ_CHECK(Within(part, url.Text()));
    }
    if (url.Port()) {
        FUZZ_CHECK(*url.Port() >= 0 && *url.Port() <= 65535);
    }
    const auto again = Url::Parse(url.Text());
    FUZZ_CHECK(again && again->Host() == url.Host() && again->Path() == url.Path());
    if (const auto stripped = url.WithoutUserInfo()) {
        FUZZ_CHECK(!stripped->HasUserInfo());
        FUZZ_CHECK(stripped->Host() == url.Host() && stripped->Path() == url.Path());
        FUZZ_CHECK(stripped->Port() == url.Port());
    }
    if (url.HasAuthority()) {
        if (const auto withUser = url.WithUserInfo("us%40r:p%3Aw")) {
            FUZZ_CHECK(withUser->User() == "us%40r" && withUser->Password() == "p%3Aw");
            FUZZ_CHECK(withUser->Host() == url.Host() && withUser->Path() == url.Path());
            FUZZ_CHECK(withUser->Port() == url.Port());
        }
    }
}

std::string_view PathOf(std::string_view pathAndQuery) {
    return pathAndQuery.substr(0, pathAndQuery.find('?'));
}

bool HasDotSegment(std::string_view path) {
    for (std::string_view dots : {"/./", "/../"}) {
        if (path.find(dots) != std::string_view::npos) {
            return true;
        }
    }
    return path.ends_with("/.") || path.ends_with("/..");
}

// What a client connects to: a host, a port, a request target that cannot break a request.
void CheckConnectionUrl(const ConnectionUrl& url) {
    FUZZ_CHECK(!url.host.empty());
    FUZZ_CHECK(!url.port || *url.port != 0);
    FUZZ_CHECK(url.pathAndQuery.starts_with('/'));
    FUZZ_CHECK(url.pathAndQuery.find_first_of(" \r\n#", 0) == std::string::npos);
    FUZZ_CHECK(url.host.find_first_of(" \r\n/") == std::string::npos);
    const auto again = zl::net::ParseUrl(url.WithoutUserInfo());
    FUZZ_CHECK(again && again->scheme == url.scheme && again->host == url.host &&
               again->port == url.port && again->pathAndQuery == url.pathAndQuery &&
               !again->hasUserInfo);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zl::fuzz::FuzzInput input(data, size);
    const std::string_view baseText = input.TakeUntil('\n');
    const std::string_view reference = input.Rest();

    if (const auto url = Url::Parse(baseText)) {
        CheckUrl(*url, baseText);
    }
    const auto parsedReference = Url::Parse(reference);
    if (parsedReference) {
        CheckUrl(*parsedReference, reference);
    }
    const auto base = zl::net::ParseUrl(baseText);
    if (!base) {
        return 0;
    }
    CheckConnectionUrl(*base);
    const auto resolved = zl::net::ResolveReference(*base, reference);
    if (!resolved) {
        return 0;
    }
    CheckConnectionUrl(*resolved);
    // A reference with no path keeps the base's path as it is; any other loses its dot segments.
    if (parsedReference->Scheme().empty() && !parsedReference->HasAuthority() &&
        parsedReference->Path().empty()) {
        FUZZ_CHECK(PathOf(resolved->pathAndQuery) == PathOf(base->pathAndQuery));
    } else {
        FUZZ_CHECK(!HasDotSegment(PathOf(resolved->pathAndQuery)));
    }
    return 0;
}
