#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/runtime/event.h"

namespace zl {

class EventTarget;
struct InstalledHandler;

// What a running handler holds to pass the event on to the handlers below it (and then to the
// target's parent).
class HandlerCall {
  public:
    OSStatus CallNextHandler(Event& event);

  private:
    friend class EventTarget;
    HandlerCall(std::vector<std::shared_ptr<InstalledHandler>> chain, std::size_t next,
                std::shared_ptr<EventTarget> target);

    std::vector<std::shared_ptr<InstalledHandler>> chain_;
    std::size_t next_;
    std::shared_ptr<EventTarget> target_;
    bool calledNext_ = false;
};

// A handler answers noErr (handled) or eventNotHandledErr (pass on), or another error.
using EventHandler = std::function<OSStatus(HandlerCall& call, Event& event)>;

// An installed handler; dropping it (or Remove) takes the handler off its target.
class EventHandlerRef {
  public:
    EventHandlerRef() = default;
    ~EventHandlerRef() { Remove(); }
    EventHandlerRef(EventHandlerRef&& other) noexcept = default;
    EventHandlerRef& operator=(EventHandlerRef&& other) noexcept;
    EventHandlerRef(const EventHandlerRef&) = delete;
    EventHandlerRef& operator=(const EventHandlerRef&) = delete;

    void Remove();
    bool IsInstalled() const { return handler_ != nullptr; }

  private:
    friend OSStatus InstallEventHandler(const std::shared_ptr<EventTarget>&,
                                        std::vector<EventTypeSpec>, EventHandler, EventHandlerRef&);
    std::weak_ptr<EventTarget> target_;
    std::shared_ptr<InstalledHandler> handler_;
};

// Something events are sent to: a stack of handlers, newest first, and an optional parent
// (control -> window -> application) that receives what no handler here took.
class EventTarget : public std::enable_shared_from_this<EventTarget> {
  public:
    static std::shared_ptr<EventTarget> Create(std::shared_ptr<EventTarget> parent = nullptr);
    // A target with the toolbox's built-in behaviour of a special target (the dispatcher): the
    // action runs after the handlers and before the parent.
    using DefaultAction = std::function<OSStatus(Event&)>;
    static std::shared_ptr<EventTarget> CreateWithDefault(std::shared_ptr<EventTarget> parent,
                                                          DefaultAction action);

    std::shared_ptr<EventTarget> Parent() const;
    // Runs the matching handlers newest first, then the parent's; eventNotHandledErr when
    // nobody took the event. Runs on the calling thread.
    OSStatus Send(Event& event);

  private:
    friend class HandlerCall;
    friend class EventHandlerRef;
    friend OSStatus InstallEventHandler(const std::shared_ptr<EventTarget>&,
                                        std::vector<EventTypeSpec>, EventHandler, EventHandlerRef&);
    EventTarget(std::shared_ptr<EventTarget> parent, DefaultAction action)
        : parent_(std::move(parent)), fallback_(std::move(action)) {}
    std::vector<std::shared_ptr<InstalledHandler>> MatchingHandlers(const Event& event) const;
    // Runs chain[from...], then the default action, then the parent.
    static OSStatus Continue(const std::vector<std::shared_ptr<InstalledHandler>>& chain,
                             std::size_t from, const std::shared_ptr<EventTarget>& target,
                             Event& event);

    mutable std::mutex mutex_;
    const std::shared_ptr<EventTarget> parent_;
    const DefaultAction fallback_;
    std::vector<std::shared_ptr<InstalledHandler>> handlers_;  // oldest first
};

// Puts `handler` on top of the target's stack for the given event types.
// paramErr for an empty target, type list or handler.
OSStatus InstallEventHandler(const std::shared_ptr<EventTarget>& target,
                             std::vector<EventTypeSpec> types, EventHandler handler,
                             EventHandlerRef& out);

// Sends the event to the target on the calling thread (paramErr for an empty target).
OSStatus SendEventToEventTarget(Event& event, const std::shared_ptr<EventTarget>& target);

// A task's event loop hands each event to the target in its 'ptrg'. An event without one, or
// whose target is gone, is dropped (eventNotHandledErr).
OSStatus DispatchTaskEvent(Event& event);

}  // namespace zl
