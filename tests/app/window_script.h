#pragma once

// Driving the whole application's windows from inside its own loop: finding a shown window by
// its title, typing into its fields, pressing its buttons, and a script of steps that each run
// until they are done.

#include <QApplication>
#include <QLineEdit>
#include <QTimer>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/system_actions.h"
#include "platform/gui/commands.h"
#include "platform/gui/window.h"

namespace zl::test {

// The visible window of this title, if any; sheets count.
inline gui::Window* ShownWindow(const std::string& title) {
    for (QWidget* widget : QApplication::allWidgets()) {
        gui::Window* window = widget->isWindow() ? gui::Window::Of(widget) : nullptr;
        if (window && window->Widget() == widget && widget->isVisible() &&
            window->Title() == title) {
            return window;
        }
    }
    return nullptr;
}

inline void Type(gui::Window& window, std::int32_t number, const std::string& text) {
    if (auto* field = qobject_cast<QLineEdit*>(window.GetControl(number))) {
        field->setText(QString::fromStdString(text));
    }
}

inline void Press(gui::Window& window, FourCharCode command) {
    gui::SendCommand(command, window.Target());
}

// Steps that run one after the other on the application's loop, each until it says it is done;
// after the last the application quits.
class Script {
  public:
    using Step = std::function<bool()>;
    void Then(std::string name, Step step) { steps_.push_back({std::move(name), std::move(step)}); }
    void Run() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (next_ < steps_.size() && steps_[next_].step()) {
                ++next_;
            }
            if (next_ == steps_.size()) {
                timer_.stop();
                SendQuitToSelf();
            }
        });
        timer_.start(100);
    }
    // The first step that did not finish; empty when all did.
    std::string Unfinished() const { return next_ < steps_.size() ? steps_[next_].name : ""; }

  private:
    struct Named {
        std::string name;
        Step step;
    };
    std::vector<Named> steps_;
    std::size_t next_ = 0;
    QTimer timer_;
};

}  // namespace zl::test
