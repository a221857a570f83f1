/*
 * Runs the event pump and does the periodic work of the timers. RunEventLoop posts a start event
 * to itself, and HandleLoopStartEvent, called for that event, stays inside the call receiving and
 * dispatching events until WatchQuitEvent sees a quit accepted. The gChanged sets collect marks
 * between refreshes, and ListRefreshTimer empties them into one row change when the list can show
 * it.
 */
#include "core/event_loop.h"
#include "core/containers.h"

#include <vector>

#include "core/main_list_changes.h"
#include "core/seams/application_services.h"
#include "core/seams/queue.h"
#include "core/seams/sharing.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "platform/runtime/event_queue.h"
#include "platform/runtime/main_thread.h"

namespace zl {

std::unordered_set<std::uint32_t> gChangedElements;
std::unordered_set<std::string> gChangedReceivedFiles;
std::unordered_set<std::uintptr_t> gChangedUploadRows;
std::uint8_t gRowAnimationTick = 0;
bool gDockTileDirty = false;

namespace {

// Objects made while one event is handled are released when it is done. Plain C++ owns its
// objects already; the scope marks where the design bounds that memory.
struct AutoreleaseScope {
    AutoreleaseScope() = default;
    ~AutoreleaseScope() {}
};

// Pairs each kind of running work with the containers that can show it, so a running upload counts
// only while the uploads container is shown.
bool RowsMayHaveChanged() {
    const QueueView& view = Service<QueueView>();
    if (Service<DownloadActivity>().ActiveDownloadCount() > 0 &&
        (view.IsFolderOrMixedViewShown() || view.IsContainerShown(kMyDownloadsContainer) ||
         view.IsContainerShown(kHistoryContainer) || view.IsContainerShown(kMyFiltersContainer))) {
        return true;
    }
    if (Service<UploadQueue>().RunningUploadCount() > 0 &&
        view.IsContainerShown(kMyUploadsContainer)) {
        return true;
    }
    return Service<SharingNetwork>().ReceivingCount() > 0 &&
           view.IsContainerShown(kReceivedFilesContainer);
}

// Hands each mark out once, since the sets are emptied at the end. An item that no longer has a
// row is dropped together with its mark.
std::vector<std::uintptr_t> TakeChangedRows() {
    std::vector<std::uintptr_t> rows;
    for (const std::uint32_t uid : gChangedElements) {
        if (const auto row = Service<QueueView>().RowOfDownload(uid)) {
            rows.push_back(*row);
        }
    }
    for (const std::string& uuid : gChangedReceivedFiles) {
        if (const auto row = Service<ReceivedFiles>().RowOfReceivedFile(uuid)) {
            rows.push_back(*row);
        }
    }
    // Upload marks are row values already and need no lookup.
    rows.insert(rows.end(), gChangedUploadRows.begin(), gChangedUploadRows.end());
    gChangedElements.clear();
    gChangedReceivedFiles.clear();
    gChangedUploadRows.clear();
    return rows;
}

}  // namespace

void RunEventLoop() {
    EventHandlerRef startHandler;
    if (InstallEventHandler(MainEventTarget(), {{kEventClassLoopStart, kEventLoopStart}},
                            HandleLoopStartEvent, startHandler) != noErr) {
        return;
    }
    // High priority puts the start event ahead of waiting events of lower priority, so the pump
    // takes over before they are dispatched. If posting fails the loop is not entered, as nothing
    // would start the pump.
    if (MainEventQueue()->Post(Event(kEventClassLoopStart, kEventLoopStart),
                               EventPriority::kHigh) == noErr) {
        RunApplicationEventLoop();
    }
    // Removed so that a later run does not find this run's start handler still installed beside
    // its own.
    startHandler.Remove();
}

OSStatus HandleLoopStartEvent(HandlerCall& /*call*/, Event& /*event*/) {
    bool quit = false;
    EventHandlerRef quitWatch;
    const OSStatus installed = InstallEventHandler(
        MainEventTarget(), {{kEventClassApplication, kEventAppQuit}},
        [&quit](HandlerCall& call, Event& event) { return WatchQuitEvent(call, event, &quit); },
        quitWatch);
    if (installed != noErr) {
        return installed;
    }
    const auto dispatcher = EventDispatcherTarget();
    OSStatus received = noErr;
    while (!quit) {
        AutoreleaseScope pool;
        Event event(0, 0);
        received = ReceiveNextEvent(kEventDurationForever, event);
        if (received == noErr) {
            SendEventToEventTarget(event, dispatcher);
        }
    }
    // The watch holds a reference to the local quit flag, so it must be gone before this function
    // returns.
    quitWatch.Remove();
    return received;
}

OSStatus WatchQuitEvent(HandlerCall& call, Event& event, bool* quitFlag) {
    // The other handlers are asked first because they can refuse; any result but noErr leaves the
    // flag alone and the pump running.
    const OSStatus result = call.CallNextHandler(event);
    if (result == noErr) {
        *quitFlag = true;
    }
    return result;
}

void QuitLoopTimer(RunLoopTimer& /*timer*/) {
    QuitApplicationEventLoop();
}

void ListRefreshTimer(RunLoopTimer& /*timer*/) {
    // When this test fails the marks stay in their sets and wait for a later tick that passes it.
    if (RowsMayHaveChanged() && Service<QueueWindow>().IsQueueWindowVisible()) {
        // The 8-bit tick wraps from 255 to 0.
        ++gRowAnimationTick;
        if (const auto rows = TakeChangedRows(); !rows.empty()) {
            PostMainListChange(MainListChange::RowsChanged(rows));
        }
    }
    if (gDockTileDirty) {
        Service<QueueWindow>().UpdateDockTile();
        gDockTileDirty = false;
    }
}

// The queue and the uploads are saved only when they report changes, the statistics on every tick.
void AutosaveTimer(RunLoopTimer& /*timer*/) {
    if (Service<QueueLifecycle>().QueueDirty()) {
        Service<QueueLifecycle>().SaveQueueFileSoon();
    }
    if (Service<UploadQueue>().UploadsChanged()) {
        Service<UploadQueue>().SaveUploadsArchive();
    }
    Service<PreferenceStore>().SaveStatistics();
}

void ReconnectHostsTimer(RunLoopTimer& /*timer*/) {
    Service<RemoteHosts>().AutoConnectSavedHosts();
}

}  // namespace zl
