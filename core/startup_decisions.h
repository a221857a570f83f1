#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "core/containers.h"
#include "core/preferences.h"
#include "platform/values/value.h"

namespace zl {

// The choices start-up makes from stored settings, kept apart from the steps that act on them.

enum class QueueLaunchAction { Start, Stop };

// Whether a queue starts at launch: a start asked for during start-up always wins; otherwise
// "start on launch", and with "start if connected" only when the network is up.
QueueLaunchAction DecideQueueAtLaunch(bool startRequestedDuringStartup, bool startOnLaunch,
                                      bool startIfConnected, bool networkUp);

// The container shown first: the stored "lastfolder", unless it is absent, 0, out of range or
// names a container that no longer exists; then My Downloads.
std::uint32_t ResolveLastFolder(std::optional<std::int64_t> stored,
                                const std::function<bool(std::uint32_t)>& folderExists);

// "Bandwidth settings" as quit stores it: the stored dictionary (other entries kept), or a new
// one, with "limit", "total" and "status" of the download limiter in effect.
Value MergeBandwidthSettings(const Value& stored, const BandwidthSetting& current);

// Whether any interface other than loopback is up with an address: the Linux meaning of "the
// default network interface has its information".
bool HasConfiguredNetworkInterface();

}  // namespace zl
