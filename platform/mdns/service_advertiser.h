#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zl {

class MdnsConnection;

struct ServiceRegistration {
    std::string type;    // "_zlsharing._tcp." (the final dot may be left out)
    std::string name;    // empty: the computer's name as the daemon knows it
    std::string domain;  // empty: the default domains
    std::uint16_t port = 0;
    std::vector<std::string> txt;  // "key=value" entries
};

// One advertised service, kept up while the object lives: made when the daemon is there,
// made again after the daemon comes back, renamed ("Name #2", ...) when another computer or
// program holds its name. Destroying it withdraws the service.
class ServiceAdvertiser {
  public:
    struct Event {
        enum class Kind {
            kEstablished,  // announced under `name`
            kRenamed,      // the name was taken; `name` is the new one being announced
            kFailed,       // the daemon refused it; `error` says why. Tried again when the daemon
                           // comes back.
        };
        Kind kind;
        std::string name;
        std::string error;
        int code = 0;  // the daemon's error number with kFailed
    };
    // Called on the connection's loop, never from inside another call of this object, so it
    // may destroy the advertiser.
    using Callback = std::function<void(const Event&)>;

    ServiceAdvertiser(std::shared_ptr<MdnsConnection> connection, ServiceRegistration registration,
                      Callback callback);
    ~ServiceAdvertiser();
    ServiceAdvertiser(const ServiceAdvertiser&) = delete;
    ServiceAdvertiser& operator=(const ServiceAdvertiser&) = delete;

    // The name it is (being) announced under; the name asked for until the daemon has
    // supplied the default one.
    const std::string& Name() const;
    std::uint16_t Port() const;
    bool Established() const;
    // A different port withdraws the old record and announces the new one under the same name.
    void SetPort(std::uint16_t port);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace zl
