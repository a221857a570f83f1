#pragma once

// The queue window's rules without widgets: where the controls stand around the splitter, how a
// drag of the splitter moves them, the window's minimum size, which container it opens on, the
// next user folder's identifier and what clearing the shown container does.

#include <QRect>
#include <QSize>
#include <cstdint>
#include <functional>
#include <set>
#include <string_view>

namespace zl {

// The splitter stands this far left of the main list.
inline constexpr int kSplitterToMainList = 10;
inline constexpr int kDefaultSplitterLeft = 190;
// At or left of this the source list counts as collapsed; a new folder reopens it to 180.
inline constexpr int kCollapsedSplitterLeft = 47;
inline constexpr int kReopenedSplitterLeft = 180;

// The left edges of the bottom-bar controls that follow the main list: the add button (34),
// the clear button (35) and the item count (28).
struct CoupledControlLefts {
    int addItem = 0;
    int clearList = 0;
    int itemCount = 0;
    bool operator==(const CoupledControlLefts&) const = default;
};
CoupledControlLefts CoupledLeftsForMainListLeft(int mainListLeft);

// Every control's frame in the window's content area for its size and the splitter's left edge.
struct QueueWindowFrames {
    QRect sourceList;
    QRect mainList;
    QRect splitter;
    QRect newFolderButton;      // 27
    QRect connectButton;        // 32
    QRect bandwidthButton;      // 33
    QRect addItemButton;        // 34
    QRect clearListButton;      // 35
    QRect itemCount;            // 28
    QRect downloadQueueStatus;  // 24
    QRect uploadQueueStatus;    // 100
};
QueueWindowFrames LayOutQueueWindow(QSize content, int splitterLeft);

// One step of a splitter drag: the pointer's new x (window coordinates) is kept within
// [0, windowWidth - 300]; the step is its distance from the previous pointer, which it
// replaces, cut so that the main list's left edge stays at 20 or more.
int SplitterDragStep(int& previousPointerX, int pointerX, int mainListLeft, int windowWidth);

// 450 wide while the splitter is at 99 or less, else its left edge + 350; 180 high.
QSize MinimumQueueWindowSize(int splitterLeft);

// The container the window opens on: a host (never connected at start) or one without a folder
// record gives My Downloads.
std::uint32_t ContainerShownAtStart(std::uint32_t current,
                                    const std::function<bool(std::uint32_t)>& hasFolderRecord);

// The identifier of a new user folder, searched from `nextFolderUID` upward with the wrap from
// 0x3FFFFE to 0x100000; `nextFolderUID` moves past it. 0 when every identifier is taken.
std::uint32_t TakeNewFolderUID(std::uint32_t& nextFolderUID);

// What clearing the shown container does, by the first of these that is shown.
enum class ClearAction { kHistory, kFavourites, kUploads, kReceivedFiles, kItems };
ClearAction ClearActionFor(const std::set<std::uint32_t>& shown);
// The confirmation asked first: without the Trash option for My Servers, History and My Uploads.
std::string_view ClearConfirmationWindow(const std::set<std::uint32_t>& shown);

}  // namespace zl
