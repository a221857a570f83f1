/*
 * Runs the extension's decision functions over tables of inputs and compares the answers, without
 * a run loop, a bus or a preferences file. Settings are passed in as plain structures and cookies
 * come from a fake source, so a row depends on nothing but its own values. Each table is walked in
 * a loop, and the row's host, reason or URL goes into the failure message because the line number
 * alone would not tell which row failed.
 */
#include "browser/safari/extension_rules.h"

#include <gtest/gtest.h>

namespace zl {
namespace {

// A filter with a leading dot takes the domain itself and what lies below it: ".b.c" matches "b.c"
// and "x.b.c", but not "xb.c", where no dot precedes the match. Without the dot only the same host
// matches. Case is ignored on both sides, and an empty host or filter matches nothing.
TEST(ExtensionRules, DomainFilters) {
    struct Case {
        const char* host;
        const char* filter;
        bool matches;
    };
    const Case cases[] = {
        {"b.c", ".b.c", true},   {"x.b.c", ".b.c", true},  {"X.B.C", ".b.C", true},
        {"xb.c", ".b.c", false}, {"b.c", "b.c", true},     {"B.c", "b.C", true},
        {"x.b.c", "b.c", false}, {"b.c.d", ".b.c", false}, {"", ".b.c", false},
        {"b.c", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DomainMatchesFilter(c.host, c.filter), c.matches) << c.host << " " << c.filter;
    }
    // One matching filter in the list is enough, and an empty list matches no host.
    EXPECT_FALSE(IsSpecialCasedHost("b.c", {}));
    EXPECT_TRUE(IsSpecialCasedHost("x.b.c", {"a.c", ".b.c"}));
}

TEST(ExtensionRules, ResponsePolicy) {
    ExtensionSettings settings;
    settings.pluginTypes = {{"application/zip", {"zip", "ZIPX"}},
                            {"application/force-download", {"bin"}}};
    settings.handOverHosts = {"dl.vendor.example"};
    // Each variant is a copy of the base settings with one member changed, so where two rows
    // differ only in their settings, that member explains the different outcome.
    ExtensionSettings deactivated = settings;
    deactivated.pluginDeactivated = true;
    ExtensionSettings special = settings;
    special.specialCasedDomains = {".shop.example"};

    const std::string body = "id=7";
    constexpr auto kDefault = PolicyAction::kDefault;
    constexpr auto kDownload = PolicyAction::kDownload;
    constexpr auto kHandOver = PolicyAction::kHandOver;
    struct Case {
        const char* why;
        const ExtensionSettings* settings;
        const char* type;
        const char* url;
        const char* method;
        bool withBody;
        PolicyAction action;
        // Left out in the rows that hand over without a body or do not hand over at all; it is
        // looked at only for a hand-over.
        bool bodyHandedOver = false;
    };
    // The extension must be in the type's list, so "tar" goes to the browser, but "php" or no
    // extension at all passes on the type alone. A GET that passes is left to the plug-in, or
    // downloaded when the plug-in is deactivated or the host special. The force-download rows hold
    // although "php" is not listed: with a body they are handed over even when deactivated, yet a
    // special host still turns them into a download.
    const Case cases[] = {
        {"html is the browser's", &settings, "text/html", "http://a.example/x.zip", "GET", false,
         kDefault},
        {"unlisted type", &settings, "image/png", "http://a.example/x.zip", "GET", false, kDefault},
        {"extension not in the type's list", &settings, "application/zip", "http://a.example/x.tar",
         "GET", false, kDefault},
        {"plain GET goes through the plug-in", &settings, "application/zip",
         "http://a.example/x.zip", "GET", false, kDefault},
        {"script page caught by the type alone", &deactivated, "application/zip",
         "http://a.example/get.php?id=1", "GET", false, kDownload},
        {"extension case ignored", &deactivated, "application/zip", "http://a.example/x.ZipX",
         "GET", false, kDownload},
        {"no extension is exempt", &deactivated, "application/zip", "http://a.example/get", "GET",
         false, kDownload},
        {"vendor host handed over without body", &settings, "application/zip",
         "http://dl.vendor.example/x.zip", "GET", true, kHandOver},
        {"deactivated GET", &deactivated, "application/zip", "http://dl.vendor.example/x.zip",
         "GET", false, kDownload},
        {"special host GET", &special, "application/zip", "http://www.shop.example/x.zip", "GET",
         false, kDownload},
        {"file URL", &settings, "application/zip", "file:///tmp/x.zip", "GET", false, kDownload},
        {"other method", &settings, "application/zip", "http://a.example/x.zip", "PUT", false,
         kDownload},
        {"POST handed over with its body", &settings, "application/zip", "http://a.example/x.zip",
         "post", true, kHandOver, true},
        {"deactivated POST", &deactivated, "application/zip", "http://a.example/x.zip", "POST",
         true, kDownload},
        {"special host POST", &special, "application/zip", "http://shop.example/x.zip", "POST",
         true, kDownload},
        {"special case ignores the switch", &deactivated, "application/force-download",
         "http://files.example/downloadcontrol/dc1.php", "POST", true, kHandOver, true},
        {"special case kept by a special host", &special, "application/force-download",
         "http://shop.example/downloadcontrol/dc1.php", "POST", true, kDownload},
        {"special case needs a body", &deactivated, "application/force-download",
         "http://files.example/downloadcontrol/dc1.php", "POST", false, kDownload},
    };
    for (const Case& c : cases) {
        ResponseRequest request{c.type, c.url, c.method, std::nullopt, "http://page.example/"};
        // A request without a body differs from one with an empty body, so the field is left
        // unset. A body alone does not make it travel: the vendor row has one on a GET and is
        // handed over without it, while "post" in small letters counts as POST and takes it along.
        if (c.withBody) {
            request.body = body;
        }
        const PolicyDecision decision = DecideResponsePolicy(request, *c.settings);
        EXPECT_EQ(decision.action, c.action) << c.why;
        if (decision.action == kHandOver) {
            // Must stop the test when there is no link, since the next lines read through it.
            ASSERT_TRUE(decision.link) << c.why;
            EXPECT_EQ(decision.link->url, c.url) << c.why;
            EXPECT_EQ(decision.link->referer, "http://page.example/") << c.why;
            EXPECT_EQ(decision.link->formData.has_value(), c.bodyHandedOver) << c.why;
        }
    }
}

// The settings are empty, so the type is not even listed, and the line is written all the same.
// The space at its end belongs to the format.
TEST(ExtensionRules, AScriptLikeExtensionIsLogged) {
    std::string log;
    DecideResponsePolicy({"application/zip", "http://a.example/get.php", "GET", {}, {}}, {}, &log);
    EXPECT_EQ(log, "type based exemption enabled, type = php ");
}

// Answers by the start of the URL. "sid" exists for both hosts with different values and one
// cookie has no name, which gives the cases below a duplicate and an entry to drop.
class FakeCookies : public BrowserCookies {
  public:
    std::vector<std::pair<std::string, std::string>> CookiesFor(const std::string& url) override {
        if (url.starts_with("http://x.b.c/")) {
            return {{"sid", "1"}, {"", "nameless"}, {"lang", "en"}};
        }
        if (url.starts_with("http://b.c/")) {
            return {{"sid", "2"}, {"pref", "dark"}};
        }
        return {};
    }
};

// The download's cookies come first, then those of the referer whose names are not yet taken. For
// x.b.c with a referer on b.c that is sid=1 and lang=en, the nameless one dropped, then pref=dark;
// sid=2 loses to sid=1. For xb.c the referer's cookies are left out although b.c has some, because
// xb.c does not lie below b.c. Every cookie ends in "; ", the last one too.
TEST(ExtensionRules, CookieStrings) {
    FakeCookies cookies;
    struct Case {
        const char* url;
        std::optional<std::string> referer;
        const char* expected;
    };
    const Case cases[] = {
        {"http://x.b.c/f.zip", std::nullopt, "sid=1; lang=en; "},
        {"http://x.b.c/f.zip", "http://b.c/page", "sid=1; lang=en; pref=dark; "},
        {"http://x.b.c/f.zip", "http://other.c/page", "sid=1; lang=en; "},
        {"http://xb.c/f.zip", "http://b.c/page", ""},
        {"http://b.c/f.zip", "http://b.c/page", "sid=2; pref=dark; "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BuildCookieString(c.url, c.referer, cookies), c.expected) << c.url;
    }
}

TEST(ExtensionRules, LinkContextMenu) {
    using Kind = ContextMenuItemKind;
    // Reduces a menu to the kinds of its items, so that its layout can be compared apart from
    // titles and links.
    const auto kinds = [](const std::vector<ContextMenuItem>& items) {
        std::vector<Kind> out;
        for (const ContextMenuItem& item : items) {
            out.push_back(item.kind);
        }
        return out;
    };
    for (const char* link : {"mailto:a@b.c", "javascript:go()", "HTTP://a.example/x", ""}) {
        EXPECT_EQ(kinds(LinkContextMenuItems(link, "http://page/", false)),
                  (std::vector{Kind::kSeparator, Kind::kToggle}))
            << link;
    }
    const auto items = LinkContextMenuItems("ftp://a.example/x.zip", "http://page/", true);
    // Has to stop the test on a wrong layout, because the lines below reach into the items by
    // index.
    ASSERT_EQ(kinds(items),
              (std::vector{Kind::kSeparator, Kind::kToggle, Kind::kSeparator, Kind::kDownload}));
    // The last argument says that the plug-in is deactivated, so the switch offers to enable it.
    // The download item is there all the same, and its link leaves the cookies unset.
    EXPECT_EQ(items[1].title, "Enable Zephlow");
    EXPECT_EQ(items[3].title, "Download with Zephlow");
    EXPECT_EQ(items[3].link->url, "ftp://a.example/x.zip");
    EXPECT_EQ(items[3].link->referer, "http://page/");
    EXPECT_FALSE(items[3].link->cookies);
    // A link without a referer also gets its menu, with the switch in second place as before.
    EXPECT_EQ(LinkContextMenuItems("https://a/x", std::nullopt, false)[1].title, "Disable Zephlow");
}

}  // namespace
}  // namespace zl
