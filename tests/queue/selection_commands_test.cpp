/*
 * Drives the commands that clear, queue, hold and remove queue items, and checks what they leave
 * in the queue tables and on disk. Each test adds elements, puts some into a state by hand, writes
 * their row ids into the recording windows and then calls a command. Dialogs are answered from a
 * preset value and logged, so a test can tell whether the user was asked. Received files come from
 * a small map in place of the sharing service. Commands may destroy elements, so tests copy a uid
 * before the call and look it up afterwards.
 */
#include "queue/selection_commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "core/row_ids.h"
#include "platform/files/standard_folders.h"
#include "queue/container_view.h"
#include "queue_fixture.h"
#include "tests/support/null_services.h"

namespace zl {
namespace {

namespace fs = std::filesystem;

class SelectingWindows : public test::RecordingWindows {
  public:
    // Returns the preset answer at once and keeps the window name, so a test can count the dialogs
    // as well as steer them.
    Confirmation RunConfirmation(std::string_view window) override {
        asked.emplace_back(window);
        return answer;
    }
    std::vector<std::string> asked;
    Confirmation answer{true, false};
};

// Two received-file rows by UUID: "1" complete, "2" partial (in a folder of its own).
class TwoReceivedFiles : public NullSharing {
  public:
    // A row whose UUID is not in `files` has no status, so a test decides which rows exist by
    // filling the map.
    std::optional<ReceivedFileStatus> ReceivedRowStatus(const RowKey& row) const override {
        if (!files.count(row.name)) {
            return std::nullopt;
        }
        return row.name == "1" ? ReceivedFileStatus::kComplete : ReceivedFileStatus::kPartial;
    }
    std::optional<std::string> ReceivedRowFile(const RowKey& row) const override {
        const auto found = files.find(row.name);
        return found == files.end() ? std::nullopt : std::optional(found->second.string());
    }
    // Only notes the name: `files` keeps its entry and nothing on disk changes, so a file that
    // disappears during a test was moved by the command itself.
    void RemoveReceivedFile(const RowKey& row) override { removed.push_back(row.name); }
    static std::uintptr_t Row(const char* uuid) {
        return RowIDOfKey({.kind = RowKind::kReceivedFile, .name = uuid});
    }
    std::map<std::string, fs::path> files;
    std::vector<std::string> removed;
};

class SelectionCommandsTest : public test::QueueTest {
  protected:
    void SetUp() override {
        QueueTest::SetUp();
        services_.Install(windows);
        services_.Install(sharing);
        InstallServices(services_);
    }
    // The pointers are held while further elements are added, so Add must return references that
    // later additions leave valid.
    std::vector<DownloadQueueElement*> AddFive() {
        std::vector<DownloadQueueElement*> elements;
        for (int i = 1; i <= 5; ++i) {
            elements.push_back(&Add("http://a.example/" + std::to_string(i)));
        }
        return elements;
    }
    // Keeps the order given, which lets a test select rows in another order than the queue's.
    void Select(const std::vector<DownloadQueueElement*>& elements) {
        windows->selected.clear();
        for (const DownloadQueueElement* element : elements) {
            windows->selected.push_back(RowOf(*element));
        }
    }
    // Imitates the end of a download without running one: the element leaves the queue order
    // first, then gets its final status.
    static void Finish(DownloadQueueElement& element) {
        RemoveFromQueueOrder(element);
        element.status = ElementStatus::kFinished;
    }

