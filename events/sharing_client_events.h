#pragma once

// Reports about other computers to the main thread: Bonjour discovery's appeared and vanished
// sharing services, whose names wait in the discovery's two sets until the handler takes them,
// and the sharing client sessions' progress and end (kind 3: 'Par1' the progress window or the
// session's request as std::shared_ptr<void>, 'Par2' the step and 'Par3' the value as
// std::int32_t).

#include <cstdint>

#include "platform/runtime/four_char_code.h"

namespace zl {

inline constexpr FourCharCode kEventClassSharingClient = FourCC("S_Cl");
enum SharingClientEventKind : std::uint32_t {
    kSharingServicesAppeared = 1,
    kSharingServicesVanished = 2,
    kSharingClientSessionReport = 3,
};

inline constexpr FourCharCode kSharingClientParam1 = FourCC("Par1");
inline constexpr FourCharCode kSharingClientParam2 = FourCC("Par2");
inline constexpr FourCharCode kSharingClientParam3 = FourCC("Par3");

}  // namespace zl
