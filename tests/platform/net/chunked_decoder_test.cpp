/*
 * Checks the decoder for HTTP chunked transfer coding, which is fed framing one byte at a time and
 * is told only the length of the data taken. Decode() drives it as a reader would, switching
 * between the two by InData(), and the tables run whole inputs through it. The last test steps
 * through one chunk by hand to see the state in the middle of it.
 */
#include "platform/net/chunked_decoder.h"

#include <gtest/gtest.h>

#include <string>

namespace zl::net {
namespace {

struct Decoded {
    bool ok = true;
    bool done = false;
    std::string body;
};

// Stops at the end of the message, at the first refused byte or when the input runs out. In the
// last case `ok` stays true and `done` false.
Decoded Decode(std::string_view input, std::size_t maxTrailerBytes = 100) {
    ChunkedDecoder decoder(maxTrailerBytes);
    Decoded out;
    std::size_t at = 0;
    while (at < input.size() && !decoder.Done()) {
        if (decoder.InData()) {
            // Takes no more than the input still has: with 16 bytes due and 4 left it takes 4, and
            // 12 remain due.
            const auto count = std::min<std::size_t>(decoder.DataRemaining(), input.size() - at);
            out.body.append(input.substr(at, count));
            decoder.TakeData(count);
            at += count;
        } else if (!decoder.TakeFramingByte(input[at++])) {
            out.ok = false;
            break;
        }
    }
    out.done = decoder.Done();
    return out;
}

TEST(ChunkedDecoder, ReadsSizesExtensionsAndTrailers) {
    // In the second case the size is hexadecimal, A for ten letters; blanks may follow it, and a
    // bare line feed ends a line.
    const struct {
        std::string input;
        std::string body;
    } cases[] = {
        {"5;ext=1\r\nhello\r\n6\r\n world\r\n0\r\nTrailer: x\r\n\r\n", "hello world"},
        {"A \t;a=b\nabcdefghij\n0\n\n", "abcdefghij"},
        {"0\r\n\r\n", ""},
    };
    for (const auto& c : cases) {
        const Decoded decoded = Decode(c.input);
        EXPECT_TRUE(decoded.ok && decoded.done) << c.input;
        EXPECT_EQ(decoded.body, c.body) << c.input;
    }
}

TEST(ChunkedDecoder, RefusesBrokenFraming) {
    // The trailer cap of 100 counts all lines together: 90 and 20 characters pass it though
    // neither line does alone. In the last input 97 characters and their line end make 99, and the
    // closing empty line makes 101.
    for (const std::string& input : std::initializer_list<std::string>{
             "zz\r\n",                                        // no hex size
             "\r\n",                                          // no size at all
             " 5\r\nhello\r\n",                               // blank before the size
             "ffffffffffffffffff\r\n",                        // larger than 64 bits
             "1\r\nab\r\n",                                   // data longer than its chunk
             std::string(ChunkedDecoder::kMaxLine + 1, '1'),  // endless size line
             "0\r\n" + std::string(90, 'x') + "\r\n" + std::string(20, 'y') + "\r\n\r\n",
             "0\r\n" + std::string(97, 'x') + "\r\n\r\n",  // the last line passes the cap
         }) {
        const Decoded decoded = Decode(input, 100);
        EXPECT_FALSE(decoded.ok) << input;
        EXPECT_FALSE(decoded.done) << input;
    }
    // A refusal is final: '0' would be a valid first byte, but not after the bare line end.
    ChunkedDecoder broken;
    EXPECT_FALSE(broken.TakeFramingByte('\n'));
    EXPECT_FALSE(broken.TakeFramingByte('0'));  // nothing more is taken
}

TEST(ChunkedDecoder, WaitsInsideAChunkAndTakesNoFramingThere) {
    ChunkedDecoder decoder;
    // Hexadecimal 10, so 16 bytes of data follow.
    for (const char c : std::string("10\r\n")) {
        ASSERT_TRUE(decoder.TakeFramingByte(c));
    }
    ASSERT_TRUE(decoder.InData());
    EXPECT_EQ(decoder.DataRemaining(), 16u);
    decoder.TakeData(10);
    EXPECT_EQ(decoder.DataRemaining(), 6u);
    // Framing is refused while 6 bytes of data are due, and the count stays as it was. Once they
    // are taken the decoder leaves the data state.
    EXPECT_FALSE(decoder.TakeFramingByte('\n'));
    decoder.TakeData(6);
    EXPECT_FALSE(decoder.InData());
    EXPECT_EQ(decoder.DataRemaining(), 0u);
}

}  // namespace
}  // namespace zl::net
