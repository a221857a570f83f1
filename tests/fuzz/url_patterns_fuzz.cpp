// URL patterns as a user, a script or a browser hands them over, one per line.
#include <string>
#include <vector>

#include "core/string_url_helpers.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

constexpr std::size_t kLimit = 300;
constexpr std::size_t kMaxUrls = 8;

bool HasPattern(std::string_view url) {
    return url.find_first_of("{[") != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zl::fuzz::FuzzInput input(data, size);
    std::vector<std::string> urls;
    while (!input.Rest().empty() && urls.size() < kMaxUrls) {
        urls.emplace_back(input.TakeUntil('\n'));
    }
    const auto expanded = zl::ExpandURLPatterns(urls, kLimit);
    if (!expanded) {
        return 0;
    }
    FUZZ_CHECK(expanded->size() <= kLimit);
    FUZZ_CHECK(expanded->size() >= urls.size());  // no URL is lost
    bool plain = true;
    for (const auto& url : urls) {
        plain = plain && !HasPattern(url);
    }
    if (plain) {
        FUZZ_CHECK(*expanded == urls);
    }
    return 0;
}
