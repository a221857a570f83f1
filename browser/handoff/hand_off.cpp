/*
 * Packs URLs, a referer, cookies and form data into one Apple event and gets it to the
 * application. Both ways in build such an event and end in SendOrLaunch, which posts to a running
 * application first and only then looks for a program to start with the same event. The program's
 * location is looked up when it is needed, and nothing is kept between calls.
 */
#include "browser/handoff/hand_off.h"

#include <unistd.h>

#include "platform/appleevents/codec.h"
#include "platform/appleevents/transport.h"
#include "platform/prefs/preferences.h"

namespace zl {

namespace fs = std::filesystem;

namespace {

// The path must be absolute, so a stored relative one cannot resolve against the browser's working
// directory. The error_code overload turns a missing or unreadable path into false instead of an
// exception, and a directory fails the regular-file test although its execute bit may be set.
bool IsProgram(const fs::path& path) {
    std::error_code error;
    return path.is_absolute() && fs::is_regular_file(path, error) &&
           ::access(path.c_str(), X_OK) == 0;
}

// Read afresh each time: the application rewrites it at every start, while a browser runs on.
std::optional<fs::path> LastLocation() {
    const PreferenceDomain domain(kApplicationDomain, PreferenceScope::CurrentUserAnyHost);
    const Value stored = domain.Copy("last location");
    const std::string* path = stored.AsString();
    // An empty string still counts as a location here; IsProgram turns it down later, because an
    // empty path is not absolute.
    return path ? std::optional<fs::path>(*path) : std::nullopt;
}

}  // namespace

AppleEvent MakeAddURLsEvent(const Descriptor& urls, const Descriptor& referer,
                            const Descriptor& cookies) {
    AppleEvent event(kZephlowSuite, kAddURLsEventID);
    event.PutParam(keyDirectObject, urls);
    // The type is tested before the items are read, and a list without items adds no parameter at
    // all.
    if (cookies.IsList() && !cookies.Items().empty()) {
        event.PutParam(keyCookies, cookies);
    }
    if (referer.Type() == typeChar) {
        event.PutParam(keyReferer, referer);
    }
    return event;
}

std::optional<fs::path> LocateApplication() {
    if (IsProgram(kInstalledApplicationPath)) {
        return fs::path(kInstalledApplicationPath);
    }
    if (const auto lastLocation = LastLocation(); lastLocation && IsProgram(*lastLocation)) {
        return lastLocation;
    }
    return std::nullopt;
}

namespace {

// Posts to the running application, else starts it with the event.
HandOffResult SendOrLaunch(const AppleEvent& event) {
    std::string error;
    const OSStatus sent = PostAppleEvent(event, error);
    if (sent == noErr) {
        return {true, {}};
    }
    // Only procNotFound and permErr lead on to a launch. After another error no program is
    // started, and the transport's own text goes into the failure line.
    if (sent != procNotFound && sent != permErr) {
        return {false, "Zephlow 3 did not take it: " + error};
    }
    const auto program = LocateApplication();
    if (!program) {
        return {false, std::string("Zephlow 3 is not running, and neither ") +
                           kInstalledApplicationPath + " nor its \"last location\" is a program"};
    }
    // The failed post may have left its text here, which must not end up in the launch message.
    error.clear();
    if (SpawnApplicationWithEvent(*program, event, error) != noErr) {
        return {false, "Zephlow 3 is not running and could not be started: " + error};
    }
    return {true, {}};
}

}  // namespace

bool LaunchZL(const Descriptor& urls, const Descriptor& referer, const Descriptor& cookies) {
    // The failure text is dropped, as the plug-in needs only the yes or no that picks its next
    // page.
    return SendOrLaunch(MakeAddURLsEvent(urls, referer, cookies)).delivered;
}

HandOffResult SendURLEvent(const std::string& url, const std::optional<std::string>& referer,
                           const std::optional<std::string>& cookies,
                           const std::optional<std::string>& formData) {
    AppleEvent event(kZephlowSuite, kAddURLsEventID);
    event.PutParam(keyDirectObject, Descriptor::List({Descriptor::Text(url)}));
    if (referer) {
        event.PutParam(keyReferer, Descriptor::Text(*referer));
    }
    // A string of two characters or fewer holds no cookie.
    if (cookies && cookies->size() > 2) {
        event.PutParam(keyCookies, Descriptor::List({Descriptor::Text(*cookies)}));
    }
    if (formData) {
        event.PutParam(keyFormData, Descriptor::Text(*formData));
    }
    // A trial encoding whose bytes are thrown away. It runs before SendOrLaunch, so an event that
    // does not fit is neither posted nor starts the application.
    if (!EncodeAppleEvent(event, AppleEventKind::kEvent)) {
        return {false, "with its referer, cookies and form it is larger than the " +
                           std::to_string(kMaxAppleEventFrameBytes) +
                           " bytes Zephlow takes at once"};
    }
    return SendOrLaunch(event);
}

}  // namespace zl
