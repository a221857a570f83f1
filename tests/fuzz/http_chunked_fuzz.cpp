// Chunked bodies from a server. The first control byte says how a body made of the rest of the
// input is chunked again; the decoder reads the raw input as well as that encoding.
#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/net/chunked_decoder.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using zl::net::ChunkedDecoder;

constexpr std::size_t kMaxTrailerBytes = 200;

struct Decoded {
    bool ok = true;
    std::string body;
    std::size_t consumed = 0;
    bool done = false;
};

// As the stream does it: framing byte by byte, data in runs of at most `run` bytes.
Decoded Decode(std::string_view input, std::size_t run) {
    ChunkedDecoder decoder(kMaxTrailerBytes);
    Decoded out;
    while (out.consumed < input.size() && !decoder.Done()) {
        if (decoder.InData()) {
            const std::uint64_t before = decoder.DataRemaining();
            const std::size_t count =
                std::min({static_cast<std::size_t>(std::min<std::uint64_t>(before, run)),
                          input.size() - out.consumed});
            FUZZ_CHECK(count > 0);
            out.body.append(input.substr(out.consumed, count));
            out.consumed += count;
            decoder.TakeData(count);
            FUZZ_CHECK(decoder.DataRemaining() == before - count || !decoder.InData());
        } else if (!decoder.TakeFramingByte(input[out.consumed++])) {
            out.ok = false;
            break;
        }
    }
    out.done = decoder.Done();
    return out;
}

// A valid chunked encoding of `body`, its shape taken from the bits of `shape`.
std::string Encode(std::string_view body, std::uint8_t shape) {
    const std::size_t chunkSize = 1 + (shape & 0x0F) * 7;
    const char* lineEnd = (shape & 0x10) ? "\n" : "\r\n";
    std::string out;
    for (std::size_t at = 0; at < body.size(); at += chunkSize) {
        const std::string_view chunk = body.substr(at, chunkSize);
        char size[32];
        std::snprintf(size, sizeof size, (shape & 0x20) ? "%zX" : "%zx", chunk.size());
        out += size;
        if (shape & 0x40) {
            out += " ;name=\"v\"";
        }
        out += lineEnd;
        out += chunk;
        out += lineEnd;
    }
    out += "0";
    out += lineEnd;
    if (shape & 0x80) {
        out += std::string("Trailer: x") + lineEnd;
    }
    out += lineEnd;
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zl::fuzz::FuzzInput input(data, size);
    const std::uint8_t shape = input.TakeByte();
    const std::string_view bytes = input.Rest();

    const Decoded raw = Decode(bytes, 1 + shape);
    FUZZ_CHECK(raw.consumed <= bytes.size());
    FUZZ_CHECK(raw.body.size() < raw.consumed || raw.consumed == 0);
    FUZZ_CHECK(raw.ok || !raw.done);
    if (raw.ok && !raw.done) {
        FUZZ_CHECK(raw.consumed == bytes.size());  // waits for more, having taken all
    }
    // How the data arrives never changes what is decoded.
    const Decoded whole = Decode(bytes, bytes.size() + 1);
    FUZZ_CHECK(whole.ok == raw.ok && whole.done == raw.done && whole.body == raw.body &&
               whole.consumed == raw.consumed);

    const std::string encoded = Encode(bytes, shape);
    const Decoded again = Decode(encoded, 1 + shape);
    FUZZ_CHECK(again.ok && again.done);
    FUZZ_CHECK(again.body == bytes);
    FUZZ_CHECK(again.consumed == encoded.size());
    return 0;
}
