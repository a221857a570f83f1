/*
 * Each handle gives up one sd-bus reference when it is destroyed or reset.
 */
#pragma once

// Owning handles for sd-bus objects.

#include <systemd/sd-bus.h>

#include <memory>

namespace zl {

struct BusDeleter {
    // Sends what is still queued before closing, so letting go of a bus can block for a while.
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using BusPtr = std::unique_ptr<sd_bus, BusDeleter>;

struct SlotDeleter {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using SlotPtr = std::unique_ptr<sd_bus_slot, SlotDeleter>;

struct MessageDeleter {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using MessagePtr = std::unique_ptr<sd_bus_message, MessageDeleter>;

}  // namespace zl
