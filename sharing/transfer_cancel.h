#pragma once

// The cancel source of one transfer connection. The listener at a stop, quit and the received
// file of a receive (through the source its 'S_se' event of kind 5 carries) signal it; every
// wait of the connection watches it.

#include <memory>

#include "platform/net/blocking_socket.h"
#include "platform/runtime/run_loop.h"

namespace zl {

class TransferCancel {
  public:
    TransferCancel();
    ~TransferCancel();
    TransferCancel(const TransferCancel&) = delete;
    TransferCancel& operator=(const TransferCancel&) = delete;

    // Any thread.
    void Signal() { source_->Signal(); }
    // The connection's own thread only, as is the socket's use of it.
    bool Cancelled();
    net::SocketCancel ForSocket();
    const std::shared_ptr<RunLoopSource>& Source() const { return source_; }

  private:
    RunLoop loop_;
    std::shared_ptr<RunLoopSource> source_;
    bool cancelled_ = false;
};

}  // namespace zl
