#pragma once

#include "platform/runtime/event_target.h"

namespace zl {

inline constexpr FourCharCode kEventClassZeph = FourCC("Zeph");
inline constexpr std::uint32_t kEventZephLogText = 0x401;

// The application-target handler for menu commands and the events of worker tasks. Installed
// by start-up for its twenty event types; kinds no handler takes are passed on.
OSStatus ApplicationEventHub(HandlerCall& call, Event& event);
OSStatus InstallApplicationEventHub(EventHandlerRef& out);

}  // namespace zl
