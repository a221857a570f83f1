// A server's directory listing, line by line as the data connection delivers it.
#include "platform/net/ftp_listing.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using zl::net::FtpEntryType;
using zl::net::FtpListingEntry;
using zl::net::ParseFtpListing;

constexpr std::chrono::sys_seconds kNow{std::chrono::seconds(1'700'000'000)};

void CheckEntry(const FtpListingEntry& entry) {
    FUZZ_CHECK(!entry.name.empty());
    FUZZ_CHECK(entry.name.find('/') == std::string::npos);
    FUZZ_CHECK(entry.name.find('\0') == std::string::npos);
    FUZZ_CHECK(entry.name.find_first_of("\r\n") == std::string::npos);
    FUZZ_CHECK(entry.size >= 0);
    FUZZ_CHECK(entry.type == FtpEntryType::kUnknown || entry.type == FtpEntryType::kDirectory ||
               entry.type == FtpEntryType::kFile || entry.type == FtpEntryType::kLink);
    if (entry.type != FtpEntryType::kLink) {
        FUZZ_CHECK(entry.linkTarget.empty());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zl::fuzz::FuzzInput input(data, size);
    const std::size_t maxLine = (input.TakeByte() & 1) ? 32 : zl::net::kMaxFtpListingLine;
    std::string_view rest = input.Rest();
    // What arrives before the end of the data is parsed the same once the end is known.
    while (!rest.empty()) {
        const auto streaming = ParseFtpListing(rest, false, kNow, maxLine);
        const auto final = ParseFtpListing(rest, true, kNow, maxLine);
        FUZZ_CHECK(streaming.consumed <= rest.size());
        FUZZ_CHECK(final.consumed <= rest.size());
        if (streaming.consumed != 0 && !streaming.error) {
            FUZZ_CHECK(final.consumed == streaming.consumed);
            FUZZ_CHECK(final.entry.has_value() == streaming.entry.has_value());
        }
        if (final.error) {
            return 0;
        }
        FUZZ_CHECK(final.consumed > 0);  // at the end every line is taken
        FUZZ_CHECK(final.consumed <= maxLine + 2);
        if (final.entry) {
            CheckEntry(*final.entry);
        }
        rest.remove_prefix(final.consumed);
    }
    return 0;
}
