#include "queue/shared_queue_view.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/lock_order.h"
#include "core/main_list_changes.h"
#include "platform/runtime/run_loop.h"
#include "queue/download_element.h"
#include "queue/folders.h"

namespace zl {
namespace {

// How long a connection waits for the main loop before it takes the view last made: the main
// loop answers within a round, even under a modal question, so only a main thread stuck far
// beyond anything a user would bear gets there.
constexpr std::chrono::seconds kMainLoopAnswerTime{2};

Guarded<std::shared_ptr<const SharedQueueView>> gPublishedView(
    kQueueViewRank, std::make_shared<const SharedQueueView>());
// Counts the changes peers could see; the main thread alone moves both.
std::atomic<std::uint64_t> gChanges{1};
std::atomic<std::uint64_t> gPublishedChanges{0};

// What connections asked of the main loop and it has not done yet. Each ask takes a ticket;
// the main loop's round answers every ticket taken before it began.
struct MainLoopAsks {
    std::shared_ptr<RunLoopTimer> round;
    std::vector<std::uint32_t> findAgain;
    std::uint64_t ticketsTaken = 0;
    std::uint64_t ticketsAnswered = 0;
    bool answering = true;
};
std::mutex gAsksMutex;
std::condition_variable gAsksAnswered;
MainLoopAsks gAsks;  // under gAsksMutex

SharedQueueItem ViewOf(const DownloadQueueElement& element) {
    SharedQueueItem item;
    item.uid = element.uid;
    item.name = ShownName(element);  // as a peer will save it
    item.urls = CopyItemURLsWithoutCredentials(element);
    if (!element.mirrors.empty()) {
        if (const std::string* referer = element.mirrors.front().Referer()) {
            item.referer = *referer;
        }
    }
    item.downloadCount = element.downloadCount;
    item.fileSize = element.fileSize;
    item.flags = static_cast<std::uint32_t>(element.flags.ToBits());
    item.completeURL = element.completeURL;
    if (element.lostFile) {
        item.lostPath = element.lostFile->Path();
    }
    item.proof = ProofOf(element);
    item.startDate = element.startDate;
    item.endDate = element.endDate;
    return item;
}

std::shared_ptr<const SharedQueueView> MakeView() {
    auto view = std::make_shared<SharedQueueView>();
    // Elements before folders, as everywhere.
    const auto elements = gDownloadElements.Lock();
    for (const auto& [uid, element] : *elements) {
        view->items.emplace(uid, ViewOf(*element));
    }
    const auto folders = gFolders.Lock();
    view->folders.reserve(folders->size());
    for (const auto& [uid, folder] : *folders) {
        SharedQueueFolder copy{uid, folder->name, folder->flags, {}};
        if (folder->items) {
            copy.itemUIDs.reserve(folder->items->size());
            for (const auto& entry : *folder->items) {
                copy.itemUIDs.push_back(entry.first);
            }
        }
        view->folders.push_back(std::move(copy));
    }
    return view;
}

std::shared_ptr<const SharedQueueView> PublishedView() {
    return gPublishedView.With(
        [](const std::shared_ptr<const SharedQueueView>& view) { return view; });
}

// Main thread.
void FindFilesAgainAndPublish(const std::vector<std::uint32_t>& uids) {
    std::vector<std::uintptr_t> moved;  // rows whose file was found elsewhere or lost
    for (const std::uint32_t uid : uids) {
        if (DownloadQueueElement* element = FindElement(uid)) {
            const auto before = element->completeURL;
            ResolveItemAlias(*element);
            if (element->completeURL != before) {
                moved.push_back(RowOf(*element));
            }
        }
    }
    if (!moved.empty()) {
        PostMainListChange(MainListChange::RowsChanged(std::move(moved)));
    }
    if (gPublishedChanges.load() != gChanges.load()) {
        PublishQueueView();
    }
}

// Main thread: one round for every ask waiting.
void AnswerAsks(RunLoopTimer&) {
    std::shared_ptr<RunLoopTimer> round;
    std::vector<std::uint32_t> findAgain;
    std::uint64_t tickets = 0;
    {
        const std::lock_guard lock(gAsksMutex);
        round.swap(gAsks.round);
        findAgain.swap(gAsks.findAgain);
        tickets = gAsks.ticketsTaken;
    }
    FindFilesAgainAndPublish(findAgain);
    {
        const std::lock_guard lock(gAsksMutex);
        gAsks.ticketsAnswered = std::max(gAsks.ticketsAnswered, tickets);
    }
    gAsksAnswered.notify_all();
}

// Another thread: asks the main loop for a round and waits for it, a bounded time.
void AskTheMainLoop(const std::vector<std::uint32_t>& findAgain) {
    std::unique_lock lock(gAsksMutex);
    if (!gAsks.answering) {
        return;
    }
    gAsks.findAgain.insert(gAsks.findAgain.end(), findAgain.begin(), findAgain.end());
    const std::uint64_t ticket = ++gAsks.ticketsTaken;
    if (!gAsks.round) {
        gAsks.round = RunLoop::Main().AddTimer(Duration::zero(), Duration::zero(), AnswerAsks);
    }
    gAsksAnswered.wait_for(lock, kMainLoopAnswerTime,
                           [&] { return gAsks.ticketsAnswered >= ticket || !gAsks.answering; });
}

}  // namespace

bool FileNeedsFindingAgain(const SharedQueueItem& item) {
    if (item.completeURL) {
        return !item.proof.Proves(*item.completeURL);
    }
    return item.lostPath && item.proof.Proves(*item.lostPath);
}

void MarkQueueViewChanged() {
    gChanges.fetch_add(1);
}

void PublishQueueView() {
    const std::uint64_t changes = gChanges.load();
    std::shared_ptr<const SharedQueueView> view = MakeView();
    gPublishedView.With(
        [&](std::shared_ptr<const SharedQueueView>& published) { published.swap(view); });
    gPublishedChanges.store(changes);
    // The old view ends here, outside the lock, unless a connection still reads it.
}

std::shared_ptr<const SharedQueueView> CurrentQueueView() {
    if (IsMainThread()) {
        PublishQueueView();
    } else if (gPublishedChanges.load() != gChanges.load()) {
        AskTheMainLoop({});
    }
    return PublishedView();
}

void StopAnsweringQueueViewAsks() {
    {
        const std::lock_guard lock(gAsksMutex);
        gAsks.answering = false;
    }
    gAsksAnswered.notify_all();
}

std::shared_ptr<const SharedQueueView> QueueViewFindingFilesAgain(std::vector<std::uint32_t> uids) {
    if (IsMainThread()) {
        FindFilesAgainAndPublish(uids);
    } else {
        AskTheMainLoop(uids);
    }
    return PublishedView();
}

}  // namespace zl
