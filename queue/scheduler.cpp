/*
 * Decides on each timer tick whether a waiting download or upload may start, and refreshes the
 * floating window. A tick checks the schedule, starts at most one download, updates the window and
 * then starts at most one upload. The choice of download follows the queue order, the priorities
 * and the limits per host. The routines that start an element and count a host's transfers are
 * installed from outside, so the setters must run before the timer can have any effect on
 * downloads.
 */
#include "queue/scheduler.h"

#include <cstdio>

#include "core/cocoa_bridge.h"
#include "core/host_tables.h"
#include "core/preferences.h"
#include "core/seams/sharing.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "queue/download_element.h"
#include "queue/queue_operations.h"
#include "queue/schedules.h"

namespace zl {
namespace {

StartQueueItemFunction gStartQueueItem;
HostTransferCountReader gHostCountReader;

inline constexpr std::uint32_t kFloaterProgressControl = 1;
inline constexpr std::uint32_t kFloaterSpeedControl = 2;
inline constexpr std::uint32_t kFloaterActiveControl = 3;
inline constexpr std::uint32_t kFloaterQueuedControl = 4;

int RunningOnHost(std::string_view host) {
    // Until a reader is installed, hosts count as idle, so no positive limit holds anything back.
    return gHostCountReader ? gHostCountReader(host) : 0;
}

void StartWaitingUpload() {
    UploadQueue& uploads = Service<UploadQueue>();
    // The stopped queue is ruled out first, so the service is not asked for counts then. One
    // upload starts per call, and a larger gap is filled over the following ticks.
    if (gUploadQueueRunning && uploads.CountWaitingUploads() > 0 &&
        uploads.RunningUploadCount() < GetDefaultsInteger("max sim uploads")) {
        uploads.StartNextUpload();
    }
}

}  // namespace

void UpdateFloater() {
    FloaterWindow& floater = Service<FloaterWindow>();
    // Leaves early so that the sums over the active downloads are not made for a closed window.
    if (!floater.IsFloaterOpen()) {
        return;
    }
    floater.SetFloaterControlText(kFloaterActiveControl, std::to_string(gActiveDownloadCount));
    floater.SetFloaterControlText(kFloaterQueuedControl, std::to_string(gQueuedCount));
    // Not the speed history's one-second sample: the streams' reads come in bursts, so that
    // second may hold none of them while the download goes on at its pace.
    char text[64];
    std::snprintf(text, sizeof text, "%.1f k/s", ActiveDownloadsSpeed());
    floater.SetFloaterControlText(kFloaterSpeedControl, text);
    floater.SetFloaterControlValue(kFloaterProgressControl, ActiveDownloadsPercentDone());
    floater.DrawFloaterControls();
}

void SetStartQueueItem(StartQueueItemFunction start) {
    gStartQueueItem = std::move(start);
}

OSStatus StartQueueItem(DownloadQueueElement& element) {
    // Without a routine this reports noErr although nothing was started.
    return gStartQueueItem ? gStartQueueItem(element) : noErr;
}

void SetHostTransferCountReader(HostTransferCountReader reader) {
    gHostCountReader = std::move(reader);
}

// The most exact entry wins: the host itself, then its suffixes from longest to shortest, then the
// general limit. For files.example.com, an entry ".example.com" applies, while "example.com"
// without the dot does not. A result of 0 means no limit, so an entry of 0 frees its host from the
// general one.
std::int32_t DomainLimitForHost(std::string_view host,
                                const std::map<std::string, std::int32_t>& domainLimits,
                                bool limitSimultaneous, std::int32_t maxDomainDownloads) {
    if (const auto found = domainLimits.find(std::string(host)); found != domainLimits.end()) {
        return found->second;
    }
    if (!domainLimits.empty()) {
        // Each dotted suffix with its leading dot; the last label alone is never a key.
        for (std::size_t dot = host.find('.'); dot != std::string_view::npos;
             dot = host.find('.', dot + 1)) {
            const auto found = domainLimits.find(std::string(host.substr(dot)));
            if (found != domainLimits.end()) {
                return found->second;
            }
        }
    }
    return limitSimultaneous ? maxDomainDownloads : 0;
}

bool CheckDomainLimits(const DownloadQueueElement& element) {
    // One view of the counts for every host of the element.
    const auto counts = gHostTransferCounts.Lock();
    for (const std::string& host : element.domains) {
        const std::int32_t limit =
            DomainLimitForHost(host, gSettings.domainLimits, gSettings.limitSimultaneousDownloads,
                               gSettings.maxDomainDownloads);
        // A limit of 2 admits a host with one transfer and refuses it with two. One full host is
        // enough to hold the element back; an element with no hosts passes.
        if (limit > 0 && RunningOnHost(host) >= limit) {
            return false;
        }
    }
    return true;
}

// The first high-priority element with room on its hosts wins at once. Normal and low ones are
// just remembered, the first of each, since a high one may stand further back: with the order low,
// normal, high, the last is taken, and if its host is full, the normal one. The result is null
// when nothing may start.
DownloadQueueElement* PickNextQueueItem() {
    DownloadQueueElement* normal = nullptr;
    DownloadQueueElement* low = nullptr;
    for (std::uint32_t uid : gQueueOrder) {
        DownloadQueueElement* element = FindElement(uid);
        // An element open in the editor is passed over but keeps its place in the queue.
        if (!element || element->editing) {
            continue;
        }
        switch (element->priority) {
            case kPriorityHigh:
                if (CheckDomainLimits(*element)) {
                    return element;
                }
                break;
            case kPriorityNormal:
                if (!normal && CheckDomainLimits(*element)) {
                    normal = element;
                }
                break;
            case kPriorityLow:
                if (!low && CheckDomainLimits(*element)) {
                    low = element;
                }
                break;
            default:
                break;
        }
    }
    return normal ? normal : low;
}

std::int32_t ActiveDownloadsPercentDone() {
    std::int64_t done = 0;
    std::int64_t size = 0;
    for (std::uint32_t uid : gActiveDownloads) {
        const DownloadQueueElement* element = FindElement(uid);
        // A download of unknown size is left out of both sums, since its progress would distort
        // the share.
        if (element && element->fileSize > 0) {
            done += element->progress;
            size += element->fileSize;
        }
    }
    if (size <= 0) {
        return 0;
    }
    // Weighted by size, not averaged: 50 of 100 and 0 of 300 make 50 / 400, and 12.5 is cut to 12.
    const float fraction = static_cast<float>(done) / static_cast<float>(size);
    return static_cast<std::int32_t>(fraction * 100.0f);
}

double ActiveDownloadsSpeed() {
    double speed = 0;
    for (std::uint32_t uid : gActiveDownloads) {
        const DownloadQueueElement* element = FindElement(uid);
        // Other active statuses are left out, so a rate still stored in such an element does not
        // count.
        if (element && element->status == ElementStatus::kDownloading) {
            speed += element->rate;
        }
    }
    return speed;
}

void QueueSchedulerTimer() {
    // Comes first, so that a change it makes to the queue's state counts in this same tick.
    CheckSchedule();
    if (gQueueRunning && gActiveDownloadCount < gSettings.queueLength && gQueuedCount > 0) {
        // Taken afresh from the order, so the window below shows the true number even if the count
        // had drifted.
        gQueuedCount = static_cast<std::int32_t>(gQueueOrder.size());
        // One download per tick: with several free places, they fill over as many ticks. If the
        // hosts of all candidates are full, nothing starts and the next tick tries again.
        if (DownloadQueueElement* next = PickNextQueueItem()) {
            StartQueueItem(*next);
        }
    }
    UpdateFloater();
    StartWaitingUpload();
}

}  // namespace zl
