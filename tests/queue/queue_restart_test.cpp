// The queue, its folders and its history across a quit and a new start of the application.
#include <gtest/gtest.h>

#include "core/application.h"
#include "core/preference_services.h"
#include "tests/support/null_services.h"
#include "core/services.h"
#include "queue/add_urls.h"
#include "queue/folders.h"
#include "queue/history.h"
#include "queue/queue_model_services.h"
#include "tests/core/fast_application.h"

namespace zl {
namespace {

// A copy of the fields that must come back after a restart. The defaulted operator== compares them
// all, and urls holds the mirrors as one text, so a lost mirror shows up as a difference.
struct Saved {
    std::uint32_t uid;
    std::string name;
    ElementStatus status;
    std::int32_t queuePosition;
    std::int32_t historyPosition;
    std::string urls;
    bool operator==(const Saved&) const = default;
};

// Copies the values out under the table's lock, so the result stays usable after the tables have
// been reset and the elements are gone.
std::vector<Saved> SnapshotQueue() {
    std::vector<Saved> saved;
    const auto elements = gDownloadElements.Lock();
    for (const auto& [uid, element] : *elements) {
        saved.push_back({uid, element->name, element->status, element->queuePosition,
                         element->historyPosition, CopyItemURLs(*element)});
    }
    return saved;
}

TEST(QueueRestart, QueueFoldersAndHistorySurviveQuitAndStart) {
    test::UseFastApplicationTimings();
    ServiceSet services = NullServices();
    services.Install(std::make_shared<PreferenceCoreServices>());
    services.Install(std::make_shared<QueueModelServices>());
    InstallServices(services);

    ApplicationStartup("/usr/bin/zephlow3");
    AddURLOptions options;
    options.show = false;
    const std::uint32_t first =
        AddURLsToQueue(*CreateMirrorListFromText(
                           "http://a.example/one.zip\rftp://b.example/one.zip", std::nullopt),
                       options);
    const std::uint32_t second = AddURLsToQueue(
        *CreateMirrorListFromText("http://a.example/two.iso", std::nullopt), options);
    DownloadQueueElement& done = *FindElement(second);
    done.status = ElementStatus::kFinished;
    // Taken out of the order by hand, so the saved order holds just the first UID while the
    // element itself stays in the table.
    RemoveFromQueueOrder(done);
    AddItemToHistory(done);
    CreateFolder(kFirstUserFolder, "Disc images");
    AddItemToFolder(done, kFirstUserFolder);
    const std::vector<Saved> before = SnapshotQueue();
    ApplicationQuit();

    // Without emptying the tables first, the second start would find the old data still in memory
    // and the comparisons would prove nothing about what was stored.
    ResetQueueTables();
    ResetFolderTables();
    gHistoryDays.clear();
    ApplicationStartup("/usr/bin/zephlow3");
    EXPECT_EQ(SnapshotQueue(), before);
    EXPECT_EQ(gQueueOrder, std::vector<std::uint32_t>{first});
    EXPECT_EQ(FindFolder(kFirstUserFolder)->name, "Disc images");
    EXPECT_EQ(FindFolder(kFirstUserFolder)->items->count(second), 1u);
    EXPECT_EQ(HistoryEntryCount(), 1u);
    ApplicationQuit();
    // Puts the null services back, since the installed set is global and would otherwise stay for
    // the next test.
    InstallServices(NullServices());
}

}  // namespace
}  // namespace zl
