/*
 * Stores an event's parameters in a map with one entry per name, the event's target among them.
 */
#include "platform/runtime/event.h"

namespace zl {

void Event::SetParameter(FourCharCode name, FourCharCode type, EventParamValue value) {
    // Setting a name again replaces its type as well as its value.
    params_.insert_or_assign(name, EventParam{type, std::move(value)});
}

const EventParam* Event::FindParameter(FourCharCode name) const {
    auto found = params_.find(name);
    return found == params_.end() ? nullptr : &found->second;
}

void Event::RemoveParameter(FourCharCode name) {
    params_.erase(name);
}

void Event::SetPostTarget(const std::shared_ptr<EventTarget>& target) {
    SetParameter(kEventParamPostTarget, kTypeEventTargetRef, std::weak_ptr<EventTarget>(target));
}

std::shared_ptr<EventTarget> Event::PostTarget() const {
    std::weak_ptr<EventTarget> target;
    if (GetParameter(kEventParamPostTarget, target) != noErr) {
        return nullptr;
    }
    // The returned pointer keeps the target alive while the caller uses it.
    return target.lock();
}

}  // namespace zl
