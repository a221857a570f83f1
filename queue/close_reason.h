#pragma once

#include <cstdint>

#include "platform/runtime/flags.h"

namespace zl {

// Why a stream ends; CloseStream alone decides what follows from them.
enum class CloseReason : std::uint32_t {
    kError = 0x1,
    kFatal = 0x2,  // with kError: the mirror is dead
    kRangeDone = 0x8,
    kRangeNotHonoured = 0x10,
    kLongRetry = 0x20,
    kReplaced = 0x40,
    kKeepFromZero = 0x80,  // with kRangeNotHonoured: the first stream goes on from byte 0
    kUntrustedRoot = 0x100,
    kCertificateChanged = 0x200,
    kQuickRetry = 0x400,
};
template <>
inline constexpr bool kIsFlagEnum<CloseReason> = true;
using CloseReasons = Flags<CloseReason>;

}  // namespace zl
