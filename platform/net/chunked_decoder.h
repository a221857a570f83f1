#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zl::net {

// The framing of a chunked HTTP body: chunk-size lines, the line end after each chunk's data
// and the trailers. Framing bytes go in one at a time; data bytes are only counted, so that the
// reader takes them straight from the connection into its own buffer.
class ChunkedDecoder {
  public:
    // The longest chunk-size or trailer line taken.
    static constexpr std::size_t kMaxLine = 4096;

    // `maxTrailerBytes` caps the trailers as a whole (like a head).
    explicit ChunkedDecoder(std::size_t maxTrailerBytes = 0) : maxTrailerBytes_(maxTrailerBytes) {}

    // One framing byte, only while neither InData() nor Done(); false when the framing is
    // broken (the body cannot be trusted any further, and nothing more is taken).
    bool TakeFramingByte(char c);
    // Records `count` data bytes read, at most DataRemaining().
    void TakeData(std::uint64_t count);

    bool InData() const { return state_ == State::kData; }
    // The last chunk and the trailers were read: the body is complete.
    bool Done() const { return state_ == State::kDone; }
    // Data bytes left in the current chunk.
    std::uint64_t DataRemaining() const { return InData() ? remaining_ : 0; }

  private:
    enum class State { kSize, kData, kDataEnd, kTrailers, kDone, kBroken };

    bool EndLine();

    State state_ = State::kSize;
    std::string line_;
    std::uint64_t remaining_ = 0;
    std::size_t maxTrailerBytes_;
    std::size_t trailerBytes_ = 0;
};

}  // namespace zl::net
