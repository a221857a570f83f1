#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/appleevents/apple_event.h"

namespace zl {

inline constexpr FourCharCode kZephlowSuite = FourCC("ZeES");
inline constexpr FourCharCode kAddURLsEventID = FourCC("AUrl");
inline constexpr AEKeyword keyReferer = FourCC("Refe");
inline constexpr AEKeyword keyCookies = FourCC("Co_k");
inline constexpr AEKeyword keyFormData = FourCC("Data");

// Where a package installs the application; tried before "last location".
inline constexpr const char* kInstalledApplicationPath = "/usr/bin/zephlow3";

// The add-URLs event as the browser pieces build it: '----' the URL list, then 'Co_k' when the
// cookie descriptor is a list with an item, then 'Refe' when the referer is text.
AppleEvent MakeAddURLsEvent(const Descriptor& urls, const Descriptor& referer,
                            const Descriptor& cookies);

// The application's program when it is not running: the installed path, else the one the
// application stored as "last location", when it names an executable file.
std::optional<std::filesystem::path> LocateApplication();

// Whether a hand-over reached the application: sent to the running one, or the application
// was started with it. When it did not, `failure` says why in one line.
struct HandOffResult {
    bool delivered = false;
    std::string failure;
};

// Hands the URLs to the running application without waiting for it, else launches it with the
// event. False when the application could not be located or started, or the event not sent: the
// browser keeps what it has then.
bool LaunchZL(const Descriptor& urls, const Descriptor& referer, const Descriptor& cookies);

// The browser extension's hand-over of one link: '----', then 'Refe', then 'Co_k' (only for a
// cookie string longer than two characters), then 'Data' (the POST body), sent or launched as
// above. Not delivered, with nothing sent, when the event is larger than the application reads
// (kMaxAppleEventFrameBytes).
HandOffResult SendURLEvent(const std::string& url, const std::optional<std::string>& referer,
                           const std::optional<std::string>& cookies,
                           const std::optional<std::string>& formData);

}  // namespace zl
