// Cookie strings a browser hands over with a link.
#include "core/cookies.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

// Parses the bytes as a cookie string, checks each name and value against the input, and requires
// the header built from the cookies to parse back to an equal set.
bool StartsWithSpace(std::string_view text) {
    return !text.empty() && std::string_view(" \t\r\n\f\v").find(text.front()) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto cookies = zl::ParseCookieString(text);
    if (!cookies) {
        return 0;
    }
    FUZZ_CHECK(!cookies->empty());
    for (const auto& [name, value] : *cookies) {
        const std::string* valueText = value.AsString();
        FUZZ_CHECK(valueText);
        FUZZ_CHECK(!name.empty() && !valueText->empty());
        FUZZ_CHECK(!StartsWithSpace(name) && !StartsWithSpace(*valueText));
        FUZZ_CHECK(name.find('=') == std::string::npos);
        FUZZ_CHECK(valueText->find(';') == std::string::npos);
        // Name and value are looked up separately, so blanks between "=" and the value, as in "a=
        // b", do not fail the check.
        FUZZ_CHECK(text.find(name + "=") != std::string_view::npos);
        FUZZ_CHECK(text.find(*valueText) != std::string_view::npos);
    }
    // The header sent from them reads back as the same cookies.
    const auto header = zl::FormatCookieHeader(*cookies);
    FUZZ_CHECK(header && header->ends_with(';'));
    // Compares whole results, so a header that fails to parse breaks the check as well.
    FUZZ_CHECK(zl::ParseCookieString(*header) == cookies);
    return 0;
}
