#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/runtime/four_char_code.h"
#include "platform/runtime/result_codes.h"

namespace zl {

class AppleEvent;

using AppleEventHandler =
    std::function<OSStatus(const AppleEvent& event, AppleEvent& reply, std::intptr_t refcon)>;

struct AppleEventKey {
    FourCharCode eventClass;
    FourCharCode eventID;
    auto operator<=>(const AppleEventKey&) const = default;
};

struct AppleEventHandlerEntry {
    AppleEventHandler handler;
    std::intptr_t refcon = 0;
};

// The application's Apple-event dispatch table, keyed by (event class, event ID).
class AppleEventHandlerTable {
  public:
    static AppleEventHandlerTable& Application();

    // Replaces a handler already installed for the key.
    OSStatus Install(AppleEventKey key, AppleEventHandler handler, std::intptr_t refcon);
    // errAEHandlerNotFound when nothing is installed for the key.
    OSStatus Remove(AppleEventKey key);
    std::optional<AppleEventHandlerEntry> Find(AppleEventKey key) const;
    // Installed keys in installation order.
    std::vector<AppleEventKey> InstalledKeys() const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::pair<AppleEventKey, AppleEventHandlerEntry>> entries_;
};

}  // namespace zl
