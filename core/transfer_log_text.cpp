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
    if (dropped > 0) {
        log.erase(0, DroppedLine(dropped).size());
    }
    const std::size_t keep = limit - std::min(limit, kDroppedLineRoom);
    if (log.size() <= keep) {
        log.insert(0, DroppedLine(dropped));
        return false;
    }
    const std::size_t excess = log.size() - keep;
    const std::size_t lineEnd = log.find('\r', excess - 1);
    std::size_t cut = lineEnd == std::string::npos ? excess : lineEnd + 1;
    if (cut < log.size() && log[cut] == '\n' && cut > 0 && log[cut - 1] == '\r') {
        ++cut;  // the LF of a CR LF goes with its line
    }
    log.erase(0, cut);
    dropped += static_cast<std::int64_t>(cut);
    log.insert(0, DroppedLine(dropped));
    return true;
}

}  // namespace zl
