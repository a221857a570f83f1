#include "queue/queue_operations.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "core/application.h"
#include "tests/support/null_services.h"
#include "core/seams/windows.h"
#include "platform/runtime/run_loop.h"
#include "queue_fixture.h"

namespace zl {
namespace {

class QueueOperationsTest : public test::QueueTest {
  protected:
    void SetUp() override {
        QueueTest::SetUp();
        gStartupDone = true;
        gQueueStartPending = false;
    }
    // Names in queue order, checked against their positions.
    std::vector<std::string> QueueNames() {
        std::vector<std::string> names;
        for (std::size_t i = 0; i < gQueueOrder.size(); ++i) {
            const DownloadQueueElement* element = FindElement(gQueueOrder[i]);
            EXPECT_EQ(element->queuePosition, static_cast<std::int32_t>(i) + 1) << element->name;
            names.push_back(element->name);
        }
        EXPECT_EQ(gQueuedCount, static_cast<std::int32_t>(gQueueOrder.size()));
        return names;
    }
    std::vector<DownloadQueueElement*> AddNumbered(int count) {
        std::vector<DownloadQueueElement*> elements;
        for (int i = 1; i <= count; ++i) {
            elements.push_back(&Add("http://a.example/" + std::to_string(i)));
        }
        return elements;
    }
    static std::vector<std::string> Names(std::initializer_list<int> numbers) {
        std::vector<std::string> names;
        for (int n : numbers) {
            names.push_back(std::to_string(n));
        }
        return names;
    }
};

TEST_F(QueueOperationsTest, RemovalFromMyDownloadsAndHistory) {
    // A finished element the history keeps only leaves My Downloads.
    DownloadQueueElement& finished = Add("http://a.example/done");
    RemoveFromQueueOrder(finished);
    finished.status = ElementStatus::kFinished;
    AddItemToHistory(finished);
    const std::uint32_t finishedUID = finished.uid;
    RemoveItemsFromContainer({finishedUID}, kMyDownloadsContainer);
    ASSERT_NE(FindElement(finishedUID), nullptr);
    EXPECT_EQ(finished.containerCount, 0);
    RemoveItemsFromContainer({finishedUID}, kHistoryContainer);
    EXPECT_EQ(FindElement(finishedUID), nullptr);

    // A queued element kept by a user folder is held and its gap closes.
    auto elements = AddNumbered(3);
    CreateFolder(kFirstUserFolder, "Keep");
    AddItemToFolder(*elements[1], kFirstUserFolder);
    RemoveItemsFromContainer({elements[1]->uid}, kMyDownloadsContainer);
    EXPECT_EQ(elements[1]->status, ElementStatus::kHeld);
    EXPECT_EQ(QueueNames(), Names({1, 3}));

    // Active elements are refused with the alert; the others of the call go.
    RemoveFromQueueOrder(*elements[0]);
    elements[0]->status = ElementStatus::kDownloading;
    const std::uint32_t third = elements[2]->uid;
    RemoveItemsFromContainer({elements[0]->uid, third}, kMyDownloadsContainer);
    EXPECT_EQ(windows_->alerts, std::vector<std::string>{kItemActiveMessage});
    EXPECT_NE(FindElement(elements[0]->uid), nullptr);
    EXPECT_EQ(FindElement(third), nullptr);
    EXPECT_TRUE(QueueNames().empty());
}

TEST_F(QueueOperationsTest, DeletingAnUnfinishedElementDeletesItsPartialFolderOnly) {
    const auto folder = std::filesystem::path(std::getenv("HOME")) / "ops-partial";
    std::filesystem::remove_all(folder);
    const auto partial = folder / "big.iso.partial";
    std::filesystem::create_directories(partial);
    std::ofstream(partial / "big.iso") << "data";
    std::ofstream(partial / "download Info") << "";
    const auto lookalike = folder / "other.partial";  // no "download Info": not ours
    std::filesystem::create_directories(lookalike);
    std::ofstream(lookalike / "other") << "x";

    DownloadQueueElement& held = Add("http://a.example/big.iso");
    held.fileAlias = FileRef::Create(partial / "big.iso");
    DownloadQueueElement& stranger = Add("http://a.example/other");
    stranger.fileAlias = FileRef::Create(lookalike / "other");
    RemoveItemsFromContainer({held.uid, stranger.uid}, kMyDownloadsContainer);
    EXPECT_TRUE(gDownloadElements.Lock()->empty());
    EXPECT_FALSE(std::filesystem::exists(partial));
    EXPECT_TRUE(std::filesystem::exists(lookalike / "other"));
    std::filesystem::remove_all(folder);
}

TEST_F(QueueOperationsTest, RemovalEverywhereDeletesFromEveryFolder) {
    DownloadQueueElement& element = Add("http://a.example/x");
    CreateFolder(kFirstUserFolder, "A");
    CreateFolder(kFirstUserFolder + 1, "B");
    AddItemToFolder(element, kFirstUserFolder);
    AddItemToFolder(element, kFirstUserFolder + 1);
    element.status = ElementStatus::kCancelled;
    RemoveFromQueueOrder(element);
    RemoveItemsFromContainers({element.uid}, nullptr, true);
    EXPECT_TRUE(gDownloadElements.Lock()->empty());
    for (std::uint32_t id : {kMyDownloadsContainer, kFirstUserFolder, kFirstUserFolder + 1}) {
        EXPECT_EQ(GetFolderItemCount(id), 0u) << id;
    }
    // Without containers and without everywhere nothing happens.
    DownloadQueueElement& kept = Add("http://a.example/kept");
    RemoveItemsFromContainers({kept.uid}, nullptr, false);
    EXPECT_NE(FindElement(kept.uid), nullptr);
}

TEST_F(QueueOperationsTest, MoveToPositionTable) {
    auto elements = AddNumbered(8);
    MoveItemToQueuePosition(*elements[4], 2, true);
    EXPECT_EQ(QueueNames(), Names({1, 5, 2, 3, 4, 6, 7, 8}));
    MoveItemToQueuePosition(*elements[0], 99, true);  // clamped to the end
    EXPECT_EQ(QueueNames(), Names({5, 2, 3, 4, 6, 7, 8, 1}));

    RemoveFromQueueOrder(*elements[6]);
    elements[6]->status = ElementStatus::kHeld;
    MoveItemToQueuePosition(*elements[6], 1, true);
    EXPECT_EQ(elements[6]->status, ElementStatus::kQueued);
    EXPECT_EQ(QueueNames(), Names({7, 5, 2, 3, 4, 6, 8, 1}));

    elements[5]->status = ElementStatus::kDownloading;  // active: nothing moves
    MoveItemToQueuePosition(*elements[5], 1, true);
    EXPECT_EQ(elements[5]->queuePosition, 6);
}

TEST_F(QueueOperationsTest, MoveInQueueTable) {
    struct Case {
        std::vector<int> selected;  // positions of 8
        std::int16_t steps;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{1, 4}, -1, Names({1, 2, 4, 3, 5, 6, 7, 8})},
        {{1, 4}, -5, Names({1, 4, 2, 3, 5, 6, 7, 8})},  // selected keep their order
        {{7, 8}, -9, Names({7, 8, 1, 2, 3, 4, 5, 6})},
        {{7, 8}, 1, Names({1, 2, 3, 4, 5, 6, 7, 8})},
        {{3, 4}, 2, Names({1, 2, 5, 6, 3, 4, 7, 8})},
        {{2, 8}, 3, Names({1, 3, 4, 5, 2, 6, 7, 8})},
    };
    for (const Case& c : cases) {
        ResetQueueTables();
        auto elements = AddNumbered(8);
        std::vector<DownloadQueueElement*> chosen;
        for (int position : c.selected) {
            chosen.push_back(elements[static_cast<std::size_t>(position - 1)]);
        }
        MoveItemsInQueue(chosen, c.steps);
        EXPECT_EQ(QueueNames(), c.expected) << c.steps;
    }
}

TEST_F(QueueOperationsTest, StartBeforeStartupIsOnlyRecorded) {
    gStartupDone = false;
    StartQueue();
    EXPECT_FALSE(gQueueRunning);
    EXPECT_TRUE(gQueueStartPending);
    gStartupDone = true;
    StartQueue();
    EXPECT_TRUE(gQueueRunning);
}

TEST_F(QueueOperationsTest, StopSignalsRunningDownloadsOnlyWhenAsked) {
    RunLoop loop;
    int signalled = 0;
    DownloadQueueElement& running = Add("http://a.example/run");
    RemoveFromQueueOrder(running);
    running.status = ElementStatus::kDownloading;
    running.cancelSource = RunLoopSource::Create([&signalled] { ++signalled; });
    loop.AddSource(running.cancelSource);
    gQueueRunning = true;

    gSettings.downloadsStopWithQueue = false;
    StopQueue(false);
    EXPECT_FALSE(gQueueRunning);
    EXPECT_FALSE(running.stoppedByQueue);

    StopQueue(true);
    EXPECT_TRUE(running.stoppedByQueue);
    loop.RunOnce(std::chrono::milliseconds(0));
    EXPECT_EQ(signalled, 1);
}

TEST_F(QueueOperationsTest, ClearQueueRefusesWhileRunningAndAsksOtherwise) {
    struct Asking : test::RecordingWindows {
        Confirmation RunConfirmation(std::string_view window) override {
            asked.emplace_back(window);
            return answer;
        }
        std::vector<std::string> asked;
        Confirmation answer;
    };
    auto windows = std::make_shared<Asking>();
    ServiceSet services = NullServices();
    services.Install(windows);
    InstallServices(services);
    Add("http://a.example/1");
    gActiveDownloadCount = 1;
    ClearQueue();
    EXPECT_EQ(windows->alerts, std::vector<std::string>{kCancelBeforeClearingMessage});
    gActiveDownloadCount = 0;
    ClearQueue();  // cancelled
    EXPECT_EQ(windows->asked, std::vector<std::string>{"confirmTotal"});
    EXPECT_EQ(gDownloadElements.Lock()->size(), 1u);
    windows->answer.confirmed = true;
    ClearQueue();
    EXPECT_TRUE(gDownloadElements.Lock()->empty());
    EXPECT_TRUE(gQueueOrder.empty());
    EXPECT_EQ(GetFolderItemCount(kMyDownloadsContainer), 0u);
}

TEST(QueueCommandStateTest, EnableRulesFollowTheSelection) {
    QueueContext context;
    context.queuedCount = 2;
    context.listHasRows = true;
    QueueSelection queued;
    queued.elementCount = 1;
    queued.elementStatuses = ElementStatus::kQueued;
    queued.localElement = true;
    QueueCommandState state = ComputeQueueCommandState(queued, context);
    EXPECT_TRUE(state.edit && state.hold && state.remove && state.start && state.move);
    EXPECT_FALSE(state.stop || state.queue || state.reveal);
    EXPECT_TRUE(state.startQueue && !state.stopQueue);

    QueueSelection running = queued;
    running.elementStatuses = ElementStatus::kDownloading;
    state = ComputeQueueCommandState(running, context);
    EXPECT_TRUE(state.stop && state.copy && state.transferLog);
    EXPECT_FALSE(state.edit || state.hold || state.remove || state.start || state.queue);

    QueueSelection finished = queued;
    finished.elementStatuses = ElementStatus::kFinished;
    finished.elementFile = true;
    context.hostShown = true;
    state = ComputeQueueCommandState(finished, context);
    EXPECT_TRUE(state.queue && state.hold);
    EXPECT_FALSE(state.remove || state.reveal || state.move || state.clearListControl);

    QueueSelection uploading;
    uploading.uploadCount = 1;
    uploading.uploadStates = UploadState::kUploading;
    state = ComputeQueueCommandState(uploading, QueueContext());
    EXPECT_TRUE(state.stop && state.reveal);
    EXPECT_FALSE(state.edit || state.start || state.remove || state.copy);
}

TEST(ScrollAfterRemovalTest, Table) {
    struct Case {
        MainList::ListGeometry geometry;
        std::optional<std::int32_t> top;
    };
    const Case cases[] = {
        {{0, 10, 20, 100}, std::nullopt},    // not scrolled
        {{50, 100, 20, 100}, std::nullopt},  // the view is still full
        {{150, 10, 20, 100}, 140},           // empty space below the last row
        {{150, 2, 20, 100}, 0},              // fewer rows than a view: back to the top
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ScrollTopAfterRemoval(c.geometry), c.top) << c.geometry.top;
    }
}

}  // namespace
}  // namespace zl
