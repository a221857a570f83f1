#pragma once

#include <gtest/gtest.h>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/application_services.h"
#include "core/application.h"
#include "core/launch_events.h"
#include "core/services.h"
#include "core/system_actions.h"
#include "platform/gui/dock_tile.h"
#include "platform/gui/qt_main_loop.h"
#include "platform/gui/resources.h"
#include "platform/gui/window.h"
#include "platform/prefs/preferences.h"
#include "tests/core/fast_application.h"
#include "tests/support/ports.h"
#include "tests/support/sandbox.h"

namespace zl::test {

// Runs the whole application in this process on the offscreen platform, as app/main.cpp runs
// it, with its real services; `started` runs just before its loop does. Whatever happens, it
// quits after a minute and a half.
inline void RunWholeApplication(const std::function<void()>& started) {
    gui::SetResourcesFolder(std::filesystem::path(ZL_TEST_SOURCE_ROOT) / "resources");
    UseFastApplicationTimings();
    SingleCopyLock lock;
    std::unique_ptr<AppleEventServer> appleEvents;
    std::string error;
    ASSERT_EQ(PrepareLaunchEvents(ParseLaunchArguments({}), lock, appleEvents, error),
              LaunchDecision::kRunHere)
        << error;
    // Tests run side by side: one that does not choose its sharing ports gets free ones
    // rather than the default pair the others would hold.
    PreferenceDomain& preferences = Preferences();
    if (!preferences.Copy("Share port").AsInteger()) {
        preferences.Set("Share port",
                        Value::Int32(static_cast<std::int16_t>(test::FreeSharingPorts())));
        ASSERT_EQ(preferences.Synchronize(), noErr);
    }
    SetMainLoopBackend(std::make_unique<QtMainLoopBackend>());
    InstallServices(MakeApplicationServices());
    InstallApplicationMenus();
    started();
    QTimer::singleShot(90000, [] { SendQuitToSelf(); });
    RunApplication((SandboxRoot() / "zephlow3").string());

    EndNetworkSessions();
    appleEvents.reset();
    gui::Window::FreeWindowsLeftOpen();
    gui::DockTile::Instance().Shutdown();
    SetMainLoopBackend(nullptr);
}

}  // namespace zl::test
