// Response heads from a server and request heads from a peer, split anywhere.
#include <algorithm>

#include "platform/net/http_message.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using zl::net::HttpHeadLimits;
using zl::net::HttpHeadParser;
using Result = HttpHeadParser::Result;

// Parses one head whole and again in two parts, and requires both parsers to agree. A complete
// head then has its fields checked by CheckFields, and a response is also written out and parsed
// again. The control byte chooses request or response, normal or tight limits, and where the split
// falls.
struct Outcome {
    Result result;
    std::size_t consumed;
};

Outcome FeedInTwo(HttpHeadParser& parser, std::string_view bytes, std::size_t split) {
    std::size_t first = 0;
    std::size_t second = 0;
    Result result = parser.Feed(bytes.substr(0, split), first);
    // Only an unfinished head gets the rest; a complete or refused one is final, and second stays
    // 0 so the sum counts just the first part.
    if (result == Result::kIncomplete) {
        result = parser.Feed(bytes.substr(split), second);
    }
    return {result, first + second};
}

// Compares the response and the request parts alike, so it serves both kinds of parser without
// being told which one was used.
bool SameHead(const HttpHeadParser& a, const HttpHeadParser& b) {
    const auto& x = a.Response();
    const auto& y = b.Response();
    const auto& p = a.Request();
    const auto& q = b.Request();
    return x.versionMajor == y.versionMajor && x.versionMinor == y.versionMinor &&
           x.status == y.status && x.reason == y.reason && x.headers.All() == y.headers.All() &&
           p.method == q.method && p.target == q.target && p.versionMajor == q.versionMajor &&
           p.versionMinor == q.versionMinor && p.headers.All() == q.headers.All();
}

void CheckFields(const zl::net::HttpHeaderFields& fields, const HttpHeadLimits& limits) {
    FUZZ_CHECK(fields.All().size() <= limits.maxFields);
    for (const auto& [name, value] : fields.All()) {
        FUZZ_CHECK(!name.empty() && zl::net::IsSafeFieldText(name));
        // A colon ends the name on the wire, so one inside it would change where the value starts
        // when written out.
        FUZZ_CHECK(name.find_first_of(" \t:") == std::string::npos);
        FUZZ_CHECK(zl::net::IsSafeFieldText(value));
    }
}

// What we parsed, written out again, reads back the same.
void CheckResponseRoundTrip(const HttpHeadParser& parsed, const HttpHeadLimits& limits) {
    const std::string text = parsed.Response().Serialize();
    HttpHeadParser again(HttpHeadParser::Kind::kResponse,
                         {.maxHeadBytes = text.size(), .maxFields = limits.maxFields});
    std::size_t consumed = 0;
    FUZZ_CHECK(again.Feed(text, consumed) == Result::kComplete);
    FUZZ_CHECK(consumed == text.size());
    FUZZ_CHECK(SameHead(parsed, again));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zl::fuzz::FuzzInput input(data, size);
    const std::uint8_t control = input.TakeByte();
    const auto kind =
        (control & 1) ? HttpHeadParser::Kind::kRequest : HttpHeadParser::Kind::kResponse;
    HttpHeadLimits limits;
    if (control & 2) {
        limits = {.maxHeadBytes = 200, .maxFields = 3};
    }
    const std::string_view bytes = input.Rest();
    // The upper six bits run from 0 to 63, so the split covers both ends: with 100 bytes, 0 gives
    // 0, 21 gives 33 and 63 gives 100.
    const std::size_t split = bytes.size() * (control >> 2) / 63;

    HttpHeadParser whole(kind, limits);
    std::size_t consumed = 0;
    const Result result = whole.Feed(bytes, consumed);
    HttpHeadParser parts(kind, limits);
    const Outcome outcome = FeedInTwo(parts, bytes, split);

    // The verdict must agree for each outcome, but the byte counts are compared only for a
    // complete head, further down.
    FUZZ_CHECK(outcome.result == result);
    FUZZ_CHECK(consumed <= bytes.size());
    if (result == Result::kIncomplete) {
        FUZZ_CHECK(consumed == bytes.size());
    }
    if (result != Result::kComplete) {
        return 0;
    }
    FUZZ_CHECK(outcome.consumed == consumed);
    FUZZ_CHECK(bytes[consumed - 1] == '\n');
    const std::string_view head = bytes.substr(0, consumed);
    // Line ends before the head do not count towards its limit: two leading "\r\n" take 4 bytes
    // off. The min turns "not found" into the full size, so the subtraction cannot wrap.
    const std::size_t blankLinesBefore = std::min(head.find_first_not_of("\r\n"), head.size());
    FUZZ_CHECK(head.size() - blankLinesBefore <= limits.maxHeadBytes);
    FUZZ_CHECK(SameHead(whole, parts));
    if (kind == HttpHeadParser::Kind::kResponse) {
        const auto& head = whole.Response();
        FUZZ_CHECK(head.status >= 100 && head.status <= 999);
        FUZZ_CHECK(zl::net::IsSafeFieldText(head.reason));
        CheckFields(head.headers, limits);
        CheckResponseRoundTrip(whole, limits);
    } else {
        const auto& head = whole.Request();
        FUZZ_CHECK(!head.method.empty() && !head.target.empty());
        // Spaces separate the parts of a request line, so a target holding one could not be told
        // from the version after it.
        FUZZ_CHECK(head.target.find(' ') == std::string::npos);
        FUZZ_CHECK(zl::net::IsSafeFieldText(head.target));
        CheckFields(head.headers, limits);
    }
    return 0;
}
