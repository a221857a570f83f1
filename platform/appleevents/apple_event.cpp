/*
 * Keeps an event's parameters as a list of key and descriptor pairs and sends events to their
 * handlers. PutParam holds each key to one entry, so the linear search in Param finds the only
 * match, and the typed getters build on that search. DispatchAppleEvent writes a failure into the
 * reply, where ErrorNumber reads it back.
 */
#include "platform/appleevents/apple_event.h"

#include <algorithm>

namespace zl {

void AppleEvent::PutParam(AEKeyword key, Descriptor value) {
    auto found = std::find_if(params_.begin(), params_.end(),
                              [&](const auto& param) { return param.first == key; });
    if (found != params_.end()) {
        // The new value takes the old one's position. Order matters, since comparing two events
        // compares their parameter lists in order.
        found->second = std::move(value);
    } else {
        params_.emplace_back(key, std::move(value));
    }
}

// The pointer leads into the parameter list, so a later PutParam may invalidate it.
const Descriptor* AppleEvent::Param(AEKeyword key) const {
    for (const auto& param : params_) {
        if (param.first == key) {
            return &param.second;
        }
    }
    return nullptr;
}

// An absent key and a value that cannot be converted both give nullopt; a caller that must tell
// them apart uses Param.
std::optional<std::string> AppleEvent::TextParam(AEKeyword key) const {
    const Descriptor* value = Param(key);
    return value ? value->AsText() : std::nullopt;
}

std::optional<bool> AppleEvent::BooleanParam(AEKeyword key) const {
    const Descriptor* value = Param(key);
    return value ? value->AsBoolean() : std::nullopt;
}

std::optional<std::uint32_t> AppleEvent::MagnitudeParam(AEKeyword key) const {
    const Descriptor* value = Param(key);
    return value ? value->AsMagnitude() : std::nullopt;
}

std::optional<std::int16_t> AppleEvent::ShortParam(AEKeyword key) const {
    const Descriptor* value = Param(key);
    return value ? value->AsShort() : std::nullopt;
}

std::optional<std::vector<Descriptor>> AppleEvent::ListParam(AEKeyword key) const {
    const Descriptor* value = Param(key);
    if (!value) {
        return std::nullopt;
    }
    return value->AsList();
}

OSStatus AppleEvent::ErrorNumber() const {
    const Descriptor* value = Param(keyErrorNumber);
    if (!value) {
        return noErr;
    }
    // An 'errn' that is present but not a number is an error in itself and must not pass for
    // noErr.
    return value->AsLong().value_or(errAECorruptData);
}

OSStatus DispatchAppleEvent(const AppleEvent& event, AppleEvent& reply) {
    const auto entry = AppleEventHandlerTable::Application().Find(event.Key());
    const OSStatus status =
        entry ? entry->handler(event, reply, entry->refcon) : errAEEventNotHandled;
    // On failure this replaces an 'errn' the handler may have put itself. On noErr the reply is
    // left as the handler filled it.
    if (status != noErr) {
        reply.PutParam(keyErrorNumber, Descriptor::Long(status));
    }
    return status;
}

}  // namespace zl
