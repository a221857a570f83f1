/*
 * Takes a response through a fixed order of tests in which the first that fits ends the decision:
 * HTML, the special-case page, the listed types, then method and host. Extensions and host filters
 * are compared without regard to case, while MIME types, the special page and the hand-over hosts
 * are matched as written. A hand-over leaves with its cookies unset, and BuildCookieString later
 * makes them from the store its caller passes in. No state is kept between calls.
 */
#include "browser/safari/extension_rules.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "platform/net/http_message.h"
#include "platform/net/url.h"
#include "platform/strings/localized_strings.h"

namespace zl {
namespace {

using net::EqualsIgnoringCase;

// Dynamic pages whose URL says nothing about the file they send: the type alone decides.
constexpr std::string_view kScriptExtensions[] = {"php",  "pl", "cgi",  "py",  "asp", "jsp",
                                                  "aspx", "rb", "php3", "htm", "html"};
// Compared with the end of the whole URL, so the same page followed by a query does not match.
constexpr std::string_view kSpecialCasePage = "downloadcontrol/dc1.php";
constexpr std::string_view kForceDownloadType = "application/force-download";

std::string AsciiLower(std::string_view text) {
    std::string lower(text);
    // The parameter is unsigned char because std::tolower is undefined for negative values other
    // than EOF, which bytes above 127 would be where char is signed.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
    // The length test has to come first: with a longer suffix the subtraction would wrap around
    // and substr would throw.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool EndsWithIgnoringCase(std::string_view text, std::string_view suffix) {
    return EndsWith(AsciiLower(text), AsciiLower(suffix));
}

// The extension of the URL's decoded last path component, without its dot.
std::string PathExtension(const Url& url) {
    // Decoding precedes the search for the dot, so "disc%2Eiso" gives "iso". The last dot counts:
    // "a.tar.gz" gives "gz", and "name." gives an empty extension, just as a name without a dot
    // does.
    const std::string name = PercentDecode(url.LastPathComponent());
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// Being exempt lifts only the demand that the type's list contain the extension; the MIME type
// itself must still be listed.
bool IsExempt(std::string_view extension) {
    return extension.empty() ||
           std::any_of(
               std::begin(kScriptExtensions), std::end(kScriptExtensions),
               [&](std::string_view script) { return EqualsIgnoringCase(extension, script); });
}

bool ListsExtension(const std::vector<std::string>& extensions, std::string_view extension) {
    return std::any_of(extensions.begin(), extensions.end(), [&](const std::string& listed) {
        return EqualsIgnoringCase(listed, extension);
    });
}

PolicyDecision HandOver(const ResponseRequest& request, bool withBody) {
    // The cookies stay unset for the caller to look up. Without `withBody` the link carries no
    // form data even if the request had a body.
    return {PolicyAction::kHandOver, LinkHandOver{request.url, request.refererHeader, std::nullopt,
                                                  withBody ? request.body : std::nullopt}};
}

PolicyDecision Download() {
    return {PolicyAction::kDownload, std::nullopt};
}

bool BeginsWithAny(std::string_view host, const std::vector<std::string>& prefixes) {
    // An empty prefix would match every host, so the list must not contain one.
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](const std::string& prefix) { return host.starts_with(prefix); });
}

// Every cookie with a name, except those whose name is in `skipped`; returns the names taken.
std::set<std::string> AppendCookies(const std::vector<std::pair<std::string, std::string>>& cookies,
                                    const std::set<std::string>& skipped, std::string& out) {
    // These names are not consulted inside the loop: a name that occurs twice in one list is
    // written twice, and only names from an earlier call, passed as `skipped`, are held back.
    std::set<std::string> named;
    for (const auto& [name, value] : cookies) {
        if (!name.empty() && !skipped.contains(name)) {
            out += name + "=" + value + "; ";
            named.insert(name);
        }
    }
    return named;
}

}  // namespace

bool DomainMatchesFilter(std::string_view host, std::string_view filter) {
    if (EqualsIgnoringCase(host, filter)) {
        return true;
    }
    return filter.starts_with('.') && EndsWith("." + AsciiLower(host), AsciiLower(filter));
}

bool IsSpecialCasedHost(std::string_view host, const std::vector<std::string>& filters) {
    return std::any_of(filters.begin(), filters.end(), [&](const std::string& filter) {
        return DomainMatchesFilter(host, filter);
    });
}

