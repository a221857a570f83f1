#pragma once

// The status and the flag bits of a download. Their numbers are those of the queue file and the
// scripting replies, and are read and written raw only there.

#include <cstdint>

#include "platform/runtime/flags.h"

namespace zl {

// Exactly one is set; an element read from an older file may hold a number with no name here.
enum class ElementStatus : std::int32_t {
    kDownloading = 4,
    kStarting = 8,
    kQueued = 16,
    kHeld = 32,
    kCancelled = 64,
    kFailed = 128,
    kFinished = 256,
};
template <>
inline constexpr bool kIsFlagEnum<ElementStatus> = true;
using ElementStatuses = Flags<ElementStatus>;

inline constexpr ElementStatuses kActiveStatuses =
    ElementStatus::kDownloading | ElementStatus::kStarting;
inline constexpr ElementStatuses kInactiveStatuses =
    ElementStatus::kQueued | ElementStatus::kHeld | ElementStatus::kCancelled |
    ElementStatus::kFailed | ElementStatus::kFinished;
// Those that the queue takes in at its end.
inline constexpr ElementStatuses kQueueableStatuses =
    kInactiveStatuses.Without(ElementStatus::kQueued);
inline constexpr ElementStatuses kHoldableStatuses =
    kInactiveStatuses.Without(ElementStatus::kHeld);
// Those that may take further mirrors: the inactive ones, and those whose status from an older
// queue file has the lowest bit, which no status of ours uses.
inline constexpr ElementStatuses kCanTakeMirrors =
    kInactiveStatuses | ElementStatuses::FromBits(0x1);

inline constexpr std::int32_t RawStatus(ElementStatus status) {
    return static_cast<std::int32_t>(status);
}
inline constexpr ElementStatus StatusFromRaw(std::int32_t raw) {
    return static_cast<ElementStatus>(raw);
}

enum class ElementFlag : std::int16_t {
    kNameChosen = 0x1,  // the server's name never replaces it
    kNoPreemptiveBasic = 0x2,
    kPeerItem = 0x4,
    kPeerAllowsFetch = 0x8,
    kPeerOwnURL = 0x10,
};
template <>
inline constexpr bool kIsFlagEnum<ElementFlag> = true;
using ElementFlags = Flags<ElementFlag>;

}  // namespace zl
