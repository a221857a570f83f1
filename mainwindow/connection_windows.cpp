/*
 * Collects an address and an account, turns them into a session request and starts the client task
 * with it. What a connect window is for is stored in its window properties: a request to try
 * again, a fixed host or a service name, and Connect or Cancel takes these out again. A request
 * holds the handle of its progress window, while that window's controller refers back to the
 * request only weakly, so the two do not keep each other alive. The service class at the end
 * passes the same objects through untyped shared pointers.
 */
#include "mainwindow/connection_windows.h"

#include <QApplication>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include "core/command_ids.h"
#include "core/host_tables.h"
#include "core/main_list_changes.h"
#include "core/services.h"
#include "mainwindow/favourite_windows.h"
#include "platform/gui/commands.h"
#include "platform/gui/controls.h"
#include "platform/gui/nib.h"
#include "platform/gui/window.h"
#include "platform/gui/window_controller.h"
#include "platform/strings/localized_strings.h"
#include "sharing/favourites.h"
#include "sharing/sharing_client.h"
#include "sharing/sharing_protocol.h"

namespace zl {
namespace {

using RequestPtr = std::shared_ptr<ClientSessionRequest>;

constexpr std::int32_t kProgressText = 1;
constexpr char kConnectNib[] = "Connect";

// Owns a progress window: the last owner of the request's handle closes it, on the main thread
// whichever thread lets go.
class ProgressWindowHandle {
  public:
    explicit ProgressWindowHandle(gui::Window& window) : widget_(window.Widget()) {}
    ~ProgressWindowHandle() {
        // The closure gets its own copy of the guarded pointer, since a queued call runs after
        // this handle has been destroyed. If the window has gone by then, the pointer is null and
        // nothing is released.
        QPointer<QWidget> widget = widget_;
        const auto release = [widget] {
            if (widget) {
                gui::Window::Of(widget)->Release();
            }
        };
        if (QThread::currentThread() == qApp->thread()) {
            release();
        } else {
            QMetaObject::invokeMethod(qApp, release, Qt::QueuedConnection);
        }
    }
    ProgressWindowHandle(const ProgressWindowHandle&) = delete;
    ProgressWindowHandle& operator=(const ProgressWindowHandle&) = delete;

    // Null as soon as the widget is destroyed, even while handles to it remain.
    gui::Window* Window() const { return widget_ ? gui::Window::Of(widget_) : nullptr; }

  private:
    QPointer<QWidget> widget_;
};

// Cancel (and the close box) cancel the session; the window stays until the session's end
// closes it. It knows its request weakly, since the request owns the window.
class ProgressController : public gui::WindowController {
  public:
    ProgressController(gui::Window& window, const RequestPtr& request)
        : WindowController(window), request_(request) {
        HandleCommands([this](FourCharCode command) {
            if (command != gui::kHICommandCancel) {
                return eventNotHandledErr;
            }
            CancelSession();
            return noErr;
        });
        HandleEvents({{gui::kEventClassWindow, gui::kEventWindowClose}},
                     [this](HandlerCall&, Event&) {
                         // Returning noErr marks the close event as handled, which is how the
                         // window stays open while the session winds down.
                         CancelSession();
                         return noErr;
                     });
    }

  private:
    void CancelSession() {
        // The cancel object is read from the request at the moment of the click, not stored in the
        // controller. Connect replaces that object for every try, so a progress window that is
        // used again cancels the current try.
        if (const RequestPtr request = request_.lock()) {
            request->cancel->Cancel();
        }
    }

