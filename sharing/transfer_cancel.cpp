/*
 * Turns a signal from another thread into a flag that the connection's own thread sees once it
 * runs its private loop.
 */
#include "sharing/transfer_cancel.h"

namespace zl {

TransferCancel::TransferCancel() : source_(RunLoopSource::Create([this] { cancelled_ = true; })) {
    loop_.AddSource(source_);
}

TransferCancel::~TransferCancel() {
    source_->Invalidate();
}

bool TransferCancel::Cancelled() {
    loop_.DispatchPending();
    return cancelled_;
}

net::SocketCancel TransferCancel::ForSocket() {
    return {loop_.WaitFd(), [this] { return Cancelled(); }};
}

}  // namespace zl
