/*
 * Follows a chunked body through its states: a size line, the data, the line end after it, and the
 * trailers once a size of zero comes. TakeFramingByte gathers a line and EndLine judges it at the
 * newline; TakeData counts the data in between. A line that fails leads to kBroken, which is
 * final.
 */
#include "platform/net/chunked_decoder.h"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace zl::net {

bool ChunkedDecoder::TakeFramingByte(char c) {
    if (state_ == State::kData || state_ == State::kDone || state_ == State::kBroken) {
        return false;
    }
    if (c == '\n') {
        const bool ok = EndLine();
        if (!ok) {
            state_ = State::kBroken;
        }
        return ok;
    }
    if (line_.size() >= kMaxLine) {
        state_ = State::kBroken;
        return false;
    }
    line_.push_back(c);
    return true;
}

void ChunkedDecoder::TakeData(std::uint64_t count) {
    remaining_ -= std::min(count, DataRemaining());
    // Without InData(), a count of zero before the first size line would move the state to
    // kDataEnd, as `remaining_` is 0 there too.
    if (InData() && remaining_ == 0) {
        state_ = State::kDataEnd;
    }
}

bool ChunkedDecoder::EndLine() {
    std::string_view line(line_);
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    bool ok = true;
    switch (state_) {
        case State::kSize: {
            line = line.substr(0, line.find(';'));
            while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
                line.remove_suffix(1);
            }
            std::uint64_t size = 0;
            const auto [end, ec] =
                std::from_chars(line.data(), line.data() + line.size(), size, 16);
            // The number must fill what is left of the line: "1A;x=y" gives 26, while "0x1A", an
            // empty line or a value beyond 64 bits is refused.
            ok = !line.empty() && ec == std::errc() && end == line.data() + line.size();
            remaining_ = size;
            state_ = size == 0 ? State::kTrailers : State::kData;
            break;
        }
        case State::kDataEnd:
            ok = line.empty();
            state_ = State::kSize;
            break;
        case State::kTrailers:
            // The newline is not stored in `line_`, hence the extra one: "A: b" with its CR and LF
            // counts 6 bytes.
            trailerBytes_ += line_.size() + 1;
            ok = trailerBytes_ <= maxTrailerBytes_;
            if (line.empty()) {
                state_ = State::kDone;
            }
            break;
        case State::kData:
        case State::kDone:
        case State::kBroken:
            break;
    }
    line_.clear();
    return ok;
}

}  // namespace zl::net
