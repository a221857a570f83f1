#pragma once

// A window's controller: owns the handlers it installs on its window and the window's typed
// state, and dies with the window (the window keeps it as one of its properties), so no handler
// outlives what it works on.

#include <functional>
#include <list>
#include <memory>
#include <utility>
#include <vector>

#include "platform/gui/controls.h"
#include "platform/gui/window.h"
#include "platform/runtime/event_target.h"

namespace zl::gui {

inline constexpr FourCharCode kControllerProperty = FourCC("ctlr");

class WindowController {
  public:
    explicit WindowController(Window& window) : window_(window) {}
    virtual ~WindowController() = default;
    WindowController(const WindowController&) = delete;
    WindowController& operator=(const WindowController&) = delete;

    Window& GetWindow() const { return window_; }

    // Command-process events ('cmds', 1) that reach the window.
    void HandleCommands(std::function<OSStatus(FourCharCode command)> handler);
    // Command-status requests ('cmds', 2) that reach the window.
    void HandleCommandStatus(std::function<OSStatus(FourCharCode command)> handler);
    void HandleEvents(std::vector<EventTypeSpec> kinds, EventHandler handler);
    // {'wind', closed}; the window is still there when it runs.
    void HandleClosed(std::function<void()> handler);

  private:
    Window& window_;
    std::list<EventHandlerRef> handlers_;
};

// Makes the window's controller (replacing one it had) and returns it; it lives as long as the
// window.
template <class Controller, class... Args>
Controller& MakeController(Window& window, Args&&... args) {
    auto controller = std::make_shared<Controller>(window, std::forward<Args>(args)...);
    Controller& made = *controller;
    window.SetProperty(kControlSignature, kControllerProperty,
                       std::shared_ptr<WindowController>(std::move(controller)));
    return made;
}

// The window's controller when it is one of that type; null otherwise.
template <class Controller>
Controller* ControllerOf(Window& window) {
    auto* held = window.GetPropertyAs<std::shared_ptr<WindowController>>(kControlSignature,
                                                                         kControllerProperty);
    return held ? dynamic_cast<Controller*>(held->get()) : nullptr;
}

}  // namespace zl::gui
