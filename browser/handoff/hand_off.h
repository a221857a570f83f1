#pragma once

#include <filesystem>
#include <optional>

#include "platform/appleevents/apple_event.h"

namespace zl {

inline constexpr FourCharCode kZephlowSuite = FourCC("ZeES");
inline constexpr FourCharCode kAddURLsEventID = FourCC("AUrl");
inline constexpr AEKeyword keyReferer = FourCC("Refe");
inline constexpr AEKeyword keyCookies = FourCC("Co_k");

// Where a package installs the application; tried before "last location".
inline constexpr const char* kInstalledApplicationPath = "/usr/bin/zephlow3";

// The add-URLs event as the browser pieces build it: '----' the URL list, then 'Co_k' when the
// cookie descriptor is a list with an item, then 'Refe' when the referer is text.
AppleEvent MakeAddURLsEvent(const Descriptor& urls, const Descriptor& referer,
                            const Descriptor& cookies);

// The application's program when it is not running: the installed path, else the one the
// application stored as "last location", when it names an executable file.
std::optional<std::filesystem::path> LocateApplication();

// Hands the URLs to the running application without waiting for it, else launches it with the
// event. False only when the application could not be located; a send or launch that fails
// after that is not reported, since the browser has nothing to do about it.
bool LaunchZL(const Descriptor& urls, const Descriptor& referer, const Descriptor& cookies);

}  // namespace zl
