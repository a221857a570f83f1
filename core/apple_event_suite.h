#pragma once

#include <vector>

#include "platform/appleevents/apple_event_handlers.h"

namespace zl {

// The forty handlers of the scripting suite, in the order start-up installs them.
const std::vector<AppleEventKey>& ScriptingSuiteKeys();
// The thirty-three that quit removes, in that order; quit, reopen, 'Info', 'LQue', 'AClr',
// 'ARem' and 'DDL ' stay installed to the end.
const std::vector<AppleEventKey>& HandlersRemovedAtQuit();

void InstallAppleEventHandlers();
void RemoveAppleEventHandlersAtQuit();

}  // namespace zl
