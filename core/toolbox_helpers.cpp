/*
 * Small helpers for locks, log lines, waiting, stored rectangles, the queue window's appearance
 * and formatted alerts. Most are independent of each other and pass their work on to the event
 * queue, the preferences or a window service. The appearance is the one state kept here:
 * ToggleAppearance changes it, updates the window and the menu title, then stores it.
 */
#include "core/toolbox_helpers.h"

#include "core/command_ids.h"
#include "platform/strings/localized_strings.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <thread>

#include "core/cocoa_bridge.h"
#include "core/event_hub.h"
#include "core/preferences.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "events/application_events.h"
#include "platform/runtime/event_queue.h"
#include "platform/runtime/main_thread.h"

namespace zl {

// Tries until a new region can be entered without waiting; one that fails is destroyed before the
// next is made. `out` is replaced only after a successful entry, and the status returned is that
// of leaving the region.
OSStatus CreateCriticalRegion(std::unique_ptr<CriticalRegion>& out) {
    for (;;) {
        auto region = std::make_unique<CriticalRegion>();
        if (region->Enter(Duration::zero()) == noErr) {
            const OSStatus status = region->Exit();
            out = std::move(region);
            return status;
        }
    }
}

void PostLogMessage(std::string_view text) {
    Event event(kEventClassZeph, kEventZephLogText);
    // The event gets its own copy of the text, so the caller's buffer may go away before the main
    // thread handles it.
    event.SetParameter(kEventParamDirectObject, kTypeCFString, std::string(text));
    event.SetPostTarget(MainEventTarget());
    MainEventQueue()->Post(std::move(event), EventPriority::kStandard);
}

// Compares instead of subtracting, because an unsigned difference wraps: 1 - 4294967295 is 2,
// which would put the smaller number last.
int CompareUInt32(std::uint32_t a, std::uint32_t b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

void WaitSeconds(unsigned seconds) {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

void WaitMilliseconds(unsigned milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void SaveRectPreference(const Rect16& rect, std::string_view key) {
    SetPreferenceValue(key, Value::MakeDictionary({{"left", Value::Int16(rect.left)},
                                                   {"right", Value::Int16(rect.right)},
                                                   {"top", Value::Int16(rect.top)},
                                                   {"bottom", Value::Int16(rect.bottom)}}));
}

bool LoadRectPreference(Rect16& rect, std::string_view key) {
    const Value stored = Preferences().Copy(key);
    const Dictionary* dict = stored.AsDictionary();
    if (!dict) {
        return false;
    }
    // Writes only when a number is found, which is how a missing side keeps the value the caller
    // passed in.
    auto field = [&](const char* name, std::int16_t& out) {
        if (const auto n = FindInteger(*dict, name)) {
            out = static_cast<std::int16_t>(*n);
        }
    };
    field("left", rect.left);
    field("right", rect.right);
    field("top", rect.top);
    field("bottom", rect.bottom);
    return true;
}

void SetAppIntegerPreference(std::string_view key, std::int32_t value,
                             std::string_view applicationID) {
    SetPreferenceValue(key, Value::Int32(value), applicationID);
}

namespace {
std::int32_t gAppearanceType = kAquaAppearance;
}  // namespace

std::int32_t GetAppearanceType() {
    return gAppearanceType;
}

void ToggleAppearance() {
    // Whatever is not metal switches to metal, so two calls in a row return to the start.
    const bool toMetal = gAppearanceType != kMetalAppearance;
    gAppearanceType = toMetal ? kMetalAppearance : kAquaAppearance;
    // The title names the next switch, not the look just applied: after changing to metal it
    // offers Aqua. The same text is the key for the localized menu title.
    const char* switchTitle =
        toMetal ? "Switch Appearance to Aqua" : "Switch Appearance to brushed metal";
    Service<QueueWindow>().ApplyQueueWindowAppearance(toMetal, switchTitle);
    Service<ApplicationWindows>().SetCommandTitle(kSwitchAppearanceCommand,
                                                  LocalizedString(switchTitle));
    SetAppIntegerPreference("appearance type", gAppearanceType);
}

// Formats in two passes, first to measure and then to write. The first pass uses up the argument
// list it is given, so it works on a copy.
int RunFormattedAlert(AlertType type, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A format error gives a negative length; the message then stays empty, but the alert is still
    // shown.
    std::string message(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) {
        // The extra byte is for the terminating NUL, which lands on the string's own: "%d files"
        // with 12 has length 8 and writes 9 bytes.
        std::vsnprintf(message.data(), message.size() + 1, format, args);
    }
    va_end(args);
    Service<Alerts>().RunModalAlertOfType(type, message);
    return 1;
}

}  // namespace zl
