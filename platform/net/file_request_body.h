#pragma once

#include <cstdint>
#include <vector>

#include "platform/net/socket.h"
#include "platform/net/transport.h"

namespace zl::net {

// A request body read from a file while the connection takes it: `length` bytes from `start`.
// Bytes go through one staging buffer, which a write that would block sees again unchanged
// (TLS asks for the same bytes on the retry).
class FileRequestBody {
  public:
    enum class Progress { kDone, kWaitWrite, kWaitRead, kConnectionFailed, kFileFailed };

    FileRequestBody(UniqueFd file, std::uint64_t start, std::uint64_t length);

    // Writes until the body is sent, the connection would block or something fails; `error`
    // says what failed (the file ending early is kHttpBodyFileEnded).
    Progress Send(Transport& transport, bool plainSocket, StreamError& error);
    // Starts again from the first byte (a request sent again after a redirect).
    void Restart();

    std::uint64_t Length() const { return length_; }
    // Body bytes the connection has taken.
    std::uint64_t Sent() const { return sent_; }

  private:
    bool FillStage(StreamError& error);

    UniqueFd file_;
    std::uint64_t start_;
    std::uint64_t length_;
    std::uint64_t sent_ = 0;
    std::vector<char> stage_;
    std::size_t stageBegin_ = 0;
    std::size_t stageEnd_ = 0;
};

}  // namespace zl::net
