// A web page the link grabber reads: the links it reports and the pages it queues.
// Input: one control byte (images, extension list, other hosts, charset), then the page.
#include <array>
#include <memory>

#include "platform/net/http_message.h"
#include "queue/link_extraction.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using zl::CrawlTables;
using zl::LinkRules;
using zl::PageContext;

// Runs the raw link finder and then the full extraction over one fuzzed page, under rules that the
// control byte varies. Raw links are checked as views into the page, results against the rules,
// and the crawl tables for the pages they queue. The checks know the job's log-in and host by
// literal strings that the entry point also sets, so the two places must change together.
constexpr std::array<const char*, 4> kCharsets = {"ISO-8859-1", "UTF-8", "SHIFT_JIS", "x-unknown"};

bool IsCrawlScheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ftp";
}

void CheckResult(const std::string& text, const LinkRules& rules) {
    const auto url = zl::Url::Parse(text);
    FUZZ_CHECK(url.has_value());
    const auto target = zl::net::ParseUrl(text);
    FUZZ_CHECK(target && IsCrawlScheme(target->scheme));
    // The job's log-in never travels to another origin.
    if (target->user == "fu") {
        FUZZ_CHECK(zl::net::SameOrigin(*target, *rules.credentialOrigin));
    }
    if (!rules.followOtherHosts) {
        FUZZ_CHECK(zl::net::EqualsIgnoringCase(target->host, "h.test"));
    }
}

void CheckFollowed(const std::string& key, const PageContext& context) {
    const auto target = zl::net::ParseUrl(key);
    // Queued pages are held to more than results are: no ftp, and no log-in of any kind in the
    // key.
    FUZZ_CHECK(target && !target->hasUserInfo);
    FUZZ_CHECK(target->scheme == "http" || target->scheme == "https");
    FUZZ_CHECK(zl::net::EqualsIgnoringCase(target->host, context.startDirectory.host));
    const std::string& start = context.startDirectory.pathAndQuery;
    // With a start of "/dir/", "/DIR/a" passes and "/dire/a" fails. A path shorter than the start
    // is simply clipped by substr and fails the comparison.
    FUZZ_CHECK(zl::net::EqualsIgnoringCase(target->pathAndQuery.substr(0, start.size()), start));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zl::fuzz::FuzzInput input(data, size);
    const std::uint8_t control = input.TakeByte();
    // An exact copy, so that any read past the page is caught.
    const std::string_view rest = input.Rest();
    const auto page = std::make_unique<char[]>(rest.size() + 1);
    std::copy(rest.begin(), rest.end(), page.get());
    const std::string_view view(page.get(), rest.size());

    const bool images = control & 1;
    for (const zl::RawLink& link : zl::FindRawLinks(view, images)) {
        FUZZ_CHECK(link.text.data() >= view.data() &&
                   link.text.data() + link.text.size() <= view.data() + view.size());
        // A link may not reach past the page's first NUL: in "ab\0cd" it ends at offset 2 at the
        // latest. Without a NUL, find gives npos and the whole page counts.
        FUZZ_CHECK(view.substr(0, view.find('\0')).size() >=
                   static_cast<std::size_t>(link.text.data() - view.data()) + link.text.size());
    }

    LinkRules rules;
    rules.followImages = images;
    if (control & 2) {
        rules.extensions = std::vector<std::string>{"zip", "html"};
        // The wildcard is added only to an existing list, so bit 4 does nothing unless bit 2 is
        // set as well.
        if (control & 4) {
            rules.extensions->push_back("*");
        }
    }
    rules.followOtherHosts = control & 8;
    rules.user = "fu";
    rules.password = "fp";
    rules.credentialOrigin = zl::net::ParseUrl("http://h.test/");
    // Answers for any host with a user other than the job's "fu", so CheckResult can tell the two
    // log-ins apart.
    rules.savedPassword = [](std::string_view, std::string_view) {
        return std::optional<zl::net::Credentials>(zl::net::Credentials{"su", "sp"});
    };
    PageContext context;
    // The base lies one level below the start directory, so a relative link can climb and still be
    // inside, or climb out.
    context.base = *zl::net::ParseUrl("http://h.test/dir/sub/");
    context.startDirectory = *zl::net::ParseUrl("http://h.test/dir/");
    context.referer = "http://h.test/dir/sub/page.html";
    // The modulo leaves bits 4 and 5 to choose: 0x20 gives index 2, SHIFT_JIS.
    context.charset = kCharsets[(control >> 4) % kCharsets.size()];
    CrawlTables tables;
    const auto results = zl::ExtractLinks(view, rules, context, tables);
    for (const std::string& result : results) {
        CheckResult(result, rules);
        FUZZ_CHECK(tables.found.contains(result));
    }
    // The tables start empty, so an entry noted as found but never reported upsets the count.
    FUZZ_CHECK(results.size() == tables.found.size());
    for (const auto* level : {&tables.current, &tables.next}) {
        for (const auto& [key, referer] : *level) {
            CheckFollowed(key, context);
            FUZZ_CHECK(referer == context.referer);
        }
    }
    for (const auto& [key, referer] : tables.current) {
        FUZZ_CHECK(!tables.next.contains(key));
    }
    return 0;
}
