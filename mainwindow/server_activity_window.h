#pragma once

// The server activity window (nib "Activity"): the transfer server's send speed, the number of
// files it is sending and receiving, and below a disclosure triangle the list of those
// transfers. At most one is open; its bounds (collapsed or not) are kept in
// "server activity bounds".

#include <cstdint>
#include <string_view>

#include "core/seams/windows.h"

namespace zl {

namespace gui {
class Window;
}

// Opens the window, or brings the open one to the front; null when the nib is missing.
gui::Window* OpenServerActivityWindow();
// The open window, null when there is none.
gui::Window* ServerActivityWindowIfOpen();

class ServerActivityWindowService : public ServerActivityWindow {
  public:
    void ShowServerActivityWindow() override;
    bool IsServerActivityWindowOpen() const override;
    void AddServerActivityRow(std::uint32_t transferID) override;
    void RemoveServerActivityRow(std::uint32_t transferID) override;
    void SetServerActivitySpeedText(std::string_view text) override;
    void ReleaseServerActivityWindow() override;
};

}  // namespace zl
