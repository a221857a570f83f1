#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace zl {

class MdnsConnection;

enum class AddressFamily { kAny, kIPv4, kIPv6 };

struct ResolvedAddress {
    int family = 0;    // AF_INET or AF_INET6
    std::string text;  // dotted or colon form
    std::uint16_t port = 0;
};

struct ResolvedService {
    std::string name;
    std::string type;
    std::string domain;
    std::string hostName;  // "vm.local"
    std::uint16_t port = 0;
    std::vector<ResolvedAddress> addresses;
    std::vector<std::string> txt;  // as advertised: data from the network, not sanitised
    bool local = false;            // advertised by this computer
};

struct ResolveFailure {
    std::string error;
};

using ResolveResult = std::variant<ResolvedService, ResolveFailure>;

// Looks up one named service's host, port and address once. It waits for a daemon that is not
// there yet; the daemon gives up on a name nobody answers for after a few seconds.
class ServiceResolver {
  public:
    // Called once, on the connection's loop, never from inside another call of this object, so
    // it may destroy the resolver. Destroying the resolver first cancels the lookup.
    using Callback = std::function<void(const ResolveResult&)>;

    ServiceResolver(std::shared_ptr<MdnsConnection> connection, std::string name, std::string type,
                    std::string domain, AddressFamily family, Callback callback);
    ~ServiceResolver();
    ServiceResolver(const ServiceResolver&) = delete;
    ServiceResolver& operator=(const ServiceResolver&) = delete;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace zl
