#pragma once

// The application's own main-thread events that worker tasks and the queue post to the event hub.

#include <cstdint>
#include <memory>

#include "platform/runtime/event.h"
#include "platform/runtime/event_target.h"
#include "platform/runtime/four_char_code.h"

namespace zl {

inline constexpr FourCharCode kEventClassZeph = FourCC("Zeph");
// A log text ('----', std::string) to be logged as text.
inline constexpr std::uint32_t kEventZephLogText = 0x401;
// Reveal a download: its element's UID in 'QUid' (std::uint32_t).
inline constexpr std::uint32_t kEventZephRevealDownload = 0x406;
inline constexpr FourCharCode kEventParamRevealUID = FourCC("QUid");

// Sent straight to a download's or an upload's transfer log window (never posted): new lines
// to show, or, with 'Empt' true, the log was emptied.
inline constexpr std::uint32_t kEventZephRefreshTransferLog = 2;
inline constexpr FourCharCode kEventParamLogEmptied = FourCC("Empt");

// Weak, so a closed window is never addressed.
inline void SendTransferLogRefresh(const std::weak_ptr<EventTarget>& logWindow, bool emptied) {
    const std::shared_ptr<EventTarget> window = logWindow.lock();
    if (!window) {
        return;
    }
    Event refresh(kEventClassZeph, kEventZephRefreshTransferLog);
    if (emptied) {
        refresh.SetParameter(kEventParamLogEmptied, kTypeBoolean, true);
    }
    SendEventToEventTarget(refresh, window);
}

// A saved certificate changed on some thread; the main thread writes "saved certs".
inline constexpr FourCharCode kEventClassCertificates = FourCC("ZLP&");
inline constexpr std::uint32_t kEventCertificatesChanged = 1;

}  // namespace zl
