#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/appleevents/apple_event_handlers.h"
#include "platform/appleevents/descriptor.h"
#include "platform/runtime/result_codes.h"

namespace zl {

inline constexpr AEKeyword keyDirectObject = FourCC("----");
inline constexpr AEKeyword keyErrorNumber = FourCC("errn");
inline constexpr AEKeyword keyErrorString = FourCC("errs");
inline constexpr FourCharCode kCoreEventClass = FourCC("aevt");
inline constexpr FourCharCode kAEAnswer = FourCC("ansr");

// An event: its class and ID, and its parameters keyed by four-character codes, in the order
// they were put. A reply is an event of class 'aevt' and ID 'ansr'.
class AppleEvent {
  public:
    AppleEvent() = default;
    AppleEvent(FourCharCode eventClass, FourCharCode eventID) : class_(eventClass), id_(eventID) {}
    static AppleEvent Reply() { return AppleEvent(kCoreEventClass, kAEAnswer); }

    FourCharCode EventClass() const { return class_; }
    FourCharCode EventID() const { return id_; }
    AppleEventKey Key() const { return {class_, id_}; }

    // Replaces a parameter of the same key.
    void PutParam(AEKeyword key, Descriptor value);
    const Descriptor* Param(AEKeyword key) const;
    const std::vector<std::pair<AEKeyword, Descriptor>>& Params() const { return params_; }

    // A parameter coerced as the handlers ask for it; none when absent or not convertible.
    std::optional<std::string> TextParam(AEKeyword key) const;
    std::optional<bool> BooleanParam(AEKeyword key) const;
    std::optional<std::uint32_t> MagnitudeParam(AEKeyword key) const;
    std::optional<std::int16_t> ShortParam(AEKeyword key) const;
    // A single descriptor comes as a list of one.
    std::optional<std::vector<Descriptor>> ListParam(AEKeyword key) const;

    // The result a handler gave, as its reply carries it ('errn', 0 when absent).
    OSStatus ErrorNumber() const;

    bool operator==(const AppleEvent&) const = default;

  private:
    FourCharCode class_ = 0;
    FourCharCode id_ = 0;
    std::vector<std::pair<AEKeyword, Descriptor>> params_;
};

// Runs the handler the application table holds for the event's class and ID. A result other
// than noErr goes into the reply's 'errn' (errAEEventNotHandled when nothing is installed).
OSStatus DispatchAppleEvent(const AppleEvent& event, AppleEvent& reply);

}  // namespace zl
