#include "queue/shared_queue_view.h"

#include <mutex>

#include "core/lock_order.h"
#include "platform/runtime/run_loop.h"
#include "queue/download_element.h"
#include "queue/folders.h"

namespace zl {
namespace {

Guarded<std::shared_ptr<const SharedQueueView>> gPublishedView(
    kQueueViewRank, std::make_shared<const SharedQueueView>());
// The main loop's publication still to come.
std::mutex gPendingMutex;
std::shared_ptr<RunLoopTimer> gPendingPublication;  // under gPendingMutex

SharedQueueItem ViewOf(const DownloadQueueElement& element) {
    SharedQueueItem item;
    item.uid = element.uid;
    item.name = element.name;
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

}  // namespace

void PublishQueueView() {
    std::shared_ptr<const SharedQueueView> view = MakeView();
    gPublishedView.With(
        [&](std::shared_ptr<const SharedQueueView>& published) { published.swap(view); });
    // The old view ends here, outside the lock, unless a connection still reads it.
}

void PublishQueueViewSoon() {
    const std::lock_guard lock(gPendingMutex);
    if (gPendingPublication) {
        return;
    }
    gPendingPublication =
        RunLoop::Main().AddTimer(Duration::zero(), Duration::zero(), [](RunLoopTimer&) {
            std::shared_ptr<RunLoopTimer> fired;
            {
                const std::lock_guard held(gPendingMutex);
                fired.swap(gPendingPublication);
            }
            PublishQueueView();
        });
}

std::shared_ptr<const SharedQueueView> CurrentQueueView() {
    if (IsMainThread()) {
        PublishQueueView();
    }
    return gPublishedView.With(
        [](const std::shared_ptr<const SharedQueueView>& view) { return view; });
}

}  // namespace zl
