// The speed monitor: the download limiter's samples reach the application's history and the
// Dock tile's graph on the main loop; the other limiters' samples are dropped. The means and the
// graph's maximum and scale as the samples come and go.
#include <gtest/gtest.h>

#include <chrono>

#include "core/application.h"
#include "core/preferences.h"
#include "tests/support/null_services.h"
#include "core/services.h"
#include "core/speed_history.h"

namespace zl {
namespace {

using namespace std::chrono_literals;

class SpeedMonitorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        gSpeedSampleQueue = MessageQueue::Create();
        gDownloadLimiterQueue = MessageQueue::Create();
        receivingLimiter_ = MessageQueue::Create();
    }
    void TearDown() override {
        InstallServices(NullServices());
        gSpeedHistory.reset();
        gSpeedMonitorStarted = false;
        gSpeedSampleQueue.reset();
        gDownloadLimiterQueue.reset();
    }

    void Send(std::int32_t bytes, const MessageQueue& limiter) {
        gSpeedSampleQueue->Notify(bytes, limiter.Id(), 0);
    }

    std::shared_ptr<MessageQueue> receivingLimiter_;
};

TEST_F(SpeedMonitorTest, OnlyTheDownloadLimitersSamplesAreTaken) {
    SpeedHistory history;
    DockGraph graph;
    Send(1000, *gDownloadLimiterQueue);
    Send(5000, *receivingLimiter_);
    Send(3000, *gDownloadLimiterQueue);
    TakeSpeedSamples(history, graph, *gSpeedSampleQueue, gDownloadLimiterQueue->Id());
    EXPECT_EQ(history.current, 3000);
    EXPECT_EQ(history.samples[0], 3000);
    EXPECT_EQ(history.samples[1], 1000);
    EXPECT_EQ(history.samples[2], 0);
}

TEST(SpeedHistoryMeans, ThreeHundredSamplesAfterSilenceFillTheFiveMinuteMean) {
    SpeedHistory history;
    for (int i = 0; i < 300; ++i) {
        AddSpeedSample(history, 1000);
    }
    EXPECT_DOUBLE_EQ(history.mean300, 1000.0);
    EXPECT_NEAR(history.mean900, 1000.0 / 3, 1e-9);
    AddSpeedSample(history, 1000);
    EXPECT_DOUBLE_EQ(history.mean300, 1000.0);
    EXPECT_EQ(history.current, 1000);
}

// The graph after a run of samples: each run is (count, value).
struct GraphCase {
    const char* what;
    std::vector<std::pair<int, std::int32_t>> runs;
    bool shown;
    std::int32_t max;
    float scale;
    std::int32_t newest;
};

TEST(DockGraphSamples, TheScaleKeepsTheTallestBarInItsBand) {
    const GraphCase cases[] = {
        {"silence", {{10, 0}}, true, 0, 0.3f, 0},
        // 400 x 0.3 = 120 px is above 90 %: 89.6 / 400 = 0.224, capped.
        {"a first 400", {{1, 400}}, true, 400, 0.06f, 400},
        {"a first 300 stays", {{1, 300}}, true, 300, 0.3f, 300},
        {"hidden: nothing but the shift", {{1, 5000}}, false, 0, 0.3f, 5000},
        {"a peak far above", {{1, 5000}}, true, 5000, 89.6f / 5000, 5000},
        // The peak leaves after 128 more samples; 100 stands far below 30 %: the cap.
        {"the peak leaves", {{1, 5000}, {128, 100}}, true, 100, 0.06f, 100},
        {"the peak leaves silence", {{1, 5000}, {128, 0}}, true, 0, 0.06f, 0},
        {"still in the graph", {{1, 5000}, {127, 100}}, true, 5000, 89.6f / 5000, 100},
        // Two oldest equal to the maximum: it stays in the graph, nothing is recomputed.
        {"an equal neighbour", {{2, 5000}, {127, 100}}, true, 5000, 89.6f / 5000, 100},
        // 3000 leaves with 2000 left: 2000 x 0.0299 = 59.7 px is inside the band.
        {"the next peak is tall enough",
         {{1, 3000}, {1, 2000}, {127, 10}},
         true,
         2000,
         89.6f / 3000,
         10},
    };
    for (const GraphCase& c : cases) {
        DockGraph graph;
        for (const auto& [count, value] : c.runs) {
            for (int i = 0; i < count; ++i) {
                AddDockGraphSample(graph, value, c.shown);
            }
        }
        EXPECT_EQ(graph.max, c.max) << c.what;
        EXPECT_FLOAT_EQ(graph.scale, c.scale) << c.what;
        EXPECT_EQ(graph.samples[0], c.newest) << c.what;
        EXPECT_EQ(graph.count, kDockGraphSamples) << c.what;
    }
}

TEST_F(SpeedMonitorTest, WhileTheGraphIsOnEachSampleIsDrawnInTurn) {
    SpeedHistory history;
    DockGraph graph;
    std::vector<std::int32_t> drawn;
    const auto draw = [&drawn](DockGraph& shown) { drawn.push_back(shown.samples[0]); };
    gSettings.displayGraphInDock = true;
    Send(700, *gDownloadLimiterQueue);
    Send(900, *gDownloadLimiterQueue);
    TakeSpeedSamples(history, graph, *gSpeedSampleQueue, gDownloadLimiterQueue->Id(), draw);
    EXPECT_EQ(drawn, (std::vector<std::int32_t>{700, 900}));
    EXPECT_EQ(graph.max, 900);

    gSettings.displayGraphInDock = false;
    Send(100, *gDownloadLimiterQueue);
    TakeSpeedSamples(history, graph, *gSpeedSampleQueue, gDownloadLimiterQueue->Id(), draw);
    EXPECT_EQ(drawn.size(), 2u);
    EXPECT_EQ(graph.samples[0], 100);
    EXPECT_EQ(history.current, 100);
}

TEST_F(SpeedMonitorTest, TheStartedMonitorFeedsTheHistoryAndItsReaders) {
    auto monitor = std::make_shared<SpeedMonitorService>(SpeedMonitorService::Timings{1ms, 5ms});
    ServiceSet services = NullServices();
    services.Install(monitor);
    InstallServices(services);
    EXPECT_FALSE(Service<SpeedMonitor>().SpeedHistory().has_value());

    Service<SpeedMonitor>().StartSpeedMonitor();
    ASSERT_NE(gSpeedHistory, nullptr);
    EXPECT_TRUE(gSpeedMonitorStarted);
    Send(2048, *gDownloadLimiterQueue);
    ASSERT_TRUE(RunLoop::Main().RunUntil([] { return gSpeedHistory->current == 2048; }, 10s));
    const auto averages = Service<SpeedMonitor>().SpeedHistory();
    ASSERT_TRUE(averages.has_value());
    EXPECT_EQ(averages->current, 2048);
    EXPECT_DOUBLE_EQ(averages->fiveMinutes, 2048.0 / 300);
}

}  // namespace
}  // namespace zl
