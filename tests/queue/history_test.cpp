#include "queue/history.h"

#include <gtest/gtest.h>
#include <time.h>

#include "queue_fixture.h"

namespace zl {
namespace {

// Absolute time (seconds since 2001) of a local wall-clock moment.
double LocalAbsoluteTime(int year, int month, int day, int hour, int minute) {
    tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_isdst = -1;
    return static_cast<double>(::mktime(&local)) - 978307200.0;
}

class HistoryTest : public test::QueueTest {
  protected:
    // Finishes `count` new downloads at `time`, oldest first.
    std::vector<DownloadQueueElement*> Finish(int count, double time) {
        SetAbsoluteTimeSource([time] { return time; });
        std::vector<DownloadQueueElement*> finished;
        for (int i = 0; i < count; ++i) {
            DownloadQueueElement& element =
                Add("http://a.example/file" + std::to_string(finishedSoFar_++) + ".zip");
            element.status = ElementStatus::kFinished;
            RemoveFromQueueOrder(element);
            element.endDate = time;
            AddItemToHistory(element);
            finished.push_back(&element);
        }
        return finished;
    }
    int finishedSoFar_ = 0;
};

TEST_F(HistoryTest, DaysSplitAtLocalMidnightAndRebuild) {
    const double before = LocalAbsoluteTime(2024, 3, 9, 23, 59);
    const double after = LocalAbsoluteTime(2024, 3, 10, 0, 1);
    Finish(1, before);
    Finish(2, after);
    ASSERT_EQ(gHistoryDays.size(), 2u);
    EXPECT_EQ(DayKeyForAbsoluteTime(after) - DayKeyForAbsoluteTime(before), 86400u);
    EXPECT_EQ(DayKeyForAbsoluteTime(after),
              DayKeyForAbsoluteTime(LocalAbsoluteTime(2024, 3, 10, 0, 0)));
    EXPECT_EQ(gHistoryDays.at(DayKeyForAbsoluteTime(after))->uids.size(), 2u);
    EXPECT_EQ(HistoryEntryCount(), 3u);

    BuildHistory();
    EXPECT_EQ(gHistoryDays.size(), 2u);
    EXPECT_EQ(HistoryEntryCount(), 3u);
}

TEST_F(HistoryTest, RefinishingMovesAnEntryToTheTop) {
    auto finished = Finish(7, LocalAbsoluteTime(2024, 5, 1, 12, 0));
    // Newest first: finished[6] is at 1, finished[2] at 5.
    DownloadQueueElement& fifth = *finished[2];
    ASSERT_EQ(fifth.historyPosition, 5);
    AddItemToHistory(fifth);
    EXPECT_EQ(fifth.historyPosition, 1);
    for (int i = 3; i <= 6; ++i) {
        EXPECT_EQ(finished[i]->historyPosition, 8 - i) << i;  // 2 ... 5
    }
    EXPECT_EQ(finished[1]->historyPosition, 6);
    EXPECT_EQ(finished[0]->historyPosition, 7);
    EXPECT_EQ(HistoryEntryCount(), 7u);
}

TEST_F(HistoryTest, LimitDropsTheOldestAndItsEmptiedDay) {
    gSettings.historyLimit = 10;
    auto oldest = Finish(1, LocalAbsoluteTime(2024, 5, 1, 12, 0));
    Finish(9, LocalAbsoluteTime(2024, 5, 2, 12, 0));
    const std::uint32_t oldestUID = oldest[0]->uid;
    // Only the history keeps the oldest one.
    RemoveItemsFromContainer({oldestUID}, kMyDownloadsContainer);
    ASSERT_NE(FindElement(oldestUID), nullptr);
    ASSERT_EQ(gHistoryDays.size(), 2u);

    Finish(1, LocalAbsoluteTime(2024, 5, 3, 12, 0));
    EXPECT_EQ(FindElement(oldestUID), nullptr);
    EXPECT_EQ(gHistoryDays.size(), 2u);  // the first day went, a new one came
    EXPECT_EQ(HistoryEntryCount(), 10u);
}

TEST_F(HistoryTest, TrimmingAndTheUnlimitedCap) {
    gSettings.historyLimit = 50;
    auto finished = Finish(20, LocalAbsoluteTime(2024, 5, 1, 12, 0));
    TrimHistory(10);
    EXPECT_EQ(HistoryEntryCount(), 10u);
    // Elements that My Downloads still holds stay, out of the history.
    EXPECT_EQ(finished[0]->historyPosition, -1);
    EXPECT_EQ(finished[0]->historyDay, 0u);

    TrimHistory(0);
    EXPECT_EQ(HistoryEntryCount(), 0u);
    EXPECT_TRUE(gHistoryDays.empty());

    gSettings.historyLimit = 5;
    gSettings.unlimitedHistory = true;
    EXPECT_EQ(GetHistoryLimit(), 1000);
}

}  // namespace
}  // namespace zl
