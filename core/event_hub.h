#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/runtime/event_target.h"

namespace zl {

// The transfers the server runs now: id -> {"file", "user", "ip"}. Main thread only.
struct ServerTransfer {
    std::string file;
    std::string user;
    std::string ip;
};
extern std::map<std::uint32_t, ServerTransfer> gServerTransfers;

// The server activity window's smoothed send speed in bytes per second.
std::int32_t SmoothServerSendSpeed(std::int32_t bytesThisSecond, std::int32_t previous);

// The add-files window's alert for a finished job's result; empty when none is shown.
std::string SpiderResultAlertText(std::int32_t result);

// The application-target handler for menu commands and the events of worker tasks. Installed
// by start-up for its twenty event types; kinds no handler takes are passed on.
OSStatus ApplicationEventHub(HandlerCall& call, Event& event);
OSStatus InstallApplicationEventHub(EventHandlerRef& out);

}  // namespace zl
