#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/net/read_stream.h"
#include "platform/net/socket.h"
#include "platform/net/stream_error.h"
#include "platform/net/transport.h"
#include "platform/runtime/run_loop.h"

namespace zl::net {

// One connection of a stream: the socket, its watch on the loop and the byte pipe over it,
// plain or TLS.
class StreamConnection {
  public:
    // Takes a connected socket, plain until StartTls.
    void Take(UniqueFd fd);
    // Watches the socket for `events`; false when the loop refuses it.
    bool Watch(RunLoop& loop, std::uint32_t events, std::function<void()> ready);
    bool Adopt(RunLoop& loop, UniqueFd fd, std::uint32_t events, std::function<void()> ready) {
        Take(std::move(fd));
        return Watch(loop, events, std::move(ready));
    }
    // Puts TLS over the plain pipe; the handshake is the caller's to drive.
    bool StartTls(const std::string& host, bool acceptUntrustedChain, StreamError& error);
    // Stops watching and hands the socket on, as it is.
    UniqueFd Release();
    void Reset();

    bool IsOpen() const { return transport_ != nullptr; }
    Transport& Io() { return *transport_; }
    TlsSession* Tls() const { return tls_; }
    int Fd() const { return fd_.Get(); }
    void SetEvents(std::uint32_t events);

  private:
    UniqueFd fd_;
    std::shared_ptr<FdWatch> watch_;
    std::unique_ptr<Transport> transport_;
    TlsSession* tls_ = nullptr;
};

// What every pulled stream does alike: its client, its life from Open to the end, an error or
// Close, and the events of each. Errors and ends are reported from the loop, never from inside
// the client's own calls. The protocol derives from it and supplies its steps.
class StreamCore : public std::enable_shared_from_this<StreamCore> {
  public:
    using Client = std::function<void(StreamEvent)>;

    virtual ~StreamCore() = default;

    void SetClient(Client client) {
        client_ = client ? std::make_shared<const Client>(std::move(client)) : nullptr;
    }
    // Starts on `loop` when `canStart`, else fails at once with `whyNot` and reports nothing.
    bool Open(RunLoop& loop, bool canStart, StreamError whyNot);
    void Close();
    StreamError Error() const { return error_; }
    bool Started() const { return state_ != State::kIdle; }

  protected:
    enum class State { kIdle, kRunning, kDone, kFailed, kClosed };

    // The protocol's first step, once the stream runs on its loop.
    virtual void Begin() = 0;
    // Lets go of every connection and connector.
    virtual void TearDown() = 0;
    // A kick while running: the protocol's level-triggered work.
    virtual void OnKickWhileRunning() {}
    // True when the protocol takes the failure in hand itself (nothing is reported).
    virtual bool Recovers(const StreamError&) { return false; }

    bool Running() const { return state_ == State::kRunning; }
    State CurrentState() const { return state_; }
    RunLoop& Loop() const { return *loop_; }

    // Runs the client; false when the stream was closed meanwhile.
    bool Emit(StreamEvent event);
    // The first connection is made: told once; false when the stream was closed meanwhile.
    bool ReportOpen();
    // The error is reported from the loop; the connections go at once.
    void Fail(StreamError why);
    // All bytes were read: the end is reported from the loop.
    void Finish();
    // Runs OnKick on the loop.
    void Kick();

    // A callback for the loop that calls `handler` while the stream lives.
    template <class Self>
    std::function<void()> Bind(void (Self::*handler)()) {
        std::weak_ptr<StreamCore> weak = weak_from_this();
        return [weak, handler] {
            if (const auto self = weak.lock()) {
                (static_cast<Self&>(*self).*handler)();
            }
        };
    }
    // A TCP connection to `host`; `done` runs with the socket or the failure while the stream
    // lives and the connector is not dropped.
    template <class Self>
    void Connect(const std::string& host, std::uint16_t port,
                 void (Self::*done)(TcpConnector::Result)) {
        std::weak_ptr<StreamCore> weak = weak_from_this();
        connector_ = TcpConnector::Start(*loop_, host, port, [weak, done](auto result) {
            if (const auto self = weak.lock()) {
                self->connector_.reset();
                (static_cast<Self&>(*self).*done)(std::move(result));
            }
        });
    }
    void DropConnector() { connector_.reset(); }

  private:
    void OnKick();

    // Shared, so an event holds the client cheaply while the client may replace itself.
    std::shared_ptr<const Client> client_;
    std::shared_ptr<RunLoopSource> kick_;
    std::unique_ptr<TcpConnector> connector_;
    RunLoop* loop_ = nullptr;
    State state_ = State::kIdle;
    StreamError error_;
    bool openReported_ = false;
    bool endOrErrorReported_ = false;
};

}  // namespace zl::net
