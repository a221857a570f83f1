// The speed monitor: the download limiter's samples reach the application's history on the main
// loop; the other limiters' samples are dropped.
#include <gtest/gtest.h>

#include <chrono>

#include "core/application.h"
#include "core/seams/not_built.h"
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
        InstallServices(NotBuiltServices());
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
    Send(1000, *gDownloadLimiterQueue);
    Send(5000, *receivingLimiter_);
    Send(3000, *gDownloadLimiterQueue);
    TakeSpeedSamples(history, *gSpeedSampleQueue, gDownloadLimiterQueue->Id());
    EXPECT_EQ(history.current, 3000);
    EXPECT_EQ(history.samples[0], 3000);
    EXPECT_EQ(history.samples[1], 1000);
    EXPECT_EQ(history.samples[2], 0);
}

TEST_F(SpeedMonitorTest, TheStartedMonitorFeedsTheHistoryAndItsReaders) {
    auto monitor = std::make_shared<SpeedMonitorService>(SpeedMonitorService::Timings{1ms, 5ms});
    ServiceSet services = NotBuiltServices();
    services.Install(monitor);
    InstallServices(services);
    EXPECT_FALSE(Service<SpeedMonitor>().CurrentSpeedSample().has_value());

    Service<SpeedMonitor>().StartSpeedMonitor();
    ASSERT_NE(gSpeedHistory, nullptr);
    EXPECT_TRUE(gSpeedMonitorStarted);
    Send(2048, *gDownloadLimiterQueue);
    ASSERT_TRUE(RunLoop::Main().RunUntil([] { return gSpeedHistory->current == 2048; }, 10s));
    EXPECT_EQ(Service<SpeedMonitor>().CurrentSpeedSample(), 2048.0);
    const auto averages = Service<SpeedMonitor>().SpeedHistory();
    ASSERT_TRUE(averages.has_value());
    EXPECT_DOUBLE_EQ(averages->fiveMinutes, 2048.0 / 300);
}

}  // namespace
}  // namespace zl
