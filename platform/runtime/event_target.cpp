/*
 * Delivers an event to a target's matching handlers, then to its default action, then to its
 * parent, until something answers other than eventNotHandledErr. Send copies the matching handlers
 * into a chain and Continue walks it; a handler can run the rest itself through its HandlerCall,
 * which enters Continue again one place further on. The target's mutex guards the handler list and
 * the removed flags but is not held while a handler runs, so a handler can install, remove or send
 * from inside its call.
 */
#include "platform/runtime/event_target.h"

#include <algorithm>

namespace zl {

// Shared by the target's list, the EventHandlerRef and any chain being walked, so the function
// object outlives a removal made while it runs.
struct InstalledHandler {
    std::vector<EventTypeSpec> types;
    EventHandler handler;
    bool removed = false;  // guarded by the target's mutex
};

HandlerCall::HandlerCall(std::vector<std::shared_ptr<InstalledHandler>> chain, std::size_t next,
                         std::shared_ptr<EventTarget> target)
    : chain_(std::move(chain)), next_(next), target_(std::move(target)) {}

OSStatus HandlerCall::CallNextHandler(Event& event) {
    calledNext_ = true;
    return EventTarget::Continue(chain_, next_, target_, event);
}

OSStatus EventTarget::Continue(const std::vector<std::shared_ptr<InstalledHandler>>& chain,
                               std::size_t from, const std::shared_ptr<EventTarget>& target,
                               Event& event) {
    for (std::size_t i = from; i < chain.size(); ++i) {
        {
            std::lock_guard lock(target->mutex_);
            // The chain is a copy, so a handler removed by an earlier one is still in it and the
            // flag has to stop it. One installed during the walk is not in the chain and waits for
            // the next send.
            if (chain[i]->removed) {
                continue;
            }
        }
        // In a chain of three, handler 0 gets a call starting at 1. If it calls CallNextHandler,
        // handlers 1 and 2, the default action and the parent run inside it, and its own status
        // then ends this loop, even eventNotHandledErr.
        HandlerCall call(chain, i + 1, target);
        const OSStatus status = chain[i]->handler(call, event);
        // A handler that passed the event on itself already ran the rest of the chain.
        if (status != eventNotHandledErr || call.calledNext_) {
            return status;
        }
    }
    if (target->fallback_) {
        const OSStatus status = target->fallback_(event);
        if (status != eventNotHandledErr) {
            return status;
        }
    }
    if (auto parent = target->Parent()) {
        return parent->Send(event);
    }
    return eventNotHandledErr;
}

EventHandlerRef& EventHandlerRef::operator=(EventHandlerRef&& other) noexcept {
    if (this != &other) {
        // The handler held so far must come off first; overwriting the pointers alone would leave
        // it installed with no reference able to remove it.
        Remove();
        target_ = std::move(other.target_);
        handler_ = std::move(other.handler_);
    }
    return *this;
}

void EventHandlerRef::Remove() {
    if (!handler_) {
        return;
    }
    if (auto target = target_.lock()) {
        std::lock_guard lock(target->mutex_);
        // The flag stops chains already copied, while the erase keeps the handler out of later
        // ones. Neither waits for a call that is already running.
        handler_->removed = true;
        std::erase(target->handlers_, handler_);
    }
    handler_.reset();
    target_.reset();
}

std::shared_ptr<EventTarget> EventTarget::Create(std::shared_ptr<EventTarget> parent) {
    // The constructor is private, so std::make_shared cannot reach it.
    return std::shared_ptr<EventTarget>(new EventTarget(std::move(parent), nullptr));
}

std::shared_ptr<EventTarget> EventTarget::CreateWithDefault(std::shared_ptr<EventTarget> parent,
                                                            DefaultAction action) {
    return std::shared_ptr<EventTarget>(new EventTarget(std::move(parent), std::move(action)));
}

std::shared_ptr<EventTarget> EventTarget::Parent() const {
    return parent_;
}

std::vector<std::shared_ptr<InstalledHandler>> EventTarget::MatchingHandlers(
    const Event& event) const {
    std::vector<std::shared_ptr<InstalledHandler>> chain;
    std::lock_guard lock(mutex_);
    for (auto it = handlers_.rbegin(); it != handlers_.rend(); ++it) {
        const auto& types = (*it)->types;
        if (std::find(types.begin(), types.end(), event.Type()) != types.end()) {
            chain.push_back(*it);
        }
    }
    return chain;
}

OSStatus EventTarget::Send(Event& event) {
    // shared_from_this keeps the target alive through the walk, even if a handler drops the last
    // outside reference.
    return Continue(MatchingHandlers(event), 0, shared_from_this(), event);
}

OSStatus InstallEventHandler(const std::shared_ptr<EventTarget>& target,
                             std::vector<EventTypeSpec> types, EventHandler handler,
                             EventHandlerRef& out) {
    if (!target || types.empty() || !handler) {
        return paramErr;
    }
    auto installed = std::make_shared<InstalledHandler>();
    installed->types = std::move(types);
    installed->handler = std::move(handler);
    {
        std::lock_guard lock(target->mutex_);
        target->handlers_.push_back(installed);
    }
    // Done after the lock is released, because the old handler may sit on this same target and
    // Remove locks that mutex again.
    out.Remove();
    out.target_ = target;
    out.handler_ = std::move(installed);
    return noErr;
}

OSStatus SendEventToEventTarget(Event& event, const std::shared_ptr<EventTarget>& target) {
    if (!target) {
        return paramErr;
    }
    return target->Send(event);
}

OSStatus DispatchTaskEvent(Event& event) {
    auto target = event.PostTarget();
    if (!target) {
        return eventNotHandledErr;
    }
    return target->Send(event);
}

}  // namespace zl
