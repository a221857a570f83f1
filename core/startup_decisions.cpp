/*
 * Makes start-up decisions and returns them for the caller to act on; the queue, folder and
 * bandwidth choices depend only on what is passed in, while the network check asks the system.
 */
#include "core/startup_decisions.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <limits>

namespace zl {

QueueLaunchAction DecideQueueAtLaunch(bool startRequestedDuringStartup, bool startOnLaunch,
                                      bool startIfConnected, bool networkUp) {
    if (startRequestedDuringStartup) {
        return QueueLaunchAction::Start;
    }
    if (!startOnLaunch) {
        return QueueLaunchAction::Stop;
    }
    if (!startIfConnected || networkUp) {
        return QueueLaunchAction::Start;
    }
    return QueueLaunchAction::Stop;
}

std::uint32_t ResolveLastFolder(std::optional<std::int64_t> stored,
                                const std::function<bool(std::uint32_t)>& folderExists) {
    // The range is tested before the cast, since 4294967297 would otherwise narrow to 1 and could
    // pass for an existing container.
    if (!stored || *stored <= 0 || *stored > std::numeric_limits<std::uint32_t>::max()) {
        return kMyDownloadsContainer;
    }
    const auto container = static_cast<std::uint32_t>(*stored);
    return folderExists(container) ? container : kMyDownloadsContainer;
}

Value MergeBandwidthSettings(const Value& stored, const BandwidthSetting& current) {
    // Works on a copy; a stored value that is not a dictionary counts as an empty one.
    Dictionary bandwidth = stored.AsDictionary() ? *stored.AsDictionary() : Dictionary{};
    bandwidth.insert_or_assign("limit", Value::Int32(current.limit));
    bandwidth.insert_or_assign("total", Value::Int32(current.total));
    bandwidth.insert_or_assign("status", Value::Boolean(current.status));
    return Value::MakeDictionary(std::move(bandwidth));
}

bool HasConfiguredNetworkInterface() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return false;
    }
    bool found = false;
    // Stops at the first match. ifa_addr is null for an interface without an address, and the list
    // is freed whether or not one matched.
    for (const ifaddrs* item = list; item && !found; item = item->ifa_next) {
        const unsigned flags = item->ifa_flags;
        found =
            item->ifa_addr && (flags & IFF_UP) && (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK);
    }
    ::freeifaddrs(list);
    return found;
}

}  // namespace zl
