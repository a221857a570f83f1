#pragma once

// What the browser pieces' tests share: the application's socket with a handler that keeps every
// add-URLs event, and the preferences and plug-in type file as the application writes them.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/appleevents/apple_event_handlers.h"
#include "platform/appleevents/transport.h"
#include "platform/files/standard_folders.h"
#include "platform/prefs/preferences.h"
#include "platform/resources/plugin_types.h"
#include "platform/runtime/run_loop.h"

namespace zl::test {

// The application's socket with a handler that keeps every add-URLs event.
class RecordingApplication {
  public:
    RecordingApplication() {
        AppleEventHandlerTable::Application().Install(
            {FourCC("ZeES"), FourCC("AUrl")},
            [this](const AppleEvent& event, AppleEvent&, std::intptr_t) {
                events_.push_back(event);
                return noErr;
            },
            0);
        std::string error;
        EXPECT_EQ(AppleEventServer::Start(AppleEventSocketPath(), server_, error), noErr) << error;
        server_->StartDispatching();
    }
    // Runs the main loop until `count` events arrived.
    const std::vector<AppleEvent>& AwaitEvents(std::size_t count) {
        using namespace std::chrono_literals;
        auto tick = RunLoop::Main().AddTimer(1ms, 1ms, [](RunLoopTimer&) {});
        RunLoop::Main().RunUntil([&] { return events_.size() >= count; }, 10s);
        tick->Invalidate();
        return events_;
    }

  private:
    std::unique_ptr<AppleEventServer> server_;
    std::vector<AppleEvent> events_;
};

// The texts of a list parameter, or of a text parameter as a list of one.
inline std::vector<std::string> Texts(const AppleEvent& event, AEKeyword key) {
    std::vector<std::string> texts;
    for (const Descriptor& item : event.ListParam(key).value_or(std::vector<Descriptor>{})) {
        texts.push_back(item.Bytes());
    }
    return texts;
}

// Stored at once in the application's preferences, as the application would write it.
inline void SetPreference(const std::string& key, Value value) {
    PreferenceDomain& preferences = Preferences();
    preferences.Set(key, std::move(value));
    ASSERT_EQ(preferences.Synchronize(), noErr);
}

// The type file in the user's plug-in folder, where the browser extension reads it.
inline void WritePluginTypes(const std::vector<PluginMimeType>& types) {
    const std::filesystem::path file = StandardFolder(StandardFolderKind::UserInternetPlugIns) /
                                       kBrowserPluginName / kPluginTypeFileInPlugin;
    std::filesystem::create_directories(file.parent_path());
    ResourceFile resources;
    SetPluginMimeTypes(resources, types);
    ASSERT_EQ(resources.Write(file), noErr);
}

}  // namespace zl::test
