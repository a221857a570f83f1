#pragma once

#include <filesystem>
#include <string>

#include "tests/support/child_process.h"

namespace zl::test {

// A private D-Bus session bus with no service activation, so nothing starts behind the
// test's back. While it lives, DBUS_SESSION_BUS_ADDRESS points at it.
class PrivateSessionBus {
  public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    bool Ok() const { return ok_; }
    const std::string& Address() const { return address_; }
    // True once some connection owns `name` on this bus.
    bool HasOwner(const std::string& name) const;
    bool WaitForName(const std::string& name) const;
    // Starts the fake notification server on this bus, which writes each notice it is sent as
    // a JSON line to `log`; true once it owns its name.
    bool StartFakeNotifyServer(ChildProcess& server, const std::filesystem::path& log) const;
    const std::filesystem::path& Folder() const { return folder_; }

  private:
    std::filesystem::path folder_;
    std::string address_;
    ChildProcess daemon_;
    bool ok_ = false;
};

}  // namespace zl::test
