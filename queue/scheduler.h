#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "platform/runtime/result_codes.h"

namespace zl {

struct DownloadQueueElement;

// Starts one download. Until the engine installs its start routine the scheduler and the
// commands reach it through this one replaceable function; the default starts nothing.
using StartQueueItemFunction = std::function<OSStatus(DownloadQueueElement&)>;
void SetStartQueueItem(StartQueueItemFunction start);
OSStatus StartQueueItem(DownloadQueueElement& element);

// Where the domain limits read how many downloads run on a host; it is called with
// gHostTransferCounts held. The default counts nothing.
using HostTransferCountReader = std::function<int(std::string_view host)>;
void SetHostTransferCountReader(HostTransferCountReader reader);

// The limit for one host name: the host itself, then its dotted suffixes longest first
// (".b.c.d", ".c.d", ".d"); else `maxDomainDownloads` when `limitSimultaneous`, else 0 (none).
std::int32_t DomainLimitForHost(std::string_view host,
                                const std::map<std::string, std::int32_t>& domainLimits,
                                bool limitSimultaneous, std::int32_t maxDomainDownloads);

// True when none of the element's hosts already carries as many downloads as its limit allows.
bool CheckDomainLimits(const DownloadQueueElement& element);

// The element the scheduler would start now: the first high-priority one that passes the
// limits, else the first normal, else the first low one; none when nothing may start.
DownloadQueueElement* PickNextQueueItem();

// The floater's progress bar: the running downloads' done bytes over their sizes, 0 to 100.
std::int32_t ActiveDownloadsPercentDone();
// The floater's speed in KB/s: the sum of the running downloads' speeds as the main list shows
// them, each estimated from its own progress.
double ActiveDownloadsSpeed();
// Writes the counts, the speed and the progress into the open floater; nothing while it is closed.
void UpdateFloater();

// One tick of the 2-second scheduler timer.
void QueueSchedulerTimer();

}  // namespace zl
