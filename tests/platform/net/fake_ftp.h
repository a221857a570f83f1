#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scripted_server.h"

namespace zl::net::test {

// How the scripted FTP server behaves; it otherwise answers like a plain server.
struct FakeFtp {
    std::string greeting = "220 ready\r\n";
    std::string file = "0123456789abcdefghij";
    std::string listing = "-rw-r--r-- 1 0 0 20 Jan 01  2020 f.txt\r\n";
    bool byteByByte = false;
    bool refuseEpsv = false;
    std::string restReply = "";  // "" accepts the offset
    std::string retrReply = "150 here it comes\r\n";
    // Closes the data connection after this many bytes and ends with this reply.
    std::size_t dataLimit = std::string::npos;
    std::string transferEnd = "226 done\r\n";
    // Runs after each transfer's end reply, before the next command is read.
    std::function<void(ScriptedConnection&)> afterTransfer{};
    // Sees every command line.
    std::function<void(const std::string&)> onCommand{};
};

// Serves one control connection until the peer closes it or says QUIT.
void ServeFtp(ScriptedConnection& control, const FakeFtp& fake);

// The fake on a ScriptedServer: one connection at a time, every command recorded.
struct ScriptedFtp {
    explicit ScriptedFtp(FakeFtp fake)
        : server([fake](ScriptedConnection& c, int) { ServeFtp(c, fake); }) {}
    std::string Url(const std::string& path) const {
        return "ftp://127.0.0.1:" + std::to_string(server.Port()) + path;
    }
    std::vector<std::string> Commands() const { return server.Heads(); }
    ScriptedServer server;
};

// The fake serving every connection at once on a thread of its own, as a real server does,
// so that an idle session does not hold up the next one. Counts connections and commands.
class ConcurrentFtp {
  public:
    explicit ConcurrentFtp(FakeFtp fake);
    // Closes the kept FTP connections: their sessions end only when the client's side does.
    ~ConcurrentFtp();

    std::uint16_t Port() const { return server_->Port(); }
    std::string Url(const std::string& path) const;
    int Connections() const { return connections_; }
    // How many times `verb` was sent, over all connections.
    int CountOf(const std::string& verb) const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> commands_;
    std::vector<std::thread> sessions_;
    std::atomic<int> connections_ = 0;
    std::optional<ScriptedServer> server_;
};

}  // namespace zl::net::test
