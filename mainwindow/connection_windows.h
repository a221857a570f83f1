#pragma once

// The windows around a sharing connection (nib "Connect"): the connect window, in which the user
// types an address and an account; the login window, which takes over a session whose login the
// peer refused, shown as a sheet on that session's progress window; and the progress window,
// whose Cancel cancels its session. `ConnectionWindowService` is the ConnectionWindows piece.

#include <memory>
#include <optional>
#include <string>

#include "core/seams/windows.h"

namespace zl {

struct ClientSessionRequest;

namespace gui {
class Window;
}

// The connect windows' context, window properties of creator 'Zeph' as the add-favourite sheet
// reads them from its parent.
inline constexpr FourCharCode kConnectRequestProperty = FourCC("Cp  ");    // the request
inline constexpr FourCharCode kConnectHostProperty = FourCC("Host");       // std::string
inline constexpr FourCharCode kConnectServiceProperty = FourCC("Name");    // std::string
inline constexpr FourCharCode kConnectFavouriteProperty = FourCC("Fav!");  // std::string

// The connect windows' controls.
inline constexpr std::int32_t kFavouritesPopup = 1;
inline constexpr std::int32_t kAddressField = 2;
inline constexpr std::int32_t kUserField = 3;
inline constexpr std::int32_t kPasswordField = 4;

// The plain connect window, listing the favourites reached by address.
gui::Window* OpenConnectWindow();
// The login window for an address: with a request ("Connection Window1") it takes the request
// over and hangs as a sheet on its progress window when it has one; without one
// ("Connection Window2") it connects to the Bonjour service or address anew.
gui::Window* OpenConnectToHostWindow(const std::string& address,
                                     const std::optional<std::string>& serviceName,
                                     std::shared_ptr<ClientSessionRequest> request);
// A shown progress window for the request's session; the handle's last owner closes it. Null
// when the nib is missing.
std::shared_ptr<void> OpenConnectionProgressWindow(
    const std::string& address, const std::shared_ptr<ClientSessionRequest>& request);
// The window behind a progress handle, null once it is gone.
gui::Window* ProgressWindowOf(const std::shared_ptr<void>& handle);

class ConnectionWindowService : public ConnectionWindows {
  public:
    void ShowConnectWindow() override;
    std::shared_ptr<void> ShowConnectionProgressWindow(
        const std::string& address, const std::shared_ptr<void>& request) override;
    void SetConnectionProgressText(const std::shared_ptr<void>& progressWindow,
                                   std::string_view text) override;
    void ShowConnectToHostWindow(const std::string& address,
                                 const std::optional<std::string>& serviceName,
                                 std::shared_ptr<void> request) override;
};

}  // namespace zl