    ServiceSet services_ = NullServices();
    std::shared_ptr<SelectingWindows> windows = std::make_shared<SelectingWindows>();
    std::shared_ptr<TwoReceivedFiles> sharing = std::make_shared<TwoReceivedFiles>();
};

TEST_F(SelectionCommandsTest, ClearingFinishedAndCancelledItems) {
    auto elements = AddFive();
    Finish(*elements[0]);
    AddItemToHistory(*elements[0]);
    Finish(*elements[1]);
    RemoveFromQueueOrder(*elements[2]);
    elements[2]->status = ElementStatus::kCancelled;
    // Taken now because the elements may be destroyed by the clearing below, which would leave
    // these pointers dangling.
    const std::uint32_t kept = elements[0]->uid, gone = elements[1]->uid,
                        cancelled = elements[2]->uid;

    gSettings.confirmRemovals = false;
    ClearInactiveItems(true);
    EXPECT_TRUE(windows->asked.empty());
    EXPECT_NE(FindElement(kept), nullptr);  // History keeps it
    // The element is in no container any more, so its history entry is all that the test has left
    // to keep it alive.
    EXPECT_EQ(FindElement(kept)->containerCount, 0);
    EXPECT_EQ(FindElement(gone), nullptr);

    gSettings.confirmRemovals = true;
    windows->answer.confirmed = false;
    ClearCancelledItems(true);
    EXPECT_EQ(windows->asked, std::vector<std::string>{"confirmCancelled"});
    EXPECT_NE(FindElement(cancelled), nullptr);
    ClearCancelledItems(false);  // as quit calls it: no dialog
    EXPECT_EQ(windows->asked.size(), 1u);
    EXPECT_EQ(FindElement(cancelled), nullptr);
}

TEST_F(SelectionCommandsTest, QueueingAFinishedDownloadPutsItLastWithFreshMirrors) {
    auto elements = AddFive();
    Finish(*elements[1]);
    elements[1]->progress = 100;
    elements[1]->mirrors[0].attributes["norestarts"] = Value::Boolean(true);
    elements[1]->mirrors[0].attributes["fatalError"] = Value::Int64(1);
    Select({elements[1], elements[2]});  // the queued one is passed over
    QueueSelectedItems();
    EXPECT_EQ(elements[1]->status, ElementStatus::kQueued);
    // With one of five finished, four stay queued, so the requeued element goes to position 5 and
    // not back to its old 2.
    EXPECT_EQ(elements[1]->queuePosition, 5);
    EXPECT_EQ(gQueueOrder.back(), elements[1]->uid);
    EXPECT_EQ(gQueuedCount, 5);
    EXPECT_EQ(elements[1]->progress, 0);
    EXPECT_TRUE(elements[1]->mirrors[0].attributes.empty());
}

TEST_F(SelectionCommandsTest, HoldingKeepsTheRestInOrder) {
    auto elements = AddFive();
    // Selected against queue order, to show that the order of the selection does not disturb the
    // elements that stay.
    Select({elements[2], elements[0]});
    HoldSelectedItems();
    EXPECT_EQ(elements[0]->status, ElementStatus::kHeld);
    EXPECT_EQ(elements[2]->status, ElementStatus::kHeld);
    ASSERT_EQ(gQueueOrder.size(), 3u);
    // Positions count from 1 and the vector from 0, hence the minus one. The three left take
    // positions 1, 2 and 3 in their old order.
    for (int i : {1, 3, 4}) {
        EXPECT_EQ(gQueueOrder[static_cast<std::size_t>(elements[i]->queuePosition - 1)],
                  elements[i]->uid);
    }
    EXPECT_EQ(elements[1]->queuePosition, 1);
    EXPECT_EQ(elements[4]->queuePosition, 3);

    // Holding only finished downloads renumbers nothing.
    Finish(*elements[3]);
    const std::int32_t before = elements[4]->queuePosition;
    Select({elements[3]});
    HoldSelectedItems();
    EXPECT_EQ(elements[3]->status, ElementStatus::kHeld);
    EXPECT_EQ(elements[4]->queuePosition, before);
    // The comparison yields the difference of the two positions: 1 for the first element minus
    // `before` for the other.
    EXPECT_EQ(CompareQueuePosition(*elements[1], *elements[4]), 1 - before);
}

TEST_F(SelectionCommandsTest, RemovingSelectedDownloadsSkipsActiveOnesAndAsksOnce) {
    auto elements = AddFive();
    gShownContainers = {kMyDownloadsContainer};
    RemoveFromQueueOrder(*elements[0]);
    elements[0]->status = ElementStatus::kDownloading;
    Select({elements[0]});
    RemoveSelectedItems(false);
    EXPECT_TRUE(windows->asked.empty());  // nothing removable: no dialog
    // A mixed selection still brings up one dialog, and only the queued element goes.
    Select({elements[0], elements[1]});
    const std::uint32_t second = elements[1]->uid;
    RemoveSelectedItems(false);
    EXPECT_EQ(windows->asked, std::vector<std::string>{"confirm"});
    EXPECT_EQ(FindElement(second), nullptr);
    EXPECT_NE(FindElement(elements[0]->uid), nullptr);
}

TEST_F(SelectionCommandsTest, RemovingReceivedFilesTrashesTheFileOrItsFolder) {
    const fs::path home = std::getenv("HOME");
    const fs::path complete = home / "Incoming/a.txt";
    const fs::path partial = home / "Incoming/b folder/b.bin";
    // Creating "Incoming/b folder" also creates "Incoming", which the complete file needs.
    fs::create_directories(partial.parent_path());
    // The temporary stream closes at the end of the statement, so the byte is on disk before the
    // command runs.
    std::ofstream(complete) << "a";
    std::ofstream(partial) << "b";
    sharing->files = {{"1", complete}, {"2", partial}};
    gShownContainers = {kReceivedFilesContainer};
    windows->selected = {TwoReceivedFiles::Row("1"), TwoReceivedFiles::Row("2")};
    windows->answer = {true, true};
    RemoveSelectedItems(true);
    EXPECT_EQ(sharing->removed, (std::vector<std::string>{"1", "2"}));
    EXPECT_FALSE(fs::exists(complete));
    // For the partial file the whole folder moves, so its data arrives in the trash still inside
    // "b folder"; the complete file moves alone.
    EXPECT_FALSE(fs::exists(partial.parent_path()));
    const fs::path trash = StandardFolder(StandardFolderKind::Trash) / "files";
    EXPECT_TRUE(fs::exists(trash / "a.txt"));
    EXPECT_TRUE(fs::exists(trash / "b folder/b.bin"));
}

}  // namespace
}  // namespace zl
