#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/runtime/four_char_code.h"
#include "platform/runtime/result_codes.h"

namespace zl {

// The user's keychain: internet and generic passwords in the Secret Service (the desktop's
// secret store). When no secret service is reachable every call fails with errSecNotAvailable;
// nothing is ever written anywhere else as a fallback.

// Protocol codes of internet passwords.
inline constexpr FourCharCode kSecProtocolTypeHTTP = FourCC("http");
inline constexpr FourCharCode kSecProtocolTypeHTTPS = FourCC("htps");
inline constexpr FourCharCode kSecProtocolTypeFTP = FourCC("ftp ");
inline constexpr FourCharCode kSecProtocolTypeHTTPProxy = FourCC("htpx");
inline constexpr FourCharCode kSecProtocolTypeFTPProxy = FourCC("ftpx");

// The attributes of an internet password. In a search, an empty string, protocol 0 and port 0
// match anything.
struct InternetPasswordAttributes {
    std::string server{};
    FourCharCode protocol = 0;
    std::string account{};
    std::uint16_t port = 0;
    std::string path{};
    std::string scheme{};  // e.g. "http", "ftp", "https" for saved site passwords
};

// Stores the password, replacing the item with exactly these attributes.
OSStatus AddInternetPassword(const InternetPasswordAttributes& item, std::string_view password);
// The first item matching `query`; `found` receives its attributes (the account above all).
OSStatus FindInternetPassword(const InternetPasswordAttributes& query,
                              InternetPasswordAttributes* found, std::string* password);
// Deletes every matching item; errSecItemNotFound when none matched.
OSStatus DeleteInternetPassword(const InternetPasswordAttributes& query);

OSStatus AddGenericPassword(std::string_view service, std::string_view account,
                            std::string_view password);
OSStatus FindGenericPassword(std::string_view service, std::string_view account,
                             std::string* password);
OSStatus DeleteGenericPassword(std::string_view service, std::string_view account);

}  // namespace zl