    std::weak_ptr<ClientSessionRequest> request_;
};

// Moves a property out of the window and removes it, so ownership passes to the caller and a
// second take of the same tag finds nothing. The result is empty when the property was not set.
template <class T>
std::optional<T> TakeProperty(gui::Window& window, FourCharCode tag) {
    std::optional<T> value;
    if (T* held = window.GetPropertyAs<T>(gui::kControlSignature, tag)) {
        value = std::move(*held);
        window.RemoveProperty(gui::kControlSignature, tag);
    }
    return value;
}

void FillFavouritesPopup(gui::Window& window, bool rendezvous) {
    QWidget* popup = window.GetControl(kFavouritesPopup);
    if (!popup) {
        return;
    }
    gFavourites.With([&](const FavouriteTable& favourites) {
        for (const auto& [name, favourite] : favourites) {
            if (favourite.rendezvous == rendezvous) {
                gui::AppendPopupItem(popup, name, 0);
            }
        }
    });
    // Selecting the first item does not make it the chosen favourite: ChosenFavourite also wants
    // the name property, which FavouriteChosen sets.
    gui::SetControlValue(popup, 1);
}

// Its row closes and it may be asked for again.
void EndRendezvousConnecting(const std::string& serviceName) {
    const auto found = gRendezvousHosts.find(serviceName);
    // The host may have left the table since the window opened; then there is no row to close and
    // no flag to clear.
    if (found == gRendezvousHosts.end()) {
        return;
    }
    PostMainListChange(MainListChange::ContainerClosed(RowOf(found->second)));
    found->second.connecting = false;
}

// User and password must be equal in both kinds of favourite. A rendezvous favourite keeps the
// service name in its address field, so it is compared with the request's service name and cannot
// match a request without one; the other kind is compared by address.
bool FavouriteMatches(const Favourite& favourite, const ClientSessionRequest& request) {
    if (favourite.user != request.user || favourite.password != request.password) {
        return false;
    }
    if (favourite.rendezvous) {
        return request.serviceName && favourite.address == *request.serviceName;
    }
    return favourite.address == request.address;
}

// The favourite chosen in the window, when it is the very account typed.
std::optional<std::string> ChosenFavourite(gui::Window& window,
                                           const ClientSessionRequest& request) {
    // The name alone is not enough, because the fields can be edited after the choice. If a
    // favourite filled in the user "guest" and the user then typed "admin", the comparison fails
    // and the request carries no favourite name.
    const std::string* name =
        window.GetPropertyAs<std::string>(gui::kControlSignature, kConnectFavouriteProperty);
    QWidget* popup = window.GetControl(kFavouritesPopup);
    if (!name || !popup || gui::GetControlValue(popup) == 0) {
        return std::nullopt;
    }
    return gFavourites.With([&](const FavouriteTable& favourites) -> std::optional<std::string> {
        const auto found = favourites.find(*name);
        if (found == favourites.end() || !FavouriteMatches(found->second, request)) {
            return std::nullopt;
        }
        return *name;
    });
}

// Serves all the connect windows made here. It keeps no state of its own: the window's properties
// and the controls it finds decide what a command does.
class ConnectController : public gui::WindowController {
  public:
    explicit ConnectController(gui::Window& window) : WindowController(window) {
        HandleCommands([this](FourCharCode command) { return Command(command); });
    }

  private:
    OSStatus Command(FourCharCode command) {
        switch (command) {
            case kFavouriteCommand:
                OpenAddFavouriteSheet(GetWindow());
                return noErr;
            case kFavouriteMenuCommand:
                FavouriteChosen();
                return noErr;
            case gui::kHICommandOK:
                Connect();
                return noErr;
            case gui::kHICommandCancel:
                Cancel();
                return noErr;
            default:
                return eventNotHandledErr;
        }
    }

    void FavouriteChosen() {
        gui::Window& window = GetWindow();
        // The old name goes first, so that an empty choice, which returns early below, does not
        // leave the previous favourite in force.
        window.RemoveProperty(gui::kControlSignature, kConnectFavouriteProperty);
        const std::string name = gui::GetControlText(window.GetControl(kFavouritesPopup));
        if (name.empty()) {
            return;
        }
        const auto favourite = CopyOfFavourite(name);
        QWidget* address = window.GetControl(kAddressField);
        if (favourite) {
            if (address) {
                gui::SetControlText(address, favourite->address);
            }
            gui::SetControlText(window.GetControl(kUserField), favourite->user);
            gui::SetControlText(window.GetControl(kPasswordField), favourite->password);
        }
        // Without an address field, a favourite only fills in its account.
        if (address || !favourite) {
            window.SetProperty(gui::kControlSignature, kConnectFavouriteProperty, name);
        }
    }

    void Connect() {
        gui::Window& window = GetWindow();
        // A request is present only when the window took over an earlier session. Taking it out
        // leaves this method as the holder of the window's reference.
        RequestPtr request =
            TakeProperty<RequestPtr>(window, kConnectRequestProperty).value_or(nullptr);
        window.Hide();
        // A request that was taken over keeps its service name and progress window from the
        // earlier try. A new one starts empty and gets its service name, if there is one, from the
        // window.
        if (!request) {
            request = std::make_shared<ClientSessionRequest>();
            request->serviceName = TakeProperty<std::string>(window, kConnectServiceProperty);
        }
        // A host stored by OpenConnectToHostWindow is used as it stands. Without one, the typed
        // text is read and goes through AddressWithSharingPort first.
        if (auto host = TakeProperty<std::string>(window, kConnectHostProperty)) {
            request->address = std::move(*host);
        } else {
            request->address =
                AddressWithSharingPort(gui::GetControlText(window.GetControl(kAddressField)));
        }
        request->user = LoginAccountName(gui::GetControlText(window.GetControl(kUserField)));
        request->password = gui::GetControlText(window.GetControl(kPasswordField));
        // This has to follow the assignments of address, user and password, since the chosen
        // favourite is compared with exactly those fields.
        request->favouriteName = ChosenFavourite(window, *request);
        // A Cancel pressed after the last try ended does not end this one.
        request->cancel = std::make_shared<ClientSessionCancel>();
        // A second try goes on in the window it already has. The request is passed along so that
        // Cancel in a new window can reach it, and the session starts even if no window could be
        // made.
        if (!request->progressWindow) {
            request->progressWindow = OpenConnectionProgressWindow(request->address, request);
        }
        StartSharingClientTask(request);
        // The window was only hidden until now, because its controls and properties were still
        // being read.
        window.Release();
    }

