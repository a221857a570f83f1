#pragma once

// When the X server goes away, Qt prints "The X11 connection broke" and calls exit() from inside
// its event processing, with the application's objects and threads still alive: their static
// destructors then free widgets after Qt's own tables are gone.

#include <functional>

namespace zl::gui {

// `handler` runs once, on the main thread, when Qt reports that the display connection broke,
// before Qt ends the process; it must not return to Qt's event processing (it ends the process
// itself), or Qt's exit follows.
void WhenDisplayLost(std::function<void()> handler);

}  // namespace zl::gui
