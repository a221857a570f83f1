#include "browser/webextension/native_messages.h"

#include <algorithm>
#include <cstring>

namespace zl {

namespace {

constexpr std::size_t kLengthBytes = sizeof(std::uint32_t);

std::uint32_t LengthAt(std::string_view bytes) {
    std::uint32_t length = 0;
    std::memcpy(&length, bytes.data(), kLengthBytes);
    return length;
}

}  // namespace

std::vector<ReceivedMessage> MessageReader::Feed(std::string_view bytes) {
    std::vector<ReceivedMessage> messages;
    // What is dropped unread is not copied either.
    if (oversized_ && oversized_->reported) {
        const auto skipped =
            static_cast<std::size_t>(std::min<std::uint64_t>(oversized_->skipping, bytes.size()));
        oversized_->skipping -= skipped;
        bytes.remove_prefix(skipped);
        if (oversized_->skipping == 0) {
            oversized_.reset();
        }
    }
    pending_.append(bytes);
    std::size_t used = 0;
    while (!oversized_ || ReadOversized(used, messages)) {
        const std::size_t available = pending_.size() - used;
        if (available < kLengthBytes) {
            break;
        }
        const std::uint32_t length = LengthAt(std::string_view(pending_).substr(used));
        if (length > kMaxMessageBytes) {
            used += kLengthBytes;
            const std::size_t head = std::min<std::size_t>(length, kOversizedHeadBytes);
            oversized_ = Oversized{{}, head, length - head};
            continue;
        }
        if (available - kLengthBytes < length) {
            break;
        }
        messages.push_back({pending_.substr(used + kLengthBytes, length), false});
        used += kLengthBytes + length;
    }
    pending_.erase(0, used);
    return messages;
}

bool MessageReader::ReadOversized(std::size_t& used, std::vector<ReceivedMessage>& messages) {
    Oversized& message = *oversized_;
    const std::size_t toHead = std::min(message.headWanted, pending_.size() - used);
    message.head.append(pending_, used, toHead);
    used += toHead;
    message.headWanted -= toHead;
    if (message.headWanted > 0) {
        return false;
    }
    if (!message.reported) {
        messages.push_back({std::move(message.head), true});
        message.reported = true;
    }
    const auto skipped =
        static_cast<std::size_t>(std::min<std::uint64_t>(message.skipping, pending_.size() - used));
    used += skipped;
    message.skipping -= skipped;
    if (message.skipping > 0) {
        return false;
    }
    oversized_.reset();
    return true;
}

std::string FrameMessage(std::string_view json) {
    const auto length = static_cast<std::uint32_t>(json.size());
    std::string framed(kLengthBytes, '\0');
    std::memcpy(framed.data(), &length, kLengthBytes);
    framed.append(json);
    return framed;
}

}  // namespace zl
