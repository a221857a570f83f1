#include "core/transfer_log_text.h"

#include <algorithm>
#include <atomic>

namespace zl {

namespace {

std::atomic<std::size_t> gTransferLogLimit = kTransferLogLimit;
// Room kept for the line that counts what was let go.
constexpr std::size_t kDroppedLineRoom = 64;

std::string DroppedLine(std::int64_t bytes) {
    return "(" + std::to_string(bytes) + " bytes of older lines dropped)\r";
}

}  // namespace

void SetTransferLogLimit(std::size_t bytes) {
    gTransferLogLimit = bytes;
}

bool TrimTransferLogText(std::string& log, std::int64_t& dropped) {
    const std::size_t limit = gTransferLogLimit;
    if (log.size() <= limit) {
        return false;
    }
    // The count line of an earlier trim is replaced, not counted as a line of the log.
    const std::size_t head = dropped > 0 ? DroppedLine(dropped).size() : 0;
    const std::size_t keep = limit - std::min(limit, kDroppedLineRoom);
    if (log.size() <= head + keep) {
        return false;
    }
    const std::size_t excess = log.size() - head - keep;
    const std::size_t lineEnd = log.find('\r', head + excess - 1);
    std::size_t cut = lineEnd == std::string::npos ? head + excess : lineEnd + 1;
    if (cut < log.size() && log[cut] == '\n' && log[cut - 1] == '\r') {
        ++cut;  // the LF of a CR LF goes with its line
    }
    dropped += static_cast<std::int64_t>(cut - head);
    // One move of the kept text, however long it is.
    log.replace(0, cut, DroppedLine(dropped));
    return true;
}

}  // namespace zl
