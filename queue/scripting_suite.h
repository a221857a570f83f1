#pragma once

#include <optional>
#include <string>

#include "platform/appleevents/apple_event.h"
#include "queue/download_element.h"

namespace zl {

// The scripting suite's handlers that work on the download queue: adding URLs ('AUrl',
// 'GURL', 'OURL') and the queue events. Part of the application handler table through
// QueueScripting::ScriptingHandler.
std::optional<AppleEventHandler> QueueScriptingHandler(AppleEventKey key);

// The status line 'Info' answers for an element; "Invalid UID" for none.
std::string DownloadInfoLine(const DownloadQueueElement* element);

// Forgets the last accepted URL list of 'AUrl' (the 200-second guard); start-up state.
void ResetAddURLDuplicateGuard();

}  // namespace zl
