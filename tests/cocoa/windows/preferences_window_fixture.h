#pragma once

// The preferences window's tests: the services it needs, the factory values stored as a first
// start stores them, and the window released after each test.

#include <gtest/gtest.h>

#include <QWidget>
#include <filesystem>
#include <string>

#include "cocoa/preferences_window.h"
#include "cocoa/value_transformers.h"
#include "core/cocoa_bridge.h"
#include "core/preference_services.h"
#include "core/preferences.h"
#include "tests/support/null_services.h"
#include "core/services.h"
#include "platform/gui/window.h"
#include "platform/prefs/preferences.h"
#include "tests/cocoa/windows/window_driving.h"
#include "tests/platform/gui/gui_test_environment.h"

namespace zl::test {

class PreferencesWindowFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ServiceSet services = NullServices();
        services.Install(std::make_shared<CocoaWindowSetupService>());
        services.Install(std::make_shared<PreferenceCoreServices>());
        services.Install(std::make_shared<PreferencesWindowService>());
        InstallServices(services);
        CocoaStartup();
        // As start-up does: the factory values are stored on the first run.
        LoadPreferences(false);
        SavePreferences();
        ASSERT_EQ(Preferences().Synchronize(), noErr);
    }
    void TearDown() override {
        if (QWidget* window = OpenPreferencesWindow()) {
            gui::Window::Of(window)->Release();
        }
        ProcessEvents();
        InstallServices(NullServices());
    }

    static QWidget* Open(std::int32_t pane) {
        PreferencesWindowService().ShowPreferencesWindow(pane);
        ProcessEvents();
        return OpenPreferencesWindow();
    }
};

}  // namespace zl::test
