#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/net/url.h"
#include "platform/values/value.h"

namespace zl {

// A cookie dictionary: cookie name -> value (strings), names compared exactly.
using CookieDictionary = Dictionary;

// The mirror key that names the host a mirror's "cookie" dictionary was given for. Whoever
// stores "cookie" in a mirror stores the URL's host here with it; the mirror's cookies go to
// that host only, never to another one a redirect leads to.
inline constexpr const char* kMirrorCookieHostKey = "cookie host";

// The shared cookie storage: "cookies.txt" (Netscape format) in the Application Support
// folder. The application only reads it.
std::filesystem::path SharedCookieStorageFile();

// The cookies to send to `url`: the stored cookies that apply to it, merged with the mirror's
// cookies when these were given for the URL's own host. On equal names the mirror's value
// wins with JavaScript priority, the stored one without. Any thread.
CookieDictionary CopyCookiesForURL(const Url& url, const CookieDictionary* mirrorCookies,
                                   bool javaScriptPriority, std::string_view mirrorCookieHost);

// "name=value; " for every entry, trimmed (so it ends with ";"); none when empty.
std::optional<std::string> FormatCookieHeader(const CookieDictionary& cookies);

// The name=value pairs of a browser's cookie string; none when no pair was found.
std::optional<CookieDictionary> ParseCookieString(std::string_view text);

// True when a stored cookie for the URL has the same name as one of `cookies` and a value that
// differs from it, ignoring case.
bool StoredCookiesDiffer(const Url& url, const CookieDictionary& cookies);

}  // namespace zl
