/*
 * Paints the custom cells of the main list and words the status of a row. QueueListDrawCell is the
 * way in: it clips to the cell, finds the column's entry and calls the painter stored there, so
 * the Paint functions share one signature. Each painter fills the background before it draws
 * anything else. ShowsProgressBar decides between bar and text both when painting and when
 * measuring for a cut text, which keeps the two in step. The draw state is passed along and only
 * read.
 */
#include "mainwindow/main_list_drawing.h"

#include <QFontMetricsF>

#include "mainwindow/main_list_columns.h"
#include "mainwindow/main_list_texts.h"
#include "platform/gui/localized_strings.h"
#include "queue/column_layout.h"
#include "queue/download_element.h"
#include "sharing/received_files.h"

namespace zl {
namespace {

constexpr qreal kTextInset = 5;
constexpr qreal kBarHeight = 14;
constexpr std::int64_t kLargestPlainTrack = 1000000000;

// Both zero, as for a row kind without a transfer, reads as an unknown size in DrawBar.
struct Progress {
    std::int64_t size = 0;
    std::int64_t done = 0;
};

Progress ProgressOf(const MainListRow& row) {
    switch (row.kind) {
        case RowKind::kElement:
            return {row.element->fileSize, row.element->progress};
        case RowKind::kUpload:
            return {row.upload->fileSize, row.upload->bytesTransferred};
        case RowKind::kReceivedFile:
            return {row.receivedFile->FileSize(), row.receivedFile->BytesTransferred()};
        default:
            return {};
    }
}

std::string WithPercent(const std::string& text, double percent) {
    return FormatString("%@ (%.2f%%)", {text, percent});
}

std::string Localized(const char* key) {
    return LocalizedString(key);
}

// A status without a case here leaves the text empty; a download in progress is normally shown by
// the bar instead.
std::string ElementStatusText(const DownloadQueueElement& e) {
    std::string text;
    switch (e.status) {
        case ElementStatus::kHeld:
            text = Localized("On Hold");
            break;
        case ElementStatus::kStarting:
            text = Localized("Starting");
            break;
        case ElementStatus::kQueued:
            text = QueuedOrdinalText(e.queuePosition);
            break;
        case ElementStatus::kFailed:
            text = Localized("Failed");
            break;
        case ElementStatus::kCancelled:
            text = Localized("Cancelled");
            break;
        case ElementStatus::kFinished:
            text = Localized("Finished");
            break;
        default:
            break;
    }
    // The size test keeps the division from a zero size. With 250 of 1000 bytes a held download
    // reads "On Hold (25.00%)"; with none of them it still gets "(0.00%)", unlike an upload.
    if (e.fileSize > 0 && e.status != ElementStatus::kFinished) {
        const float fraction = static_cast<float>(e.progress) / static_cast<float>(e.fileSize);
        return WithPercent(text, static_cast<double>(fraction * 100.0f));
    }
    return text;
}

std::string UploadStatusText(const SharingRows::UploadRow& u) {
    std::string text;
    switch (u.state) {
        case UploadState::kAbortedByPeer:
            text = Localized("Cancelled by Server");
            break;
        case UploadState::kFailed:
            text = u.failureReason.empty()
                       ? Localized("Failed")
                       : gui::FormatString(Localized("Failed (%@)"), {u.failureReason});
            break;
        case UploadState::kRefused:
            text = Localized("Failed (authorisation)");
            break;
        case UploadState::kQueued:
            // This one value is shown as idle and so never reaches the addition below. Other
            // positions count from zero here: 0 is passed on as ordinal 1, whereas a download's
            // position is passed on unchanged.
            text = u.queuePosition == 0x7FFFFFFF
                       ? Localized("Idle")
                       : QueuedOrdinalText(static_cast<std::int32_t>(u.queuePosition + 1));
            break;
        case UploadState::kCancelled:
            text = Localized("Cancelled");
            break;
        case UploadState::kFinished:
            text = Localized("Finished");
            break;
        default:
            break;
    }
    // The percentage appears once a byte has gone out: 512 of 2048 bytes give 25.00%.
    if (u.state != UploadState::kFinished && u.bytesTransferred > 0) {
        return WithPercent(text, static_cast<double>(u.bytesTransferred) * 100.0 /
                                     static_cast<double>(u.fileSize));
    }
    return text;
}

std::string ReceivedFileStatusText(const ZLReceivedFile& f) {
    std::string text;
    // Other states leave the text empty; a file being received has the bar instead.
    if (f.Status() == ReceivedFileStatus::kComplete) {
        text = Localized("Finished");
    } else if (f.Status() == ReceivedFileStatus::kPartial) {
        text = Localized("Incomplete");
    }
    if (f.Status() != ReceivedFileStatus::kComplete && f.BytesTransferred() > 0) {
        return WithPercent(text, static_cast<double>(f.BytesTransferred()) * 100.0 /
                                     static_cast<double>(f.FileSize()));
    }
    return text;
}

// A row under a drag looks the same as a selected one. Background and text colour both ask here,
// so they change together.
bool IsHighlighted(std::uint32_t itemState) {
    return itemState & (gui::kItemStateSelected | gui::kItemStateDragTarget);
}

void FillBackground(gui::Painter& painter, const QRectF& part, std::uint32_t itemState,
                    const MainListDrawState& state) {
    painter.Save();
    const QColor row = painter.BackgroundColor();
    // Highlight comes first, then the painter's own background colour if it has a valid one, and
    // the state's background last.
    painter.FillRect(part, IsHighlighted(itemState) ? gui::ThemeHighlightColor(state.windowActive)
                           : row.isValid()          ? row
                                                    : state.background);
    painter.Restore();
}

gui::TextStyle StatusTextStyle(std::uint32_t itemState, const MainListDrawState& state) {
    gui::TextStyle style;
    style.font = state.fontSize == 1 ? gui::ThemeFont::kViews : gui::ThemeFont::kSmallSystem;
    style.horizontal = gui::HAlign::kLeft;
    style.vertical = gui::VAlign::kCenter;
    // Cutting in the middle keeps the percentage at the end of the text in view.
    style.truncateMiddle = true;
    // White text needs the active window's highlight behind it; in an inactive window a selected
    // row keeps black text.
    style.color = IsHighlighted(itemState) && state.windowActive ? Qt::white : Qt::black;
    return style;
}

void DrawBar(gui::Painter& painter, const MainListRow& row, const QRectF& cell,
             gui::TextStyle style, const MainListDrawState& state) {
    const Progress progress = ProgressOf(row);
    // The bar is at most 14 high and centred: a cell 20 high leaves 3 above it, and a cell 10 high
    // is filled from top to bottom.
    const qreal height = std::min(cell.height(), kBarHeight);
    QRectF bar(cell.left() + kTextInset, cell.top() + (cell.height() - height) / 2,
               cell.width() - kTextInset, height);
    // Without a size there is no percentage to work out, so the moving bar takes the whole width
    // and no text is drawn.
    if (progress.size <= 0) {
        painter.DrawProgressBar(bar, {0, 0, 0, true, state.progressPhase});
        return;
    }
    const float fraction = static_cast<float>(progress.done) / static_cast<float>(progress.size);
    const std::string text = FormatString("%.2f%%", {static_cast<double>(fraction * 100.0f)});
    // The text is measured before the bar is drawn, because its width decides how much room the
    // bar gives up.
    const qreal textWidth = painter.TextDimensions(text, style).width();
    gui::ProgressTrack track{0, progress.size, progress.done, false, state.progressPhase};
    // Large sizes are shifted by the same 20 bits on both sides, which keeps their ratio:
    // 1500000000 of 3000000000 becomes 1430 of 2861. The percentage was taken from the full
    // values.
    if (progress.size > kLargestPlainTrack) {
        track.maximum >>= 20;
        track.value >>= 20;
    }
    // In a cell 100 wide with text 30 wide, the bar starts at 5 and shrinks from 95 to 60. It ends
    // at 65, and the text runs from 70 to the cell's right edge.
    bar.setWidth(bar.width() - (textWidth + kTextInset));
    painter.DrawProgressBar(bar, track);
    const qreal textLeft = bar.right() + kTextInset;
    style.horizontal = gui::HAlign::kLeft;
    painter.DrawTextBox(
        text, QRectF(textLeft, cell.top() - 1, cell.right() - textLeft, cell.height()), style);
}

void PlotButton(gui::Painter& painter, const QRectF& rect, CellButton button,
                gui::IconTransform transform) {
    // An empty slot draws nothing, so the background painted before it shows through.
    if (button != CellButton::kNone) {
        painter.PlotIcon(rect, ButtonIcon(button), transform);
    }
}

}  // namespace

void PaintStatusCell(gui::Painter& painter, const MainListRow& row, std::uint32_t itemState,
                     const QRectF& cell, const MainListDrawState& state) {
    FillBackground(painter, cell, itemState, state);
    painter.Save();
    gui::TextStyle style = StatusTextStyle(itemState, state);
    if (ShowsProgressBar(row)) {
        DrawBar(painter, row, cell, style, state);
    } else {
        style.horizontal = gui::HAlign::kCenter;
        // The inset on both sides is the same room IsStatusTextCut reckons with; change them
        // together.
        painter.DrawTextBox(StatusText(row), cell.adjusted(kTextInset, 0, -kTextInset, 0), style);
    }
    painter.Restore();
}

void PaintCellButtons(gui::Painter& painter, const MainListRow& row, std::uint32_t itemState,
                      const QRectF& cell, const MainListDrawState& state) {
    const QRectF box = CellButtonsBox(cell);
    FillBackground(painter, cell, itemState, state);
    const ButtonSlots buttons = CellButtonsOf(row, state.currentContainer);
    // The slot number ties three things together: which button it is, where it is drawn and
    // whether it is pressed. The press is asked for by row as well, so the same slot in another
    // row stays plain.
    for (int slot = 0; slot < kButtonSlots; ++slot) {
        const bool pressed = state.tracking.IsPressed(row.item, slot);
        PlotButton(painter, ButtonSlotRect(box, slot), buttons[slot],
                   pressed ? gui::IconTransform::kSelected : gui::IconTransform::kNone);
    }
}

void PaintIconButton(gui::Painter& painter, const MainListRow& row, std::uint32_t itemState,
                     const QRectF& cell, const MainListDrawState& state) {
    // Only a remote item can be fetched from here.
    if (row.kind != RowKind::kElement) {
        return;
    }
    const QRectF box = IconButtonBox(cell);
    FillBackground(painter, cell, itemState, state);
    // The fetch icon is drawn for every download and stays greyed unless the row can be fetched
    // now. A press is looked up under kIconButtonSlot, although the icon sits in slot 0 of its own
    // box.
    gui::IconTransform transform = gui::IconTransform::kDisabled;
    if (IconButtonOf(row) == CellButton::kFetch) {
        transform = state.tracking.IsPressed(row.item, kIconButtonSlot)
                        ? gui::IconTransform::kSelected
                        : gui::IconTransform::kNone;
    }
    PlotButton(painter, ButtonSlotRect(box, 0), CellButton::kFetch, transform);
}

// The row's kind tells which of its records is read, so that record must be set. Kinds without a
// transfer give an empty text.
std::string StatusText(const MainListRow& row) {
    switch (row.kind) {
        case RowKind::kElement:
            return ElementStatusText(*row.element);
        case RowKind::kUpload:
            return UploadStatusText(*row.upload);
        case RowKind::kReceivedFile:
            return ReceivedFileStatusText(*row.receivedFile);
        default:
            return {};
    }
}

bool IsStatusTextCut(const MainListRow& row, int cellWidth, std::int32_t fontSize) {
    if (ShowsProgressBar(row)) {
        return false;  // the bar gives way to its percentage
    }
    MainListDrawState state;
    state.fontSize = fontSize;
    // No item state is needed, since highlighting changes the colour and not the font that is
    // measured.
    const gui::TextStyle style = StatusTextStyle(0, state);
    // A cell 100 wide leaves 90 for the text; text of exactly 90 still fits.
    const qreal room = cellWidth - 2 * kTextInset;
    return QFontMetricsF(gui::ThemeFontOf(style.font))
               .horizontalAdvance(QString::fromStdString(StatusText(row))) > room;
}

bool ShowsProgressBar(const MainListRow& row) {
    switch (row.kind) {
        case RowKind::kElement:
            return row.element->status == ElementStatus::kDownloading;
        case RowKind::kUpload:
            return row.upload->state == UploadState::kUploading;
        case RowKind::kReceivedFile:
            return row.receivedFile->Status() == ReceivedFileStatus::kReceiving;
        default:
            return false;
    }
}

void QueueListDrawCell(gui::Painter& painter, const MainListRow& row, gui::PropertyID property,
                       std::uint32_t itemState, const QRect& cellRect,
                       const MainListDrawState& state) {
    // An empty row is left untouched, without even a background.
    if (row.item == gui::kNoItem) {
        return;
    }
    const QRectF cell(cellRect);
    painter.Save();
    // The clip is set after Save, so the Restore at the end lifts it again for the next cell.
    painter.ClipToRect(cell);
    const ColumnSpec* column = FindColumnSpec(property);
    const bool drawn = row.kind == RowKind::kElement || row.kind == RowKind::kUpload ||
                       row.kind == RowKind::kReceivedFile;
    // A property without a column entry, or a column without a painter, draws nothing here.
    if (column && column->paint) {
        if (drawn) {
            column->paint(painter, row, itemState, cell, state);
        } else {
            FillBackground(painter, cell, itemState, state);
        }
    }
    painter.Restore();
}

}  // namespace zl
