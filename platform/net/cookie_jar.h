#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/url.h"

namespace zl {

// One stored cookie, as a line of the Netscape cookies.txt format gives it.
struct StoredCookie {
    std::string domain;    // lower case, without a leading "."
    bool hostOnly = true;  // sent to exactly `domain`, not to its sub-domains
    std::string path = "/";
    bool secure = false;       // https only
    std::int64_t expires = 0;  // seconds since 1970; 0 for a session cookie
    std::string name;
    std::string value;
};

// The cookies of a Netscape cookies.txt text (the format curl and wget read and write): one
// cookie a line, seven fields separated by tabs (domain, sub-domains TRUE/FALSE, path, secure
// TRUE/FALSE, expiry, name, value). Comments, blank lines and malformed lines (also those with
// control characters) are skipped; the "#HttpOnly_" prefix of a domain is taken as a cookie.
std::vector<StoredCookie> ParseCookiesTxt(std::string_view text);

// True when the cookie goes with a request for `url` at `now`, by the domain, path and secure
// rules of RFC 6265; an expired cookie goes nowhere.
bool CookieAppliesTo(const StoredCookie& cookie, const Url& url, std::int64_t now);

// A cookies.txt file that the application reads: it is read again whenever it changed on disk.
// Safe to use from any thread.
class CookieJar {
  public:
    explicit CookieJar(std::filesystem::path file);

    // The cookies for the URL, the less specific (shorter path) first, so that a later cookie of
    // the same name is the more specific one.
    std::vector<StoredCookie> CookiesFor(const Url& url, std::int64_t now = std::time(nullptr));

  private:
    void ReloadIfChanged();

    std::filesystem::path file_;
    std::mutex mutex_;
    std::filesystem::file_time_type loadedTime_{};
    std::uintmax_t loadedSize_ = static_cast<std::uintmax_t>(-1);
    std::vector<StoredCookie> cookies_;
};

}  // namespace zl
