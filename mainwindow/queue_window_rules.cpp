/*
 * Works out the queue window's geometry and container choices from plain arguments and keeps no
 * state between calls. What must outlast a call belongs to the caller and is passed by reference:
 * the last pointer position in SplitterDragStep, the next identifier in TakeNewFolderUID. Dragging
 * and layout meet at the main list's left edge, which LayOutQueueWindow derives from the
 * splitter's and SplitterDragStep limits.
 */
#include "mainwindow/queue_window_rules.h"

#include <algorithm>

#include "core/containers.h"
#include "queue/folders.h"

namespace zl {
namespace {

constexpr int kMainListMinimumLeft = 20;
constexpr int kSplitterRightMargin = 300;
constexpr int kBottomBarHeight = 30;
constexpr int kButtonSize = 28;
constexpr int kSourceListInset = 3;

}  // namespace

// The fixed buttons end at x 96 (68 + 28), so this group stops at 122 instead of following the
// list over them. Both branches keep the same gaps of 34 and 86: 200 gives 200, 234, 286, while 50
// gives 122, 156, 208.
CoupledControlLefts CoupledLeftsForMainListLeft(int mainListLeft) {
    if (mainListLeft < 123) {
        return {122, 156, 208};
    }
    return {mainListLeft, mainListLeft + 34, mainListLeft + 86};
}

QueueWindowFrames LayOutQueueWindow(QSize content, int splitterLeft) {
    const int width = content.width();
    const int listHeight = std::max(0, content.height() - kBottomBarHeight);
    const int barTop = listHeight + 1;
    const int mainListLeft = splitterLeft + kSplitterToMainList;
    const auto button = [&](int left) { return QRect(left, barTop, kButtonSize, kButtonSize); };

    QueueWindowFrames frames;
    frames.sourceList =
        QRect(kSourceListInset, kSourceListInset, std::max(0, mainListLeft - 3 - kSourceListInset),
              listHeight - 2 * kSourceListInset);
    frames.mainList = QRect(mainListLeft, 0, std::max(0, width - mainListLeft), listHeight);
    frames.splitter = QRect(splitterLeft, barTop, kSplitterToMainList, kButtonSize);
    frames.newFolderButton = button(4);
    frames.connectButton = button(36);
    frames.bandwidthButton = button(68);
    const CoupledControlLefts coupled = CoupledLeftsForMainListLeft(mainListLeft);
    frames.addItemButton = button(coupled.addItem);
    frames.clearListButton = button(coupled.clearList);
    frames.itemCount = QRect(coupled.itemCount, barTop + 6,
                             std::max(0, width - 56 - coupled.itemCount), kButtonSize - 12);
    frames.downloadQueueStatus = QRect(width - 46, barTop + 6, 16, 16);
    frames.uploadQueueStatus = QRect(width - 24, barTop + 6, 16, 16);
    return frames;
}

int SplitterDragStep(int& previousPointerX, int pointerX, int mainListLeft, int windowWidth) {
    // In a window narrower than 300 this limit is negative, and the next test turns it into 0.
    int x = std::min(pointerX, windowWidth - kSplitterRightMargin);
    if (x < 1) {
        x = 0;
    }
    int delta = x - previousPointerX;
    previousPointerX = x;
    // With the list at 100, a step of -150 becomes -80 and the list stops at 20.
    if (mainListLeft + delta < kMainListMinimumLeft) {
        delta = kMainListMinimumLeft - mainListLeft;
    }
    return delta;
}

QSize MinimumQueueWindowSize(int splitterLeft) {
    // Both branches meet at 450 for a splitter at 100, so the minimum grows without a jump.
    return QSize(splitterLeft <= 99 ? 450 : splitterLeft + 350, 180);
}

std::uint32_t ContainerShownAtStart(std::uint32_t current,
                                    const std::function<bool(std::uint32_t)>& hasFolderRecord) {
    // Tested before the lookup, so a host gives way even if it has a folder record.
    if (current >= 0x400 && current <= 0x1000) {
        current = kMyDownloadsContainer;
    }
    return hasFolderRecord(current) ? current : kMyDownloadsContainer;
}

std::uint32_t TakeNewFolderUID(std::uint32_t& nextFolderUID) {
    // The search counts from the identifier before the first one it tries.
    std::uint32_t last = nextFolderUID - 1;
    const std::uint32_t uid = NextFreeFolderUID(last);
    // Set from last, not from uid: a failed search returns 0, and uid + 1 would restart the
    // counter at 1.
    nextFolderUID = last + 1;
    return uid;
}

ClearAction ClearActionFor(const std::set<std::uint32_t>& shown) {
    if (shown.count(kHistoryContainer)) {
        return ClearAction::kHistory;
    }
    if (shown.count(kMyServersContainer)) {
        return ClearAction::kFavourites;
    }
    if (shown.count(kMyUploadsContainer)) {
        return ClearAction::kUploads;
    }
    if (shown.count(kReceivedFilesContainer)) {
        return ClearAction::kReceivedFiles;
    }
    return ClearAction::kItems;
}

std::string_view ClearConfirmationWindow(const std::set<std::uint32_t>& shown) {
    // Received files keep the Trash option, although ClearActionFor gives them an action of their
    // own.
    const bool noTrash = shown.count(kMyServersContainer) || shown.count(kHistoryContainer) ||
                         shown.count(kMyUploadsContainer);
    return noTrash ? "confirmAllNoTrash" : "confirmAll";
}

}  // namespace zl
