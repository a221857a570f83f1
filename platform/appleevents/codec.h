#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/appleevents/apple_event.h"

namespace zl {

// The wire form of an event between two processes of one user:
//   frame  = length (4 bytes, big-endian, of what follows) body
//   body   = version (1 byte) kind (1 byte: 1 event, 2 reply) class (4) ID (4)
//            parameter count (4) { key (4) descriptor }*
//   descriptor = type (4) { 'list': item count (4) descriptor* | length (4) bytes }
// Everything is bounded so that a hostile or broken peer cannot make the receiver allocate or
// recurse without limit.
inline constexpr std::uint8_t kAppleEventWireVersion = 1;
inline constexpr std::size_t kMaxAppleEventFrameBytes = 1 << 20;
inline constexpr std::size_t kMaxAppleEventParams = 256;
inline constexpr std::size_t kMaxAppleEventListDepth = 8;
inline constexpr std::size_t kFrameLengthBytes = 4;

enum class AppleEventKind : std::uint8_t { kEvent = 1, kReply = 2 };

// A whole frame, length included; none when the event is larger than the frame limit.
std::optional<std::string> EncodeAppleEvent(const AppleEvent& event, AppleEventKind kind);

struct DecodedAppleEvent {
    std::optional<AppleEvent> event;  // set on success
    AppleEventKind kind = AppleEventKind::kEvent;
    std::string error;  // why the frame was refused, for the sender and the log
};

// The body's length from a frame's first four bytes; none when it exceeds the limit.
std::optional<std::size_t> FrameBodyLength(std::string_view header);

// Decodes one whole frame (length included); any fault gives an error and no event.
DecodedAppleEvent DecodeAppleEvent(std::string_view frame);

// Outside text as it may stand in a one-line error: control bytes become \xNN.
std::string PrintableInMessage(std::string_view text);

}  // namespace zl
