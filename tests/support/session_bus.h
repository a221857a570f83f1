#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/child_process.h"

namespace zl::test {

// A private D-Bus bus with no service activation, so nothing starts behind the test's back.
// While it lives, DBUS_SESSION_BUS_ADDRESS (or, for a system bus, DBUS_SYSTEM_BUS_ADDRESS)
// points at it, so the machine's own buses are never reached.
class PrivateBus {
  public:
    enum class Kind { kSession, kSystem };
    // `folder` names its folder in the sandbox, for more than one bus of a kind.
    explicit PrivateBus(Kind kind = Kind::kSession, const std::string& folder = {});
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    bool Ok() const { return ok_; }
    const std::string& Address() const { return address_; }
    // Waits for the bus to report that some connection owns `name` (or, for WaitForNameGone,
    // that none does); false when `timeout` passes first.
    bool WaitForName(const std::string& name,
                     std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    bool WaitForNameGone(const std::string& name,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Starts the fake notification server on this bus, which writes each notice it is sent as
    // a JSON line to `log`; true once it owns its name.
    bool StartFakeNotifyServer(ChildProcess& server, const std::filesystem::path& log) const;
    const std::filesystem::path& Folder() const { return folder_; }

  private:
    Kind kind_;
    std::filesystem::path folder_;
    std::string address_;
    // The address the variable held before, put back at the end.
    std::optional<std::string> previous_;
    ChildProcess daemon_;
    bool ok_ = false;
};

using PrivateSessionBus = PrivateBus;

}  // namespace zl::test
