#pragma once

// The 'ZeUC' events an upload task posts to the main queue for the main-thread handler. The
// upload travels as its UUID string; the ended task's record as std::shared_ptr<void>.

#include <cstdint>

#include "platform/runtime/event.h"
#include "platform/runtime/four_char_code.h"

namespace zl {

inline constexpr FourCharCode kEventClassUpload = FourCC("ZeUC");
enum UploadEventKind : std::uint32_t {
    kUploadEventEnded = 1,
    kUploadEventProgress = 2,
    kUploadEventPasswordRejected = 3,
    kUploadEventRefused = 4,
    kUploadEventLogLine = 5,
};
inline constexpr FourCharCode kUploadParamNewState = FourCC("Nsta");  // std::int32_t
inline constexpr FourCharCode kUploadParamBytes = FourCC("Byte");     // std::int64_t
inline constexpr FourCharCode kUploadParamSpeed = FourCC("Sped");     // double, KB/s
inline constexpr FourCharCode kUploadParamMessage = FourCC("Mes_");   // std::string

}  // namespace zl
