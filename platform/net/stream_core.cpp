/*
 * Carries a pulled stream from Open to its single final event and manages the socket, watch and
 * transport of each connection. Protocol steps run between Begin and Fail or Finish; these two
 * drop the connections at once but only signal the loop source, and OnKick later tells the client.
 * Close silences everything instead.
 */
#include "platform/net/stream_core.h"

#include <cerrno>

namespace zl::net {

void StreamConnection::Take(UniqueFd fd) {
    fd_ = std::move(fd);
    transport_ = MakePlainTransport(fd_.Get());
}

bool StreamConnection::Watch(RunLoop& loop, std::uint32_t events, std::function<void()> ready) {
    watch_ = loop.AddFdWatch(fd_.Get(), events,
                             [ready = std::move(ready)](FdWatch&, std::uint32_t) { ready(); });
    return watch_ != nullptr;
}

bool StreamConnection::StartTls(const std::string& host, bool acceptUntrustedChain,
                                StreamError& error) {
    auto session = TlsSession::Create(fd_.Get(), host, acceptUntrustedChain, error);
    if (!session) {
        return false;
    }
    // A borrowed view of the object `transport_` owns, valid only as long as that transport. When
    // creation fails, the plain transport stays in place.
    tls_ = session.get();
    transport_ = std::move(session);
    return true;
}

UniqueFd StreamConnection::Release() {
    // Watch and transport both work on the descriptor, so they go before it changes hands.
    if (watch_) {
        watch_->Remove();
        watch_.reset();
    }
    tls_ = nullptr;
    transport_.reset();
    return std::move(fd_);
}

void StreamConnection::Reset() {
    Release().Reset();
}

void StreamConnection::SetEvents(std::uint32_t events) {
    if (watch_) {
        watch_->SetEvents(events);
    }
}

bool StreamCore::Open(RunLoop& loop, bool canStart, StreamError whyNot) {
    if (state_ != State::kIdle) {
        return false;
    }
    if (!canStart) {
        error_ = whyNot;
        state_ = State::kFailed;
        // The false result already tells the caller, so the error event is marked as delivered.
        endOrErrorReported_ = true;
        return false;
    }
    loop_ = &loop;
    std::weak_ptr<StreamCore> weak = weak_from_this();
    kick_ = RunLoopSource::Create([weak] {
        if (const auto self = weak.lock()) {
            self->OnKick();
        }
    });
    loop.AddSource(kick_);
    // Set before Begin, because Fail ignores a stream that is not running. A failure inside Begin
    // still makes Open return true and arrives as an event.
    state_ = State::kRunning;
    Begin();
    return true;
}

void StreamCore::Close() {
    state_ = State::kClosed;
    connector_.reset();
    TearDown();
    if (kick_) {
        kick_->Invalidate();
        kick_.reset();
    }
    client_ = nullptr;
}

bool StreamCore::Emit(StreamEvent event) {
    // The client may drop the last outside reference during its callback, yet `state_` is read
    // afterwards.
    const auto keepAlive = shared_from_this();
    if (client_) {
        const auto call = client_;  // the client may replace itself, or close the stream
        (*call)(event);
    }
    return state_ != State::kClosed;
}

bool StreamCore::ReportOpen() {
    if (openReported_) {
        return true;
    }
    // Set before the event, so neither a nested call nor a later connection of the same stream
    // repeats it.
    openReported_ = true;
    return Emit(StreamEvent::kOpenCompleted);
}

void StreamCore::Fail(StreamError why) {
    // The first failure wins. A protocol that recovers keeps the stream running, with no error
    // stored.
    if (!Running() || Recovers(why)) {
        return;
    }
    error_ = why;
    state_ = State::kFailed;
    connector_.reset();
    TearDown();
    Kick();
}

void StreamCore::Finish() {
    state_ = State::kDone;
    connector_.reset();
    TearDown();
    Kick();
}

void StreamCore::Kick() {
    if (kick_) {
        kick_->Signal();
    }
}

void StreamCore::OnKick() {
    switch (state_) {
        case State::kRunning:
            OnKickWhileRunning();
            break;
        case State::kFailed:
        case State::kDone:
            // Several kicks may arrive after the stream has ended; only the first one reports.
            if (!endOrErrorReported_) {
                endOrErrorReported_ = true;
                Emit(state_ == State::kFailed ? StreamEvent::kErrorOccurred
                                              : StreamEvent::kEndEncountered);
            }
            break;
        default:
            break;
    }
}

}  // namespace zl::net
