#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/runtime/four_char_code.h"
#include "platform/runtime/result_codes.h"

namespace zl {

class EventTarget;

// Type codes of event parameters, as the toolbox spelled them.
inline constexpr FourCharCode kTypeBoolean = FourCC("bool");
inline constexpr FourCharCode kTypeSInt32 = FourCC("long");
inline constexpr FourCharCode kTypeUInt32 = FourCC("magn");
inline constexpr FourCharCode kTypeSInt64 = FourCC("comp");
inline constexpr FourCharCode kTypeFloat64 = FourCC("doub");
inline constexpr FourCharCode kTypeCFString = FourCC("cfst");
inline constexpr FourCharCode kTypeCFType = FourCC("cfty");  // any shared object
inline constexpr FourCharCode kTypeFSRef = FourCC("fsrf");
inline constexpr FourCharCode kTypeUTF8Text = FourCC("utf8");
inline constexpr FourCharCode kTypeData = FourCC("data");
inline constexpr FourCharCode kTypeVoidPtr = FourCC("void");
inline constexpr FourCharCode kTypeEventTargetRef = FourCC("etrg");

// The parameter that names an event's target.
inline constexpr FourCharCode kEventParamPostTarget = FourCC("ptrg");
inline constexpr FourCharCode kEventParamDirectObject = FourCC("----");

// The application's quit event. It ends the innermost application loop; with the parameter
// kEventParamQuitsApplication true it is the application's own quit (see QuitApplication).
inline constexpr FourCharCode kEventClassApplication = FourCC("appl");
inline constexpr std::uint32_t kEventAppQuit = 3;
inline constexpr FourCharCode kEventParamQuitsApplication = FourCC("ZLqa");

struct EventTypeSpec {
    FourCharCode eventClass;
    std::uint32_t kind;
    bool operator==(const EventTypeSpec&) const = default;
};

// A record travels as shared_ptr<void> (its owner knows its type); a target travels weakly,
// so an event that outlives its target finds nothing rather than freed memory.
using EventParamValue =
    std::variant<bool, std::int32_t, std::uint32_t, std::int64_t, double, std::string,
                 std::vector<std::uint8_t>, std::shared_ptr<void>, std::weak_ptr<EventTarget>>;

struct EventParam {
    FourCharCode type;
    EventParamValue value;
};

// A Carbon-style event: class, kind and typed parameters keyed by four-char codes.
class Event {
  public:
    Event() : Event(0, 0) {}
    Event(FourCharCode eventClass, std::uint32_t kind) : class_(eventClass), kind_(kind) {}

    FourCharCode Class() const { return class_; }
    std::uint32_t Kind() const { return kind_; }
    EventTypeSpec Type() const { return {class_, kind_}; }

    void SetParameter(FourCharCode name, FourCharCode type, EventParamValue value);
    const EventParam* FindParameter(FourCharCode name) const;
    bool HasParameter(FourCharCode name) const { return FindParameter(name) != nullptr; }
    void RemoveParameter(FourCharCode name);

    // eventParameterNotFoundErr when absent; errAECoercionFail when it holds another C++ type.
    template <typename T>
    OSStatus GetParameter(FourCharCode name, T& out) const {
        const EventParam* param = FindParameter(name);
        if (!param) {
            return eventParameterNotFoundErr;
        }
        const T* value = std::get_if<T>(&param->value);
        if (!value) {
            return errAECoercionFail;
        }
        out = *value;
        return noErr;
    }

    // The parameter's value, or none when it is absent or holds another C++ type.
    template <typename T>
    std::optional<T> FindParameterValue(FourCharCode name) const {
        T value{};
        if (GetParameter(name, value) != noErr) {
            return std::nullopt;
        }
        return value;
    }

    // The target in 'ptrg'; empty when there is none or it no longer exists.
    void SetPostTarget(const std::shared_ptr<EventTarget>& target);
    std::shared_ptr<EventTarget> PostTarget() const;

  private:
    FourCharCode class_;
    std::uint32_t kind_;
    std::map<FourCharCode, EventParam> params_;
};

}  // namespace zl
