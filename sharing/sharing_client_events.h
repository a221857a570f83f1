#pragma once

// The main thread's handling of the sharing client sessions' reports ('S_Cl' kind 3): links a
// new connection to its favourite and its host-list entry, or cleans up after a failure.

#include "platform/runtime/event.h"
#include "platform/runtime/event_target.h"

namespace zl {

OSStatus HandleSharingClientEvent(HandlerCall& call, Event& event);
OSStatus InstallSharingClientHandler(EventHandlerRef& out);

}  // namespace zl