    void Cancel() {
        gui::Window& window = GetWindow();
        // Giving up on a repeated login hides the sheet before its parent can go, ends the
        // connecting state of the service, and drops the request's progress handle. That closes
        // the progress window unless someone else still holds the handle.
        if (const auto request = TakeProperty<RequestPtr>(window, kConnectRequestProperty)) {
            window.Hide();
            if ((*request)->serviceName) {
                EndRendezvousConnecting(*(*request)->serviceName);
            }
            (*request)->progressWindow.reset();
        }
        // A login window opened without a request has the service name as a property of its own,
        // so its connecting state is ended here instead.
        if (const auto service = TakeProperty<std::string>(window, kConnectServiceProperty)) {
            EndRendezvousConnecting(*service);
        }
        window.Release();
    }
};

gui::Window* CreateConnectWindow(std::string_view name) {
    gui::Window* window = gui::CreateNibWindow(kConnectNib, name);
    if (!window) {
        return nullptr;
    }
    window->InstallStandardHandler();
    gui::MakeController<ConnectController>(*window);
    return window;
}

}  // namespace

gui::Window* OpenConnectWindow() {
    gui::Window* window = CreateConnectWindow("Connection Window");
    if (!window) {
        return nullptr;
    }
    window->SetKeyboardFocus(window->GetControl(kAddressField));
    // No host property is set in this window, so Connect reads the address field; false lists the
    // favourites that are not rendezvous ones.
    FillFavouritesPopup(*window, false);
    window->Select();
    return window;
}

gui::Window* OpenConnectToHostWindow(const std::string& address,
                                     const std::optional<std::string>& serviceName,
                                     RequestPtr request) {
    // The choice depends on the request alone: with one it is the window for a repeated login,
    // without one the window for a new connection.
    gui::Window* window =
        CreateConnectWindow(request ? "Connection Window1" : "Connection Window2");
    if (!window) {
        return nullptr;
    }
    window->SetProperty(gui::kControlSignature, kConnectHostProperty, address);
    // The progress window must be looked up before the request is moved into the property below,
    // which leaves the parameter null.
    gui::Window* progress = request ? ProgressWindowOf(request->progressWindow) : nullptr;
    if (request) {
        // Only one of the two is stored. A request already carries its service name, so a service
        // name passed along with it is not used.
        window->SetProperty(gui::kControlSignature, kConnectRequestProperty, std::move(request));
    } else if (serviceName) {
        window->SetProperty(gui::kControlSignature, kConnectServiceProperty, *serviceName);
    }
    window->SetKeyboardFocus(window->GetControl(kUserField));
    FillFavouritesPopup(*window, true);
    if (progress) {
        window->ShowAsSheet(*progress);
    } else {
        window->Select();
    }
    return window;
}

// The caller must keep the returned handle, as Connect does in the request: if it is dropped, the
// window closes at once. The controller is given the request but does not extend its life.
std::shared_ptr<void> OpenConnectionProgressWindow(const std::string& address,
                                                   const RequestPtr& request) {
    gui::Window* window = gui::CreateNibWindow(kConnectNib, "Connection Progress");
    if (!window) {
        return nullptr;
    }
    gui::MakeController<ProgressController>(*window, request);
    window->SetTitle(LocalizedString("Connecting to: ") + address);
    window->Select();
    return std::make_shared<ProgressWindowHandle>(*window);
}

gui::Window* ProgressWindowOf(const std::shared_ptr<void>& handle) {
    // The cast is unchecked, so the handle has to come from OpenConnectionProgressWindow. An empty
    // handle gives null.
    return handle ? static_cast<ProgressWindowHandle*>(handle.get())->Window() : nullptr;
}

void ConnectionWindowService::ShowConnectWindow() {
    OpenConnectWindow();
}

std::shared_ptr<void> ConnectionWindowService::ShowConnectionProgressWindow(
    const std::string& address, const std::shared_ptr<void>& request) {
    // The untyped pointer must have been made from a ClientSessionRequest; static_pointer_cast
    // shares its ownership and checks nothing.
    return OpenConnectionProgressWindow(address,
                                        std::static_pointer_cast<ClientSessionRequest>(request));
}

void ConnectionWindowService::SetConnectionProgressText(const std::shared_ptr<void>& progressWindow,
                                                        std::string_view text) {
    // Text that arrives after the window has closed is ignored.
    if (gui::Window* window = ProgressWindowOf(progressWindow)) {
        gui::SetControlText(window->GetControl(kProgressText), text);
    }
}

void ConnectionWindowService::ShowConnectToHostWindow(const std::string& address,
                                                      const std::optional<std::string>& serviceName,
                                                      std::shared_ptr<void> request) {
    OpenConnectToHostWindow(address, serviceName,
                            std::static_pointer_cast<ClientSessionRequest>(std::move(request)));
}

}  // namespace zl
