#pragma once

#include <functional>
#include <memory>
#include <string>

namespace zl {

class MdnsConnection;

// One appearance or disappearance of a service. A service is reported once per network
// interface and address family it is seen on, so one name may appear several times.
struct BrowseEvent {
    bool removed = false;
    std::string name;  // as the peer advertises it: data from the network, not sanitised
    std::string type;
    std::string domain;
    int interfaceIndex = 0;
    bool local = false;       // advertised by this computer
    bool ownService = false;  // advertised through this very connection
    // More events of the same burst follow at once; the last of a burst has it false.
    bool moreComing = false;
};

// Browses one service type while the object lives. It starts (again) whenever the daemon is
// there; when the daemon goes away or the search fails, every service it reported is reported
// removed, so what a caller counts always matches what is reachable.
class ServiceBrowser {
  public:
    // Called on the connection's loop, never from inside another call of this object, so it
    // may destroy the browser.
    using Callback = std::function<void(const BrowseEvent&)>;

    // `type` like "_zlsharing._tcp."; an empty `domain` browses the default domains.
    ServiceBrowser(std::shared_ptr<MdnsConnection> connection, std::string type, std::string domain,
                   Callback callback);
    ~ServiceBrowser();
    ServiceBrowser(const ServiceBrowser&) = delete;
    ServiceBrowser& operator=(const ServiceBrowser&) = delete;

    // True while a search runs on the daemon.
    bool Searching() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace zl
