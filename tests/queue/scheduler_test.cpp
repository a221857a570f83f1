#include "queue/scheduler.h"

#include <gtest/gtest.h>

#include <map>

#include "core/application.h"
#include "tests/support/null_services.h"
#include "queue/schedules.h"
#include "queue_fixture.h"

namespace zl {
namespace {

// The floater as the scheduler fills it.
class FloaterWindows : public test::RecordingWindows {
  public:
    bool IsFloaterOpen() const override { return true; }
    void SetFloaterControlText(std::uint32_t id, std::string_view text) override {
        texts[id] = std::string(text);
    }
    void SetFloaterControlValue(std::uint32_t id, std::int32_t value) override {
        values[id] = value;
    }
    std::map<std::uint32_t, std::string> texts;
    std::map<std::uint32_t, std::int32_t> values;
};

class SchedulerTest : public test::QueueTest {
  protected:
    void SetUp() override {
        QueueTest::SetUp();
        gSchedule = QueueSchedule();
        gQueueRunning = true;
        // Starting takes the element out of the queue, as the engine's start does.
        SetStartQueueItem([this](DownloadQueueElement& element) {
            started.push_back(element.name);
            RemoveFromQueueOrder(element);
            element.status = ElementStatus::kStarting;
            gActiveDownloads.push_back(element.uid);
            ++gActiveDownloadCount;
            return noErr;
        });
        SetHostTransferCountReader([this](std::string_view host) {
            const auto found = running.find(std::string(host));
            return found == running.end() ? 0 : found->second;
        });
    }
    void TearDown() override {
        SetStartQueueItem(nullptr);
        SetHostTransferCountReader(nullptr);
        QueueTest::TearDown();
    }
    DownloadQueueElement& AddWithPriority(const std::string& url, std::int32_t priority) {
        AddURLOptions options;
        options.priority = priority;
        return Add(url, options);
    }

    std::vector<std::string> started;
    std::map<std::string, int> running;
};

TEST_F(SchedulerTest, HighBeforeNormalBeforeLowOneStartPerTick) {
    AddWithPriority("http://a.example/A", kPriorityNormal);
    AddWithPriority("http://b.example/B", kPriorityLow);
    AddWithPriority("http://c.example/C", kPriorityHigh);
    AddWithPriority("http://d.example/D", 7);  // no known priority: never picked
    for (int tick = 0; tick < 4; ++tick) {
        QueueSchedulerTimer();
    }
    EXPECT_EQ(started, (std::vector<std::string>{"C", "A", "B"}));
}

TEST_F(SchedulerTest, QueueLengthStoppedQueueAndEditingHoldElementsBack) {
    DownloadQueueElement& a = AddWithPriority("http://a.example/A", kPriorityNormal);
    AddWithPriority("http://b.example/B", kPriorityNormal);
    gSettings.queueLength = 0;
    QueueSchedulerTimer();
    EXPECT_TRUE(started.empty());

    gSettings.queueLength = 6;
    gQueueRunning = false;
    QueueSchedulerTimer();
    EXPECT_TRUE(started.empty());

    gQueueRunning = true;
    a.editing = true;
    QueueSchedulerTimer();
    EXPECT_EQ(started, std::vector<std::string>{"B"});

    gSettings.queueLength = 1;  // B runs: no room
    a.editing = false;
    QueueSchedulerTimer();
    EXPECT_EQ(started, std::vector<std::string>{"B"});
}

TEST_F(SchedulerTest, AHighElementAtItsHostLimitIsPassedOver) {
    gSettings.limitSimultaneousDownloads = true;
    gSettings.maxDomainDownloads = 2;
    running["f.b.c"] = 2;
    AddWithPriority("http://f.b.c/high", kPriorityHigh);
    AddWithPriority("http://f.b.c/same-host", kPriorityNormal);
    AddWithPriority("http://other.example/other", kPriorityNormal);
    QueueSchedulerTimer();
    QueueSchedulerTimer();
    EXPECT_EQ(started, std::vector<std::string>{"other"});
}

TEST(DomainLimitTest, LookupOrderTable) {
    const std::map<std::string, std::int32_t> table = {{".b.c", 1}, {"b.c", 3}, {"zero.d", 0}};
    struct Case {
        const char* host;
        bool limitSimultaneous;
        std::int32_t expected;
    };
    const Case cases[] = {
        {"x.b.c", false, 1},    // the suffix key applies below b.c
        {"y.x.b.c", false, 1},  // longest suffix first: .x.b.c is absent, .b.c found
        {"b.c", false, 3},      // the exact host; ".b.c" is not its suffix
        {"c", false, 0},        // the last label alone is never looked up
        {"zero.d", true, 0},    // an entry of 0 lets the host through
        {"other.e", true, 2},   // no key: the global limit when it is on
        {"other.e", false, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DomainLimitForHost(c.host, table, c.limitSimultaneous, 2), c.expected) << c.host;
    }
    // An empty table consults no suffixes, only the global setting.
    EXPECT_EQ(DomainLimitForHost("x.b.c", {}, false, 2), 0);
    EXPECT_EQ(DomainLimitForHost("x.b.c", {}, true, 2), 2);
}

TEST_F(SchedulerTest, SuffixLimitCountsPerHostName) {
    gSettings.domainLimits = {{".b.c", 1}};
    running["x.b.c"] = 1;
    EXPECT_FALSE(CheckDomainLimits(AddWithPriority("http://x.b.c/1", 0)));
    EXPECT_TRUE(CheckDomainLimits(AddWithPriority("http://y.b.c/2", 0)));
    running["b.c"] = 5;
    EXPECT_TRUE(CheckDomainLimits(AddWithPriority("http://b.c/3", 0)));
    // Any one of the mirrors' hosts at its limit holds the element back.
    DownloadQueueElement& mirrored = AddWithPriority("http://y.b.c/4", 0);
    mirrored.domains.push_back("x.b.c");
    EXPECT_FALSE(CheckDomainLimits(mirrored));
    mirrored.domains.clear();
    EXPECT_TRUE(CheckDomainLimits(mirrored));
}

TEST_F(SchedulerTest, FloaterShowsCountsSpeedAndProgressOfSizedDownloads) {
    auto floater = std::make_shared<FloaterWindows>();
    ServiceSet services = NullServices();
    services.Install(floater);
    InstallServices(services);
    gSettings.queueLength = 0;  // nothing starts; the figures only
    const struct {
        std::int64_t size, done;
        float rate;  // KB/s, as its row shows it
    } downloads[] = {{1000, 1000, 1.5f}, {3000, 1000, 1.0f}, {0, 500, 0.0f}};
    for (const auto& d : downloads) {
        AddRunning("http://a.example/f", d.size, d.done).rate = d.rate;
    }
    AddWithPriority("http://a.example/queued", 0);
    QueueSchedulerTimer();
    EXPECT_EQ(floater->values[1], 50);
    EXPECT_EQ(floater->texts[2], "2.5 k/s");
    EXPECT_EQ(floater->texts[3], "3");
    EXPECT_EQ(floater->texts[4], "1");
}

}  // namespace
}  // namespace zl
