#pragma once

// Reports about other computers to the main thread: Bonjour discovery's appeared and vanished
// sharing services, whose names wait in the discovery's two sets until the handler takes them.

#include <cstdint>

#include "platform/runtime/four_char_code.h"

namespace zl {

inline constexpr FourCharCode kEventClassSharingClient = FourCC("S_Cl");
enum SharingClientEventKind : std::uint32_t {
    kSharingServicesAppeared = 1,
    kSharingServicesVanished = 2,
};

}  // namespace zl
