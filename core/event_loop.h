#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>

#include "platform/runtime/event_target.h"
#include "platform/runtime/run_loop.h"

namespace zl {

inline constexpr FourCharCode kEventClassLoopStart = FourCC("KWIN");
inline constexpr std::uint32_t kEventLoopStart = FourCC("KWIN");

// Downloads (by UID) and received files (by UUID) whose rows changed since the last refresh.
// Rows are looked up only when drawn, so an item removed meanwhile is simply left out.
extern std::unordered_set<std::uint32_t> gChangedElements;
extern std::unordered_set<std::string> gChangedReceivedFiles;
// Upload rows whose progress changed; a row removed meanwhile is not in the list.
extern std::unordered_set<std::uintptr_t> gChangedUploadRows;
// Advanced by refresh ticks that find something running in a shown container; rows animate by it.
extern std::uint8_t gRowAnimationTick;
// The Dock tile's badge counts may have changed.
extern bool gDockTileDirty;

// Runs the application event loop until the next quit event that the application accepts, with
// every dispatched event inside its own autorelease scope. Can run again and be nested.
void RunEventLoop();

OSStatus HandleLoopStartEvent(HandlerCall& call, Event& event);
// Passes the quit on; when the next handler accepts it, the pump stops.
OSStatus WatchQuitEvent(HandlerCall& call, Event& event, bool* quitFlag);

void QuitLoopTimer(RunLoopTimer& timer);
void ListRefreshTimer(RunLoopTimer& timer);
void AutosaveTimer(RunLoopTimer& timer);
void ReconnectHostsTimer(RunLoopTimer& timer);

}  // namespace zl
