#pragma once

// The sharing transfer server's events to the main thread. Texts travel as std::string, sizes as
// std::int64_t, ids as std::uint32_t, the cancel source as std::shared_ptr<void>, 'File' as the
// file's path text.

#include <cstdint>

#include "platform/runtime/event.h"
#include "platform/runtime/four_char_code.h"

namespace zl {

inline constexpr FourCharCode kEventClassServerTransfer = FourCC("S_se");
enum ServerTransferEventKind : std::uint32_t {
    kServerSendStarted = 1,
    kServerSendFinished = 2,
    kServerReceiveStarted = 5,
    kServerReceiveFinished = 6,
    kServerReceiveProgress = 7,
};

inline constexpr FourCharCode kServerTransferParamFileName = FourCC("Fnam");
inline constexpr FourCharCode kServerTransferParamUserName = FourCC("Unam");
inline constexpr FourCharCode kServerTransferParamAddress = FourCC("IP__");
inline constexpr FourCharCode kServerTransferParamTransferID = FourCC("ID__");
inline constexpr FourCharCode kServerTransferParamFile = FourCC("File");
inline constexpr FourCharCode kServerTransferParamCancel = FourCC("Canc");
inline constexpr FourCharCode kServerTransferParamUUID = FourCC("UID ");
inline constexpr FourCharCode kServerTransferParamDataForkSize = FourCC("DSiz");
inline constexpr FourCharCode kServerTransferParamSize = FourCC("Size");
inline constexpr FourCharCode kServerTransferParamSenderName = FourCC("Name");
inline constexpr FourCharCode kServerTransferParamSenderHost = FourCC("IP  ");
inline constexpr FourCharCode kServerTransferParamSpeed = FourCC("Sped");
inline constexpr FourCharCode kServerTransferParamTotal = FourCC("Tot_");

// The send limiter's bytes of the last second ('----', std::int32_t).
inline constexpr FourCharCode kEventClassServerSpeed = FourCC("ZE__");

}  // namespace zl
