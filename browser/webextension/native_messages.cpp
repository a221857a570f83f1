/*
 * Cuts the browser's byte stream into messages and puts the length in front of outgoing ones. Feed
 * keeps an incomplete message in pending_ between calls and counts down the unread rest of an
 * oversized one in skipping_, so one reader has to see all reads of a stream, in order.
 */
#include "browser/webextension/native_messages.h"

#include <algorithm>
#include <cstring>

namespace zl {

namespace {

constexpr std::size_t kLengthBytes = sizeof(std::uint32_t);

std::uint32_t LengthAt(std::string_view bytes) {
    std::uint32_t length = 0;
    // Copied rather than cast, because the length can start at any offset in the buffer.
    std::memcpy(&length, bytes.data(), kLengthBytes);
    return length;
}

}  // namespace

std::vector<ReceivedMessage> MessageReader::Feed(std::string_view bytes) {
    std::vector<ReceivedMessage> messages;
    // What is dropped unread is not copied either.
    const std::size_t skipped =
        static_cast<std::size_t>(std::min<std::uint64_t>(skipping_, bytes.size()));
    skipping_ -= skipped;
    pending_.append(bytes.substr(skipped));
    std::size_t used = 0;
    while (skipping_ == 0 && pending_.size() - used >= kLengthBytes) {
        const std::uint32_t length = LengthAt(std::string_view(pending_).substr(used));
        const std::size_t available = pending_.size() - used - kLengthBytes;
        // An oversized message is reported once its head is in, a message once it is whole.
        const std::size_t wanted = length > kMaxMessageBytes ? kOversizedHeadBytes : length;
        if (available < wanted) {
            break;
        }
        used += kLengthBytes;
        if (length > kMaxMessageBytes) {
            messages.push_back({pending_.substr(used, kOversizedHeadBytes), true});
            // With a length of 5,000,000 and 1,000 bytes at hand, the first 256 are reported, all
            // 1,000 are passed over and skipping_ becomes 4,999,000, which ends the loop until
            // later reads have used it up.
            const std::size_t here = std::min<std::size_t>(length, available);
            used += here;
            skipping_ = length - here;
            continue;
        }
        messages.push_back({pending_.substr(used, length), false});
        used += length;
    }
    pending_.erase(0, used);
    return messages;
}

std::string FrameMessage(std::string_view json) {
    const auto length = static_cast<std::uint32_t>(json.size());
    std::string framed(kLengthBytes, '\0');
    std::memcpy(framed.data(), &length, kLengthBytes);
    framed.append(json);
    return framed;
}

}  // namespace zl
