#include "core/toolbox_helpers.h"

#include <gtest/gtest.h>
#include <thread>

#include <algorithm>
#include <memory>
#include <vector>
#include "core/event_hub.h"
#include "core/log.h"
#include "platform/runtime/event_queue.h"
#include "platform/runtime/main_thread.h"

#include "core/services.h"

namespace zl {
namespace {

TEST(CompareUInt32, OrdersAsUnsigned) {
    std::vector<std::uint32_t> uids = {0xFFFFFFFF, 1, 0x80000000, 0};
    std::sort(uids.begin(), uids.end(),
              [](std::uint32_t a, std::uint32_t b) { return CompareUInt32(a, b) < 0; });
    EXPECT_EQ(uids, (std::vector<std::uint32_t>{0, 1, 0x80000000, 0xFFFFFFFF}));
    EXPECT_EQ(CompareUInt32(7, 7), 0);
    EXPECT_EQ(CompareUInt32(0xFFFFFFFF, 1), 1);
}

TEST(ExtensionIconCache, LooksUpOncePerExtension) {
    std::vector<std::string> asked;
    ExtensionIconCache<std::shared_ptr<std::string>> cache(
        [&](std::optional<std::string_view> extension, std::shared_ptr<std::string>& icon) {
            asked.push_back(extension ? std::string(*extension) : "<none>");
            if (extension == "bad") {
                return fnfErr;
            }
            icon = std::make_shared<std::string>(asked.back());
            return noErr;
        });
    std::shared_ptr<std::string> icon;
    EXPECT_EQ(cache.GetIconForExtension("a.tar.gz", icon), noErr);
    EXPECT_EQ(*icon, "gz");
    EXPECT_EQ(cache.GetIconForExtension("b.gz", icon), noErr);
    EXPECT_EQ(cache.GetIconForExtension("README", icon), noErr);
    EXPECT_EQ(cache.GetIconForExtension("trailing.", icon), noErr);
    EXPECT_EQ(cache.GetIconForExtension("x.bad", icon), fnfErr);
    EXPECT_EQ(cache.GetIconForExtension("y.bad", icon), fnfErr);
    EXPECT_EQ(asked, (std::vector<std::string>{"gz", "<none>", "", "bad", "bad"}));
    EXPECT_EQ(cache.CachedCount(), 2u);
}

TEST(RunFormattedAlert, FormatsAndShowsThroughTheWindowServices) {
    struct Recorder : WindowServices {
        std::string* shown;
        explicit Recorder(std::string* s) : shown(s) {}
        void RunModalAlert(std::string_view text) override { *shown = text; }
    };
    std::string shown;
    Services services;
    services.windows = std::make_shared<Recorder>(&shown);
    SetServices(services);
    EXPECT_EQ(RunFormattedAlert(AlertType::Stop, "Error %d in %s", -43, "queue"), 1);
    EXPECT_EQ(shown, "Error -43 in queue");
}

TEST(PostLogMessage, LineFromAWorkerReachesTheLogOnTheMainThread) {
    EventHandlerRef hub;
    ASSERT_EQ(InstallApplicationEventHub(hub), noErr);
    std::thread worker([] { PostLogMessage("50% done, from a worker"); });
    worker.join();

    Event event(0, 0);
    ASSERT_EQ(ReceiveNextEvent(std::chrono::seconds(5), event), noErr);
    EXPECT_EQ(SendEventToEventTarget(event, EventDispatcherTarget()), noErr);
    const auto entries = CopyLogEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, "50% done, from a worker");
    EXPECT_FALSE(entries[0].isError);
}

TEST(CreateCriticalRegion, MakesAnEnterableRegion) {
    std::unique_ptr<CriticalRegion> region;
    ASSERT_EQ(CreateCriticalRegion(region), noErr);
    ASSERT_TRUE(region);
    EXPECT_EQ(region->Enter(), noErr);
    EXPECT_EQ(region->Exit(), noErr);
}

}  // namespace
}  // namespace zl
