#pragma once

// What the sharing side reports of an upload and of a received file, with the numbers its
// archives keep.

#include <cstdint>

#include "platform/runtime/flags.h"

namespace zl {

// One at a time; the main list ORs those of the selected uploads together.
enum class UploadState : std::uint32_t {
    kFailed = 0x1,
    kRefused = 0x2,
    kAbortedByPeer = 0x4,
    kCancelled = 0x8,
    kQueued = 0x10,
    kUploading = 0x20,
    kFinished = 0x40,
};
template <>
inline constexpr bool kIsFlagEnum<UploadState> = true;
using UploadStates = Flags<UploadState>;

// Those that can go back into the upload queue.
inline constexpr UploadStates kQueueableUploadStates =
    UploadState::kFailed | UploadState::kRefused | UploadState::kCancelled | UploadState::kQueued |
    UploadState::kFinished;

enum class ReceivedFileStatus : std::int32_t {
    kComplete = 1,
    kPartial = 2,
    kReceiving = 3,
};

}  // namespace zl
