#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/runtime/clock.h"

struct AvahiClient;

namespace zl {

class RunLoop;

// The link to the system's mDNS daemon (Avahi over the system bus), on the run loop of the
// thread that makes it; it and everything built on it are used on that thread only.
//
// A daemon that is not up yet, or that goes away, never fails anything: the connection waits
// for it, says so once on standard error, and tells its observers when it is there again, so
// advertising and browsing are taken up again on their own.
class MdnsConnection {
  public:
    struct Options {
        // How long to wait before trying again when the system bus itself cannot be reached.
        Duration retryInterval = std::chrono::seconds(5);
    };
    // On the calling thread's run loop.
    static std::shared_ptr<MdnsConnection> Create(Options options);
    static std::shared_ptr<MdnsConnection> Create() { return Create(Options{}); }
    // One connection per thread, made on first use.
    static std::shared_ptr<MdnsConnection> ForCurrentThread();

    ~MdnsConnection();
    MdnsConnection(const MdnsConnection&) = delete;
    MdnsConnection& operator=(const MdnsConnection&) = delete;

    // True while the daemon answers and its own host name is established.
    bool Running() const;
    // The daemon's host name: the name a service is given when none is asked for. Empty while
    // not running.
    std::string HostName() const;

    // `changed` is called with the new state each time Running() changes, until the returned
    // handle is dropped. Observers of a lost daemon drop what they made on it.
    using StateCallback = std::function<void(bool running)>;
    [[nodiscard]] std::shared_ptr<void> Observe(StateCallback changed);

    // Why the daemon's last request failed, for messages.
    std::string LastError() const;

    // For the advertiser, browser and resolver of this folder; null while not running.
    AvahiClient* Client() const;
    RunLoop& Loop() const;

  private:
    struct State;
    explicit MdnsConnection(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace zl
