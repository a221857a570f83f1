#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/socket.h"

namespace zl::net::test {

// One accepted connection of the scripted server, used with blocking calls on its thread.
class ScriptedConnection {
  public:
    explicit ScriptedConnection(int fd) : fd_(fd) {}
    // Reads up to and including the blank line; "" when the peer closed first.
    std::string ReadHead();
    // Reads one line up to and including "\n" (an FTP command); "" when the peer closed first.
    std::string ReadLine();
    // Reads `count` bytes, or fewer when the peer closed first.
    std::string ReadBytes(std::size_t count);
    void Send(std::string_view bytes);
    // One send per byte, so the client meets every possible split.
    void SendByteByByte(std::string_view bytes);
    // Copies bytes both ways between this connection and a new one to 127.0.0.1:`port`
    // until either side closes.
    void RelayTo(std::uint16_t port);
    int Fd() const { return fd_.Get(); }

  private:
    UniqueFd fd_;
};

// A listening socket on 127.0.0.1 for a second connection inside a script (an FTP data
// connection).
class ScriptedListener {
  public:
    ScriptedListener();
    std::uint16_t Port() const { return port_; }
    // Waits at most a few seconds for the peer; an invalid connection when none came.
    ScriptedConnection Accept();

  private:
    UniqueFd fd_;
    std::uint16_t port_ = 0;
};

// A loopback server that runs `script` for each connection it accepts, one at a time, on a
// thread of its own. Stops accepting when destroyed.
class ScriptedServer {
  public:
    using Script = std::function<void(ScriptedConnection&, int index)>;
    explicit ScriptedServer(Script script);
    ~ScriptedServer();

    std::uint16_t Port() const { return port_; }
    // Every request head read through ReadHead and every line read through ReadLine, in order.
    std::vector<std::string> Heads() const;
    void RecordHead(const std::string& head);

  private:
    Script script_;
    UniqueFd listener_;
    UniqueFd stopPipe_[2];
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::string> heads_;
    std::thread thread_;
};

}  // namespace zl::net::test
