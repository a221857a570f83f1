// The bytes of an FTP control connection, read whole and split at every byte.
#include <vector>

#include "platform/net/ftp_reply.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using zl::net::FtpReply;
using zl::net::FtpReplyLimits;
using zl::net::FtpReplyReader;

// Reads the same bytes twice, once in a single piece and once byte by byte, and requires equal
// replies and the same verdict on whether the stream is bad. A Reading holds what one such pass
// produced, so the two can be compared reply by reply.
struct Reading {
    std::vector<FtpReply> replies;
    bool bad = false;
};

Reading Read(std::string_view bytes, std::size_t piece, const FtpReplyLimits& limits) {
    FtpReplyReader reader(limits);
    Reading reading;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const bool fed = reader.Feed(bytes.substr(at, piece));
        FUZZ_CHECK(fed == !reader.IsBad());
        // Drained after each piece, even one that turned the reader bad, so replies finished
        // before the bad bytes still count.
        while (auto reply = reader.Next()) {
            reading.replies.push_back(std::move(*reply));
        }
    }
    reading.bad = reader.IsBad();
    return reading;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zl::fuzz::FuzzInput input(data, size);
    FtpReplyLimits limits;
    if (input.TakeByte() & 1) {
        // Small limits let short inputs reach the size checks.
        limits = {.maxLineBytes = 16, .maxReplyBytes = 64};
    }
    const std::string_view bytes = input.Rest();
    const Reading whole = Read(bytes, bytes.size() + 1, limits);
    const Reading bytewise = Read(bytes, 1, limits);

    FUZZ_CHECK(whole.bad == bytewise.bad);
    // Must come before the loop, which indexes both lists by the same position.
    FUZZ_CHECK(whole.replies.size() == bytewise.replies.size());
    for (std::size_t i = 0; i < whole.replies.size(); ++i) {
        const FtpReply& reply = whole.replies[i];
        FUZZ_CHECK(reply.code == bytewise.replies[i].code);
        FUZZ_CHECK(reply.text == bytewise.replies[i].text);
        FUZZ_CHECK(reply.code >= 100 && reply.code <= 599);
        FUZZ_CHECK(reply.text.size() <= limits.maxReplyBytes);
    }
    return 0;
}
