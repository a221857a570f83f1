#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace zl::net {

// One server reply: its three-digit code and its text (the lines of a multi-line reply joined
// by "\n", without their line ends).
struct FtpReply {
    int code = 0;
    std::string text;

    bool IsPreliminary() const { return code >= 100 && code < 200; }
    bool IsPositive() const { return code >= 200 && code < 400; }
};

struct FtpReplyLimits {
    std::size_t maxLineBytes = 4096;
    std::size_t maxReplyBytes = 65536;  // all lines of one multi-line reply
};

// Reads replies from the bytes of a control connection as they come, split anywhere: single
// lines "123 text", multi-line "123-first" ... "123 last", CRLF or bare LF line ends. A line
// past its limit or a reply that does not start with a code makes the reader bad for good.
class FtpReplyReader {
  public:
    explicit FtpReplyReader(FtpReplyLimits limits = {}) : limits_(limits) {}

    // False once the reader is bad.
    bool Feed(std::string_view bytes);
    // The oldest complete reply not yet taken.
    std::optional<FtpReply> Next();
    bool IsBad() const { return bad_; }
    // Nothing read that is not yet taken: no reply, no part of one.
    bool IsIdle() const { return !bad_ && line_.empty() && !open_ && complete_.empty(); }

  private:
    bool TakeLine(std::string_view line);

    FtpReplyLimits limits_;
    std::string line_;
    std::optional<FtpReply> open_;  // a multi-line reply still waiting for its last line
    std::deque<FtpReply> complete_;
    bool bad_ = false;
};

}  // namespace zl::net
