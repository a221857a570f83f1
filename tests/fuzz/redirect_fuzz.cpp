// "Location" values of a redirect, resolved against the URL that answered. Input: that URL, a
// newline, the value.
#include <string>

#include "platform/net/http_message.h"
#include "queue/http_response.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

bool IsFollowedScheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ftp";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zl::fuzz::FuzzInput input(data, size);
    const std::string_view currentText = input.TakeUntil('\n');
    const std::string_view location = input.Rest();
    const auto current = zl::Url::Parse(currentText);
    if (!current) {
        return 0;
    }
    const auto target = zl::ResolveRedirect(*current, location);
    if (!target) {
        return 0;
    }
    const auto connection = zl::net::ParseUrl(target->Text());
    FUZZ_CHECK(connection);
    FUZZ_CHECK(IsFollowedScheme(connection->scheme));
    FUZZ_CHECK(!connection->host.empty());
    FUZZ_CHECK(target->Text().find_first_of(std::string_view(" \r\n\t\0", 5)) == std::string::npos);
    FUZZ_CHECK(zl::net::IsSafeFieldText(connection->pathAndQuery));
    // A password written for one server is never handed to another.
    if (target->HasUserInfo()) {
        FUZZ_CHECK(zl::SameOrigin(*target, *current));
    }
    // Where it leads is a URL of its own. Followed again it leads to the same place: a path
    // kept from the current URL (a reference of only a query) may lose its dot segments once.
    const auto again = zl::ResolveRedirect(*target, target->Text());
    FUZZ_CHECK(again && again->Host() == target->Host() && again->Scheme() == target->Scheme());
    const auto third = zl::ResolveRedirect(*again, again->Text());
    FUZZ_CHECK(third && third->Text() == again->Text());
    return 0;
}
