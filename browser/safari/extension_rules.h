#pragma once

// What the browser extension decides, free of any browser: whether a response is left to the
// browser, downloaded by it or handed to the application; which hosts are special-cased; the
// cookie string sent with a hand-over; the items added to a link's context menu.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zl {

struct ExtensionSettings {
    // MIME type -> the file extensions the plug-in takes for it.
    std::map<std::string, std::vector<std::string>> pluginTypes;
    // "special cased domains": filters of hosts whose downloads the browser keeps.
    std::vector<std::string> specialCasedDomains;
    // "plugin deactivated".
    bool pluginDeactivated = false;
    // Hosts whose plain GET downloads are handed over at once (a host beginning with one).
    std::vector<std::string> handOverHosts = {"cdimage.debian.org", "releases.ubuntu.com"};
};

// A response the browser is about to decide on.
struct ResponseRequest {
    std::string mimeType;
    std::string url;
    std::string method;
    std::optional<std::string> body;
    std::optional<std::string> refererHeader;
};

// The link handed to the application.
struct LinkHandOver {
    std::string url;
    std::optional<std::string> referer;
    std::optional<std::string> cookies;
    std::optional<std::string> formData;
};

enum class PolicyAction { kDefault, kDownload, kHandOver };

struct PolicyDecision {
    PolicyAction action = PolicyAction::kDefault;
    // With kHandOver: the link, its cookies not looked up yet.
    std::optional<LinkHandOver> link;
};

// A filter without a leading dot is one host (any case); "." and a domain also takes the
// domain's hosts, never a host that merely ends with the domain's name.
bool DomainMatchesFilter(std::string_view host, std::string_view filter);
bool IsSpecialCasedHost(std::string_view host, const std::vector<std::string>& filters);

// `exemptionLog` receives the console line of a script-like or missing extension.
PolicyDecision DecideResponsePolicy(const ResponseRequest& request,
                                    const ExtensionSettings& settings,
                                    std::string* exemptionLog = nullptr);

// The browser's cookie store, as the cookie string needs it.
class BrowserCookies {
  public:
    virtual ~BrowserCookies() = default;
    // (name, value) of every cookie the browser would send to `url`.
    virtual std::vector<std::pair<std::string, std::string>> CookiesFor(const std::string& url) = 0;
};

// "name=value; " for each cookie of `url`, then those of the referer not already named, when
// the link's host is the referer's or one of its sub-hosts.
std::string BuildCookieString(const std::string& url, const std::optional<std::string>& referer,
                              BrowserCookies& cookies);

enum class ContextMenuItemKind { kSeparator, kToggle, kDownload };

struct ContextMenuItem {
    ContextMenuItemKind kind = ContextMenuItemKind::kSeparator;
    std::string title;
    // With kDownload: the link, the page it is on as referer.
    std::optional<LinkHandOver> link;
};

// The items that follow the browser's own in a link's context menu.
std::vector<ContextMenuItem> LinkContextMenuItems(const std::string& linkURL,
                                                  const std::optional<std::string>& pageURL,
                                                  bool pluginDeactivated);

}  // namespace zl
