/*
 * Keeps one process-wide list of Apple-event handlers, searched front to back and guarded by
 * mutex_. Find returns a copy of the entry, so a caller runs the handler without holding the lock,
 * and the handler may itself install or remove handlers.
 */
#include "platform/appleevents/apple_event_handlers.h"

#include <algorithm>

namespace zl {

AppleEventHandlerTable& AppleEventHandlerTable::Application() {
    static AppleEventHandlerTable table;
    return table;
}

OSStatus AppleEventHandlerTable::Install(AppleEventKey key, AppleEventHandler handler,
                                         std::intptr_t refcon) {
    // Calling an empty std::function throws, so it is refused before it can enter the table.
    if (!handler) {
        return paramErr;
    }
    std::lock_guard lock(mutex_);
    auto found = std::find_if(entries_.begin(), entries_.end(),
                              [&](const auto& entry) { return entry.first == key; });
    if (found != entries_.end()) {
        // Replaced in place, so the key keeps its position; Remove and then Install would move it
        // to the end.
        found->second = {std::move(handler), refcon};
    } else {
        entries_.emplace_back(key, AppleEventHandlerEntry{std::move(handler), refcon});
    }
    return noErr;
}

OSStatus AppleEventHandlerTable::Remove(AppleEventKey key) {
    std::lock_guard lock(mutex_);
    const auto removed =
        std::erase_if(entries_, [&](const auto& entry) { return entry.first == key; });
    return removed ? noErr : errAEHandlerNotFound;
}

std::optional<AppleEventHandlerEntry> AppleEventHandlerTable::Find(AppleEventKey key) const {
    std::lock_guard lock(mutex_);
    for (const auto& entry : entries_) {
        if (entry.first == key) {
            return entry.second;
        }
    }
    return std::nullopt;
}

std::vector<AppleEventKey> AppleEventHandlerTable::InstalledKeys() const {
    std::lock_guard lock(mutex_);
    std::vector<AppleEventKey> keys;
    for (const auto& entry : entries_) {
        keys.push_back(entry.first);
    }
    return keys;
}

}  // namespace zl