// Take a GET of "disc.iso" whose type is listed with "iso", from a host that is not special-cased.
// From cdimage.debian.org it is handed over, from a host outside handOverHosts it gets the
// default, and with the plug-in deactivated it is a download from either.
PolicyDecision DecideResponsePolicy(const ResponseRequest& request,
                                    const ExtensionSettings& settings, std::string* exemptionLog) {
    if (request.mimeType == "text/html") {
        return {};
    }
    const std::optional<Url> url = Url::Parse(request.url);
    const std::string host = url ? std::string(url->Host()) : std::string();
    // A URL that cannot be parsed gives an empty extension, so it counts as exempt and the type
    // alone decides.
    const std::string extension = url ? PathExtension(*url) : std::string();
    const bool exempt = IsExempt(extension);
    if (exempt && exemptionLog) {
        *exemptionLog = "type based exemption enabled, type = " + extension + " ";
    }
    const bool specialHost = IsSpecialCasedHost(host, settings.specialCasedDomains);
    // Tested before the type lookup, so this type needs no entry in pluginTypes. The body is
    // required and goes along whatever the method is.
    if (EndsWith(request.url, kSpecialCasePage) && request.body &&
        request.mimeType == kForceDownloadType) {
        return specialHost ? Download() : HandOver(request, true);
    }
    const auto listed = settings.pluginTypes.find(request.mimeType);
    if (listed == settings.pluginTypes.end() ||
        (!exempt && !ListsExtension(listed->second, extension))) {
        // With a type listed only for "zip", an "iso" file ends here, while a "php" page of the
        // same type goes on because it is exempt.
        return {};
    }
    // A posted download goes to the application from any host that is not special-cased;
    // handOverHosts limits only the GET case below.
    if (EqualsIgnoringCase(request.method, "POST")) {
        return settings.pluginDeactivated || specialHost ? Download() : HandOver(request, true);
    }
    const bool fileURL = url && EqualsIgnoringCase(url->Scheme(), "file");
    // POST is dealt with above, so the method test keeps requests such as PUT with the browser.
    if (!EqualsIgnoringCase(request.method, "GET") || fileURL || settings.pluginDeactivated ||
        specialHost) {
        return Download();
    }
    if (BeginsWithAny(host, settings.handOverHosts)) {
        return HandOver(request, false);
    }
    return {};
}

std::string BuildCookieString(const std::string& url, const std::optional<std::string>& referer,
                              BrowserCookies& cookies) {
    std::string out;
    // The link's own cookies come first and win over the referer's: a=1 for the link with a=2 and
    // b=3 for the page gives "a=1; b=3; ".
    const std::set<std::string> named = AppendCookies(cookies.CookiesFor(url), {}, out);
    if (!referer) {
        return out;
    }
    const std::optional<Url> link = Url::Parse(url);
    const std::optional<Url> page = Url::Parse(*referer);
    if (!link || !page) {
        return out;
    }
    const std::string_view refererHost = page->Host();
    // The relation holds one way only: a link on dl.example.com takes the cookies of a page on
    // example.com, but not the reverse. The added dot keeps "badexample.com" from passing as a
    // sub-host of "example.com".
    if (!EqualsIgnoringCase(link->Host(), refererHost) &&
        !EndsWithIgnoringCase(link->Host(), "." + std::string(refererHost))) {
        return out;
    }
    AppendCookies(cookies.CookiesFor(*referer), named, out);
    return out;
}

std::vector<ContextMenuItem> LinkContextMenuItems(const std::string& linkURL,
                                                  const std::optional<std::string>& pageURL,
                                                  bool pluginDeactivated) {
    std::vector<ContextMenuItem> items;
    items.push_back({ContextMenuItemKind::kSeparator, {}, std::nullopt});
    // The title names what choosing the item will do, not the present state.
    items.push_back({ContextMenuItemKind::kToggle,
                     LocalizedString(pluginDeactivated ? "Enable Zephlow" : "Disable Zephlow"),
                     std::nullopt});
    const std::optional<Url> url = Url::Parse(linkURL);
    // The view points into `url`, which must live as long as `scheme` is used. An unparsable link
    // has an empty scheme and gets no download item.
    const std::string_view scheme = url ? url->Scheme() : std::string_view();
    if (scheme == "http" || scheme == "https" || scheme == "ftp") {
        items.push_back({ContextMenuItemKind::kSeparator, {}, std::nullopt});
        // Offered even while the plug-in is deactivated, since that flag changes only the toggle's
        // title here.
        items.push_back({ContextMenuItemKind::kDownload, LocalizedString("Download with Zephlow"),
                         LinkHandOver{linkURL, pageURL, std::nullopt, std::nullopt}});
    }
    return items;
}

}  // namespace zl
