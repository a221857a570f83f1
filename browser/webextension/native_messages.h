#pragma once

// The browser's native messaging: each message is a 32-bit length in the machine's byte order,
// then that many bytes of UTF-8 JSON, both ways.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zl {

// Longer messages are dropped unread but for their first bytes, which name what they were.
inline constexpr std::uint32_t kMaxMessageBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kOversizedHeadBytes = 256;

struct ReceivedMessage {
    std::string json;  // of an oversized message, only its first kOversizedHeadBytes
    bool oversized = false;
};

// Cuts the bytes read from the browser into messages, however the reads split them.
class MessageReader {
  public:
    std::vector<ReceivedMessage> Feed(std::string_view bytes);

  private:
    std::string pending_;
    std::uint64_t skipping_ = 0;  // the rest of an oversized message, dropped unread
};

// `json` with its length in front.
std::string FrameMessage(std::string_view json);

}  // namespace zl
