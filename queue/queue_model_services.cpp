/*
 * Joins the queue's model to the interfaces that start-up, quit and the timers call; nearly every
 * member passes its call on to a free function or reads a global. Construction comes first,
 * because it registers the callbacks through which the idle action sees the transfers and the
 * scheduler counts them per host. The object has no fields of its own: the state lives in the
 * queue's globals and tables, so elements are looked up afresh by uid. The few members with logic
 * here cancel downloads, add a found link and start the limiter.
 */
#include "queue/queue_model_services.h"

#include "core/application.h"
#include "core/host_tables.h"
#include "core/log.h"
#include "core/seams/sharing.h"
#include "core/services.h"
#include "core/system_actions.h"
#include "queue/add_urls.h"
#include "queue/bandwidth_limiter.h"
#include "queue/container_view.h"
#include "queue/download_element.h"
#include "queue/download_events.h"
#include "queue/filters.h"
#include "queue/folders.h"
#include "queue/history.h"
#include "queue/queue_file.h"
#include "queue/queue_operations.h"
#include "queue/scheduler.h"
#include "queue/schedules.h"
#include "queue/scripting_suite.h"
#include "queue/selection_commands.h"
#include "queue/start_download.h"

namespace zl {

QueueModelServices::QueueModelServices() {
    // The source captures nothing and gathers the values anew at each call, so the services are
    // asked when the state is wanted and not during construction.
    SetIdleStateSource([] {
        IdleState state;
        state.runningUploads = Service<UploadQueue>().RunningUploadCount();
        state.activeDownloads = gActiveDownloadCount;
        state.receivingFiles = Service<SharingNetwork>().ReceivingCount();
        state.uploadQueueRunning = gUploadQueueRunning;
        state.waitingUploads = Service<UploadQueue>().CountWaitingUploads();
        state.queueRunning = gQueueRunning;
        state.queuedCount = gQueuedCount;
        return state;
    });
    // The scheduler calls this reader while CheckDomainLimits already holds the same table, so the
    // table must admit the same thread twice. A host with no entry counts as 0 transfers.
    SetHostTransferCountReader([](std::string_view host) {
        return gHostTransferCounts.With([host](const HostCounts& counts) {
            const auto found = counts.find(host);
            return found == counts.end() ? 0 : found->second;
        });
    });
    InstallStartQueueItem();
}

void QueueModelServices::CreateShownContainerSet() {
    // The qualifier matters here and in the forwards below: the bare name would find the member
    // itself and recurse without end.
    zl::CreateShownContainerSet();
}

void QueueModelServices::LoadQueueFile() {
    zl::LoadQueueFile();
}

void QueueModelServices::SaveQueueFile() {
    zl::SaveQueueFile();
}

void QueueModelServices::SaveQueueFileSoon() {
    zl::SaveQueueFileSoon();
}

void QueueModelServices::WaitForQueueFile() {
    zl::WaitForQueueFile();
}

bool QueueModelServices::QueueDirty() const {
    return gQueueDirty;
}

void QueueModelServices::MarkQueueDirty() {
    zl::MarkQueueDirty();
}

void QueueModelServices::BuildHistory() {
    zl::BuildHistory();
}

void QueueModelServices::UpdateSharedFolderMarks() {
    zl::UpdateSharedFolderMarks();
}

bool QueueModelServices::FolderExists(std::uint32_t container) const {
    return zl::FolderExists(container);
}

bool QueueModelServices::IsFolderOrMixedViewShown() const {
    return zl::IsFolderOrMixedViewShown();
}

bool QueueModelServices::IsContainerShown(std::uint32_t container) const {
    return zl::IsContainerShown(container);
}

void QueueModelServices::ReloadMainList() {
    zl::ReloadMainList();
}

int QueueModelServices::ActiveDownloadCount() const {
    return gActiveDownloadCount;
}

// Asks the active downloads to stop and returns at once; their statuses are not changed here. The
// result counts active elements, not signals sent: with three active and one of them lacking a
// cancel source, two are signalled and 3 is returned.
int QueueModelServices::CancelActiveDownloads() {
    std::vector<DownloadQueueElement*> active;
    CollectItemsWithStatus(kActiveStatuses, nullptr, &active);
    for (DownloadQueueElement* element : active) {
        if (element->cancelSource) {
            element->cancelSource->Signal();
        }
    }
    return static_cast<int>(active.size());
}

int QueueModelServices::DownloadTaskCount() const {
    return gDownloadTaskCount;
}

void QueueModelServices::InstallDownloadEventHandler() {
    zl::InstallDownloadEventHandler();
}

void QueueModelServices::ClearRevealPending() {
    gRevealPending = false;
}

std::optional<std::uintptr_t> QueueModelServices::RowOfDownload(std::uint32_t uid) const {
    const DownloadQueueElement* element = FindElement(uid);
    // An unknown uid gives none, so a caller can tell a missing download from a row.
    return element ? std::optional(RowOf(*element)) : std::nullopt;
}

// Queues a link without showing it and returns its row. None means that the address did not parse,
// in which case nothing was added, or that no element came of it.
std::optional<std::uintptr_t> QueueModelServices::AddFoundLink(const FoundLink& link) {
    const auto url = Url::Parse(link.url);
    if (!url) {
        return std::nullopt;
    }
    Dictionary attributes;
    // The referer travels as an attribute of the mirror, not as one of the add options.
    attributes.insert_or_assign(std::string(kMirrorRefererKey), Value::String(link.referer));
    AddURLOptions options;
    options.connections = link.connections;
    options.destination = link.destination;
    options.show = false;
    // Both halves are needed: a link with a user but no password is added without authentication.
    if (link.user && link.password) {
        options.useAuth = true;
        options.user = link.user;
        options.password = link.password;
    }
    const std::uint32_t uid = AddURLsToQueue({Mirror{*url, std::move(attributes)}}, options);
    // A uid of 0 stands for nothing added, so it is not looked up.
    DownloadQueueElement* element = uid ? FindElement(uid) : nullptr;
    if (!element) {
        return std::nullopt;
    }
    // The size found with the link is set before any row is returned; a link without one leaves
    // the element's own value alone.
    if (link.size) {
        element->fileSize = *link.size;
    }
    return RowOf(*element);
}

void QueueModelServices::StartQueue() {
    zl::StartQueue();
}

void QueueModelServices::StopQueue(bool force) {
    zl::StopQueue(force);
}

void QueueModelServices::QueueSchedulerTimer() {
    zl::QueueSchedulerTimer();
}

void QueueModelServices::ClearInactiveItems() {
    zl::ClearInactiveItems(false);
}

void QueueModelServices::ClearCancelledItems() {
    zl::ClearCancelledItems(false);
}

void QueueModelServices::UpdateScheduleTimes() {
    zl::UpdateScheduleTimes();
}

void QueueModelServices::LoadFilters(const Value& filters) {
    zl::LoadFilters(filters);
}

Value QueueModelServices::CopyFiltersForPrefs() const {
    return zl::CopyFiltersForPrefs();
}

void QueueModelServices::SetScheduleRecord(const std::array<std::uint8_t, 64>& record) {
    gSchedule = DecodeSchedule(record);
}

void QueueModelServices::StartDownloadLimiter(const std::shared_ptr<MessageQueue>& queue) {
    LimiterOptions options;
    options.speedSamples = gSpeedSampleQueue;
    // The caller gets no result, so a failed start shows up as a log line and the program carries
    // on without the limiter.
    if (StartBandwidthLimiter(queue, std::move(options)) != noErr) {
        AddLogMessage(true, "The download limiter could not be started.\r");
    }
}

std::optional<AppleEventHandler> QueueModelServices::ScriptingHandler(AppleEventKey key) const {
    return QueueScriptingHandler(key);
}

}  // namespace zl
