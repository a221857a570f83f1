#pragma once

#include <optional>

#include "platform/appleevents/apple_event_handlers.h"

namespace zl {

// The scripting suite's handlers for connected hosts, favourites, remote items, folder
// listings and the bandwidth status; none for the events they do not own.
std::optional<AppleEventHandler> SharingScriptingHandler(AppleEventKey key);

}  // namespace zl
