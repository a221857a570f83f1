#pragma once

// The custom cells of the main list: the status column (a status text, or a progress bar with
// its percentage, indeterminate while the size is unknown) and the in-cell buttons.

#include <QColor>
#include <QRect>
#include <cstdint>
#include <string>

#include "mainwindow/main_list_buttons.h"
#include "mainwindow/main_list_rows.h"
#include "platform/gui/painter.h"

namespace zl {

// What a drawing reads besides the row; nothing here is written by it.
struct MainListDrawState {
    ButtonTracking tracking;
    std::uint8_t progressPhase = 0;
    std::uint32_t currentContainer = 0;
    std::int32_t fontSize = 2;  // 1: the views font, else the small system font
    bool windowActive = true;
    QColor background = Qt::white;
};

// The status text of a row that shows no bar, its percentage appended where the row has one.
std::string StatusText(const MainListRow& row);
// Whether the row shows a bar (downloading, uploading, receiving).
bool ShowsProgressBar(const MainListRow& row);
// Whether the status text is too long for a status cell that wide, so it is drawn cut.
bool IsStatusTextCut(const MainListRow& row, int cellWidth, std::int32_t fontSize);

// The custom cells of the column table, for download, upload and received-file rows.
void PaintStatusCell(gui::Painter& painter, const MainListRow& row, std::uint32_t itemState,
                     const QRectF& cell, const MainListDrawState& state);
void PaintCellButtons(gui::Painter& painter, const MainListRow& row, std::uint32_t itemState,
                      const QRectF& cell, const MainListDrawState& state);
// Nothing for a row that is no download.
void PaintIconButton(gui::Painter& painter, const MainListRow& row, std::uint32_t itemState,
                     const QRectF& cell, const MainListDrawState& state);

// Paints the cell by its column's painter; rows of other kinds get only the background there.
void QueueListDrawCell(gui::Painter& painter, const MainListRow& row, gui::PropertyID property,
                       std::uint32_t itemState, const QRect& cell, const MainListDrawState& state);

}  // namespace zl
