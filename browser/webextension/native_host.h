#pragma once

// The browser extension's decisions for a WebExtension, which only reports what the browser is
// about to do and obeys the answer. The browser starts this host and talks to it over native
// messaging; each message is a JSON object whose "type" says what it is:
//   "menu"     -> {"type":"menu","items":[{"kind":"separator"|"toggle"|"download","title":...}]},
//                 the items that follow the browser's own in a link's context menu;
//   "toggle"   the menu's switch; answered with the new "menu";
//   "download" {"id","url","mime","referrer","method","body","bodyType","cookies"}: a download
//                 the browser started ("bodyType": the media type of a POST's body) ->
//                 {"type":"answer","id","action":"keep"|"cancel"};
//   "link"     {"url","pageUrl","cookies"}: "Download with Zephlow" -> {"type":"sent"}.
// A download or link too large for the application, or that does not reach it (not running and
// not startable), stays with the browser ("keep", or an error for a link), and the reason goes
// to standard error; so does a download whose report is longer than the host reads.
// "cookies" maps a URL to the browser's cookies for it: [{"name","value"}].
// Anything else gets {"type":"error","message"} (with the "id" it named) and changes nothing.
// When the application changes the settings, a fresh "menu" goes out unasked.

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "browser/safari/browser_extension.h"
#include "browser/webextension/native_messages.h"

namespace zl {

class RunLoop;

// The cookies a message brought along, as the cookie string asks for them.
class ReportedCookies : public BrowserCookies {
  public:
    using Table = std::map<std::string, std::vector<std::pair<std::string, std::string>>>;
    void Replace(Table cookies) { cookies_ = std::move(cookies); }
    std::vector<std::pair<std::string, std::string>> CookiesFor(const std::string& url) override;

  private:
    Table cookies_;
};

// One message as read, before anything is done about it.
struct HostRequest {
    enum class Kind { kMenu, kToggle, kDownload, kOversizedDownload, kLink, kFault };
    Kind kind = Kind::kFault;
    nlohmann::json id;                    // the message's "id" when an integer, else null
    ResponseRequest download;             // kDownload
    std::optional<std::string> bodyType;  // kDownload: how a POST's body was encoded
    std::string url;                      // kLink
    std::optional<std::string> pageUrl;   // kLink
    ReportedCookies::Table cookies;       // kDownload and kLink
    std::string fault;                    // kFault: what is wrong, for the error answer
};
HostRequest ReadHostRequest(const ReceivedMessage& message);

class NativeHost {
  public:
    using Send = std::function<void(const std::string& json)>;

    NativeHost(RunLoop& loop, Send send);

    void Handle(const ReceivedMessage& message);

  private:
    void SendMenu();

    Send send_;
    ReportedCookies cookies_;
    BrowserExtension extension_;
};

}  // namespace zl
