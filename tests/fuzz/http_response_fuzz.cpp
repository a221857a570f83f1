// The first response head of a download stream, and what the engine decides from it. Input: two
// control bytes (the request's context and what the mirror knows), the mirror's URL, a newline,
// the head.
#include <array>

#include "platform/net/http_message.h"
#include "queue/http_response.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using zl::Mirror;
using zl::ResponseContext;
using zl::ResponseDecision;
using Action = ResponseDecision::Action;

// Turns fuzz bytes into a request context, a mirror and a parsed response head, lets
// DecideHTTPResponse judge them, and checks the decision against the head's status and the mirror.
// The two control bytes and the URL line come off the input first, so what is left is the head. A
// URL that does not parse or an incomplete head ends the run before any check. The decision
// changes the mirror in place, so a copy is kept from just before the call to compare with.
ResponseContext ContextFrom(std::uint8_t bits) {
    constexpr std::array<std::int64_t, 4> kRangeLocations = {0, 400, 500, 1000000};
    // The top two bits pick the range start: 0x80 gives index 2, a start of 500. The low six are
    // separate flags, and 0x20 puts the redirect count right at the limit.
    return {.rangeLocation = kRangeLocations[bits >> 6],
            .validate = (bits & 0x01) != 0,
            .hasAuthChallenge = (bits & 0x02) != 0,
            .digestAnswered = (bits & 0x04) != 0,
            .hasProxyChallenge = (bits & 0x08) != 0,
            .ifRangeSent = (bits & 0x10) != 0,
            .redirects = (bits & 0x20) ? zl::kMaxRedirects : 0};
}

// The bits are independent, so 0x03 gives a mirror with both the no-date mark and an ETag. Bits
// above 0x04 are ignored.
void AddKnowledge(Mirror& mirror, std::uint8_t bits) {
    if (bits & 0x01) {
        mirror.attributes.insert_or_assign(std::string(zl::kMirrorNoDateKey),
                                           zl::Value::Boolean(true));
    }
    if (bits & 0x02) {
        mirror.attributes.insert_or_assign(std::string(zl::kMirrorETagKey),
                                           zl::Value::String("\"v1\""));
    }
    if (bits & 0x04) {
        mirror.attributes.insert_or_assign(std::string(zl::kMirrorDateStringKey),
                                           zl::Value::String("Tue, 15 Nov 1994 08:12:31 GMT"));
    }
}

bool IsFollowedScheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ftp";
}

void CheckRedirect(const ResponseDecision& decision, const Mirror& before, const Mirror& after,
                   int status) {
    FUZZ_CHECK(status >= 300 && status <= 349);
    const auto target = zl::net::ParseUrl(after.url.Text());
    FUZZ_CHECK(target && IsFollowedScheme(target->scheme) && !target->host.empty());
    FUZZ_CHECK(decision.redirectScheme == after.url.Scheme());
    // The page that redirected, without its log-in; another origin gets the origin only.
    const auto referer = after.Referer() ? zl::Url::Parse(*after.Referer()) : std::nullopt;
    // A redirect must leave a referer that parses. The check below dereferences it, so this one
    // has to come first.
    FUZZ_CHECK(referer && !referer->HasUserInfo() && !referer->Fragment());
    if (!zl::SameOrigin(after.url, before.url)) {
        FUZZ_CHECK(referer->Path() == "/" && !referer->Query());
    }
    // A log-in in the new URL is accepted only while the origin stays the same.
    if (after.url.HasUserInfo()) {
        FUZZ_CHECK(zl::SameOrigin(after.url, before.url));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zl::fuzz::FuzzInput input(data, size);
    const ResponseContext context = ContextFrom(input.TakeByte());
    const std::uint8_t knowledge = input.TakeByte();
    const auto url = zl::Url::Parse(input.TakeUntil('\n'));
    if (!url) {
        return 0;
    }
    zl::net::HttpHeadParser parser(zl::net::HttpHeadParser::Kind::kResponse);
    std::size_t consumed = 0;
    if (parser.Feed(input.Rest(), consumed) != zl::net::HttpHeadParser::Result::kComplete) {
        return 0;
    }
    const zl::net::HttpResponseHead& head = parser.Response();
    Mirror mirror{*url, {}};
    AddKnowledge(mirror, knowledge);
    const Mirror before = mirror;

    const ResponseDecision decision = zl::DecideHTTPResponse(head, context, mirror);

    // The mark must be there whichever action was chosen; its value is not looked at.
    FUZZ_CHECK(mirror.attributes.contains(std::string(zl::kMirrorValidatedKey)));
    // A size is known, or -1: nothing else may reach the task and the window.
    FUZZ_CHECK(!decision.expectedSize || *decision.expectedSize >= -1);
    // Each of these binds one action and passes for the others: answering a log-in needs a 401,
    // but a 401 may also lead to another action.
    FUZZ_CHECK(decision.action != Action::kClose || !decision.reasons.IsEmpty());
    FUZZ_CHECK(decision.action != Action::kAnswerAuth || head.status == 401);
    FUZZ_CHECK(decision.action != Action::kAnswerProxy || head.status == 407);
    FUZZ_CHECK(decision.action != Action::kEntityChanged || head.status == 200);
    if (decision.action == Action::kRedirect) {
        CheckRedirect(decision, before, mirror, head.status);
    } else {
        // Only a redirect may move the mirror to another URL.
        FUZZ_CHECK(mirror.url.Text() == before.url.Text());
    }
    if (const auto contentRange = head.headers.Get("Content-Range")) {
        const zl::ContentRange range = zl::ParseContentRange(*contentRange);
        FUZZ_CHECK(!range.total || *range.total >= 0);
    }
    // The header may be missing or malformed; -1 is then the lowest answer accepted.
    FUZZ_CHECK(zl::ParseAnnouncedLength(head.headers.Get("Content-Length")) >= -1);
    return 0;
}
