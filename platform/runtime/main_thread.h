#pragma once

#include <functional>
#include <memory>

#include "platform/runtime/event_queue.h"
#include "platform/runtime/event_target.h"

namespace zl {

// The application target, with the standard application handler at the bottom of its stack:
// it takes {'appl', kEventAppQuit} and ends the innermost RunApplicationEventLoop (noErr), or
// leaves the event alone when no such loop runs.
std::shared_ptr<EventTarget> MainEventTarget();
// Hands each event to the target in its 'ptrg', else to the application target; it also runs
// the main-thread deliveries that workers post through the main queue.
std::shared_ptr<EventTarget> EventDispatcherTarget();

// Receives and dispatches main-queue events until the standard application handler takes a
// quit event. May be nested and run again.
void RunApplicationEventLoop();
// Posts the application quit event to the main queue (from any thread).
void QuitApplicationEventLoop();
// The same quit, marked as the application's own (the user's, a script's, a signal's): it also
// answers the questions open at the time with Cancel (from any thread).
void QuitApplication();

// What a loop other than the application's (a modal question, a menu being tracked) does with
// the main queue: dispatches every event waiting there, as the application loop would, so that
// downloads, peers and posted calls go on. Quit events stay in the queue for the application
// loop under it; true when one of them is the application's own quit, and the caller then ends
// its loop.
bool DispatchWaitingMainEvents();

// Runs `fn` on the main thread and returns when it has run; runs it at once when called there.
// The main thread runs it while its loop runs (any receive, run or toolkit loop).
void RunOnMainThread(std::function<void()> fn);

// Runs `fn` on the main thread when it next dispatches main-queue events; at once when called
// there.
void PostToMainThread(std::function<void()> fn);

}  // namespace zl
