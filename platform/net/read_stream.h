#pragma once

#include <sys/types.h>
#include <cstddef>

#include "platform/net/stream_error.h"
#include "platform/runtime/run_loop.h"

namespace zl::net {

// What a client stream tells its client, from its loop. Bytes available is level-triggered:
// it comes again while unread bytes remain. After an error or the end nothing follows.
enum class StreamEvent { kOpenCompleted, kHasBytesAvailable, kErrorOccurred, kEndEncountered };

// A client stream on a run loop, read by pulling (HTTP or FTP). The client may close or
// destroy the stream inside any event.
class ReadStream {
  public:
    virtual ~ReadStream() = default;

    // Starts on `loop` (the caller's thread's loop). False when the request cannot be sent
    // (Error() says why); events follow only after a true result.
    virtual bool Open(RunLoop& loop) = 0;
    // Stops everything; no event follows. Also done by the destructor.
    virtual void Close() = 0;
    // Reads at most `size` bytes: the count, 0 when none are there now (or at the end), -1 on
    // failure (the error event follows).
    virtual ssize_t Read(char* buffer, std::size_t size) = 0;
    virtual StreamError Error() const = 0;
    // The socket the bytes come over, -1 when none.
    virtual int NativeSocket() const = 0;
};

}  // namespace zl::net
