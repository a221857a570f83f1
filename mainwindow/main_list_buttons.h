#pragma once

// The small buttons inside the main list's cells: three in the cell-buttons column of download,
// upload and received-file rows, one in the icon-button column of a peer's downloads. Which
// button a row shows, where it sits, whether a click lands on it, and what it does once the
// mouse comes up inside it.

#include <QRect>
#include <QRectF>
#include <array>
#include <cstdint>
#include <functional>

#include "mainwindow/main_list_rows.h"
#include "platform/gui/list_control.h"

namespace zl {

enum class CellButton { kNone, kReveal, kResume, kSend, kStop, kRemove, kFetch };

inline constexpr int kButtonSlots = 3;
// The pressed flags: one per slot of the cell-buttons column, the last for the icon button.
inline constexpr int kIconButtonSlot = 3;
using ButtonSlots = std::array<CellButton, kButtonSlots>;

// The buttons the row shows in the cell-buttons column while `container` is shown.
ButtonSlots CellButtonsOf(const MainListRow& row, std::uint32_t container);
// The fetch button of a peer's download, kNone for any other row.
CellButton IconButtonOf(const MainListRow& row);
// A shown button that does nothing: remove while an Edit Download dialog is open for the
// element, and any remove under My Filters.
bool IsInertButton(const MainListRow& row, CellButton button, std::uint32_t container);
// The icon each button shows (creator 'Zeph').
FourCharCode ButtonIcon(CellButton button);

// The 52-px group of the cell-buttons column, centred on a narrower cell and at most 16 px high.
QRectF CellButtonsBox(const QRectF& cell);
// The 20-px box of the icon-button column.
QRectF IconButtonBox(const QRectF& cell);
// The 16-px rectangle of slot 0, 1 or 2 in a group.
QRectF ButtonSlotRect(const QRectF& box, int slot);

// The slot of the shown button under the point or touched by the mouse rectangle, -1 when none.
int ButtonSlotAt(const ButtonSlots& buttons, const QRectF& box, const QRectF& mouse);

// The pressed look of the buttons while one is tracked; read by the drawing.
struct ButtonTracking {
    gui::ItemID row = gui::kNoItem;
    std::array<bool, kButtonSlots + 1> pressed{};
    bool IsPressed(gui::ItemID item, int slot) const { return row == item && pressed[slot]; }
};

// What a button does on release inside, for the row as it was pressed; the row is found again
// by its record's identity first, and nothing happens when it has gone.
struct ButtonEnvironment {
    std::function<std::uint32_t()> currentContainer;
    std::function<void(gui::ItemID)> selectOnly;
    std::function<void(FourCharCode)> postCommand;
};
// The row is looked up again: it may have gone while the button was held.
void PerformButtonAction(gui::ItemID item, CellButton button, const ButtonEnvironment& env);

// The hit test and the tracking of the list control for these buttons.
bool HitTestCellButton(gui::ItemID item, gui::PropertyID property, const QRect& cell,
                       const QRect& mouse, std::uint32_t container);
gui::TrackResult TrackCellButton(gui::ItemID item, gui::PropertyID property, const QRect& cell,
                                 QPoint start, ButtonTracking& tracking,
                                 const ButtonEnvironment& env, gui::CellTracking& out);

}  // namespace zl
