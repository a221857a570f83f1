#pragma once

// The pieces the application runs with, one for every seam: what app/main.cpp installs, and what
// a test that runs the whole application in its own process installs the same way.

#include "core/services.h"

namespace zl {

// Needs the Qt application object: the windows' pieces make their widgets. A seam left without a
// piece shows in the set's MissingSeams().
ServiceSet MakeApplicationServices();
// The menu bar, the small application window and the tray menu, there from the start.
void InstallApplicationMenus();
// After the event loop: the sessions and connections that read the tables the process is about
// to tear down.
void EndNetworkSessions();

}  // namespace zl
