/*
 * Holds the state of a scrolling list of equally high rows and turns clicks, keys, drags and new
 * row arrays into changes of it. The owner is asked before a selection or drop target is accepted
 * and is told of the outcome; the display is told what to redraw and runs the rename field.
 * Vertical positions from the mouse are relative to the view, and the scroll offset originY_ links
 * them to the content. The row array, the identifier map and the index map must change together,
 * which SetRows does before it settles the selection again.
 */
#include "mainwindow/source_list_model.h"

#include <algorithm>
#include <cmath>

namespace zl {
namespace {

constexpr double kIconLeft = 4;
constexpr double kIconSize = 16;
// Leaves a gap of 4 behind the icon, which ends at 4 + 16 = 20.
constexpr double kLabelLeft = 24;
constexpr double kPillHeight = 16;
constexpr double kPillRightMargin = 2;
constexpr double kScrollToRowMargin = 40;

int Trunc(double value) {
    return static_cast<int>(std::trunc(value));
}

}  // namespace

RowLayout ZLCustomListRowLayout(const ListRect& row, bool hasBadge, double badgeTextWidth) {
    RowLayout layout;
    layout.row = row;
    layout.hasBadge = hasBadge;
    // Serves the icon and the pill alike, which works because both are 16 high; if one size
    // changes, the pill needs a top of its own.
    const double middleTop = row.y + (row.height - kIconSize) / 2;
    layout.icon = {kIconLeft, middleTop, kIconSize, kIconSize};
    layout.label = {kLabelLeft, row.y, row.width - kLabelLeft, row.height};
    if (hasBadge) {
        // The pill stays 16 wide up to a text width of 8 and then grows with the text. Text 19.3
        // wide gives 20 - 8 = 12 extra, so 28; in a row 200 wide at x 0 the pill starts at 200 - 2
        // - 28 = 170, and the label, cut to 146, ends there too.
        const double extra = std::max(0.0, std::ceil(badgeTextWidth) - 8);
        const double pillWidth = kPillHeight + extra;
        const double right = row.x + row.width;
        layout.pill = {right - kPillRightMargin - pillWidth, middleTop, pillWidth, kPillHeight};
        layout.badgeText = layout.pill;
        layout.label.width -= pillWidth + kPillRightMargin;
    }
    return layout;
}

void ZLCustomListData::SetRows(const SharedRowArray& rows) {
    if (!rows || rows == rows_) {
        return;
    }
    // The array is copied so that later edits to the caller's array cannot put the maps out of
    // step; the row objects stay shared.
    auto copy = std::make_shared<const RowArray>(*rows);
    const RowSet kept = CreateSetFromArray(*copy);
    // Needs the old rows_, so it has to come before the new array is stored.
    const RowSet vanished = CreateSetMinusSet(CreateSetFromArray(*rows_), kept);
    const RowSet proposed = CreateSetMinusSet(selection_, vanished);
    if (renameRow_ && !kept.count(renameRow_)) {
        EndRename();
    }
    // A vanished row must not be offered as the target of the drop that goes on.
    if (dropRow_ && !kept.count(dropRow_)) {
        ClearDropRow();
    }
    // DragWithin asks nothing about the row remembered here, so a row that went and later came
    // back would be passed over.
    if (lastDragRow_ && !kept.count(lastDragRow_)) {
        lastDragRow_ = nullptr;
    }
    rows_ = std::move(copy);
    rowsByIdentifier_ = ZLCustomListCreateIdentifierMap(*rows_);
    // The keys are bare row pointers; rows_ keeps the rows alive for as long as the map refers to
    // them.
    indexes_.clear();
    for (std::size_t index = 0; index < rows_->size(); ++index) {
        indexes_.emplace((*rows_)[index].get(), static_cast<int>(index));
    }
    // Comes after the array and both maps are in place, so an owner that looks up rows from its
    // callbacks finds the new ones.
    SetSelection(proposed);
    if (renameRow_) {
        ScrollToRow(renameRow_);
        display_->MoveRenameField(renameRow_);
    }
    ClampAfterChange();
}

RowRef ZLCustomListData::GetRowByIdentifier(std::uint32_t identifier) const {
    const auto found = rowsByIdentifier_.find(identifier);
    return found == rowsByIdentifier_.end() ? nullptr : found->second;
}

int ZLCustomListData::IndexOf(const RowRef& row) const {
    const auto found = indexes_.find(row.get());
    return found == indexes_.end() ? -1 : found->second;
}

OSStatus ZLCustomListData::SetFont(std::int32_t value) {
    double height = 0;
    if (value == kSourceListViewsFont) {
        height = kViewsRowHeight;
    } else if (value == kSourceListSmallFont) {
        height = kSmallRowHeight;
    } else {
        return paramErr;
    }
    if (height != rowHeight_) {
        rowHeight_ = height;
        display_->NeedsDisplay();
        ClampAfterChange();
    }
    return noErr;
}

// Returns -1 when the owner refuses, with nothing changed, and 0 otherwise, even if the set is the
// same as before. RowsLeftSelection and RowsJoinedSelection run while selection_ still holds the
// old set; SelectionChanged runs once it holds the new one.
int ZLCustomListData::SetSelection(const RowSet& proposed) {
    if (!owner_->SelectionMayChange(proposed)) {
        return -1;
    }
    const RowSet removed = CreateSetMinusSet(selection_, proposed);
    const RowSet added = CreateSetMinusSet(proposed, selection_);
    if (!removed.empty()) {
        owner_->RowsLeftSelection(removed);
    }
    if (!added.empty()) {
        owner_->RowsJoinedSelection(added);
    }
    if (!removed.empty() || !added.empty()) {
        selection_ = proposed;
        owner_->SelectionChanged();
        display_->NeedsDisplay();
    }
    return 0;
}

// Null leaves the selection alone, which ContextClick relies on for clicks beside the rows.
void ZLCustomListData::SelectRow(const RowRef& row) {
    if (row) {
        SetSelection({row});
    }
}

void ZLCustomListData::SetViewSize(double width, double height) {
    width_ = width;
    height_ = height;
    ClampAfterChange();
}

double ZLCustomListData::ContentHeight() const {
    return static_cast<double>(rows_->size()) * rowHeight_;
}

ListRect ZLCustomListData::RowRect(int index) const {
    return {0, index * rowHeight_ - originY_, width_, rowHeight_};
}

// The last index errs towards a row too many, then is limited to the array. With rows 20 high,
// offset 50 and a view of 100, the range is 2 to 8, though row 7 is the last in sight. An empty
// list at offset 0 gives {0, -1}, so a loop from first to last does nothing.
std::pair<int, int> ZLCustomListData::VisibleRange() const {
    const int first = Trunc(originY_ / rowHeight_);
    const int last = Trunc((originY_ + height_) / rowHeight_ + 1);
    return {first, std::min(last, static_cast<int>(rows_->size()) - 1)};
}

// A point on the boundary between two rows belongs to the upper one.
ZLCustomListData::Hit ZLCustomListData::HitTest(double y) const {
    const int first = Trunc(originY_ / rowHeight_);
    // With rows 20 high and offset 50, `first` is 2 and its top is at -10. For y = 10 this is 19 /
    // 20, cut to 0, so row 2; for y = 11 it is 20 / 20 = 1, so row 3. Without the - 1, y = 10
    // would already give row 3.
    const int index = first + Trunc((y - (first * rowHeight_ - originY_) - 1) / rowHeight_);
    if (index < 0 || index >= static_cast<int>(rows_->size())) {
        return {};
    }
    const RowRef& row = (*rows_)[index];
    return {row, !row->IsSeparator()};
}

// True only when the whole row fits in the view; a row cut off at an edge counts as not visible.
bool ZLCustomListData::IsRowVisible(const RowRef& row) const {
    const int index = IndexOf(row);
    if (index < 0) {
        return false;
    }
    const double top = index * rowHeight_;
    return top >= originY_ && top + rowHeight_ <= originY_ + height_;
}

std::pair<double, double> ZLCustomListData::GetLabelOrigin(const RowRef& row) const {
    const int index = IndexOf(row);
    if (index < 0) {
        return {0, 0};
    }
    return {kLabelLeft, index * rowHeight_ - originY_ + (UsesViewsFont() ? 1 : 2)};
}

double ZLCustomListData::ClampScroll(double y) const {
    if (y + height_ > ContentHeight()) {
        y = ContentHeight() - height_;
    }
    // Must follow the limit at the bottom: content of 60 in a view of 100 gives -40 there, which
    // becomes 0 here.
    return std::max(y, 0.0);
}

void ZLCustomListData::ScrollTo(double y) {
    y = ClampScroll(y);
    if (y == originY_) {
        return;
    }
    originY_ = y;
    display_->ScrollInfoChanged();
    display_->NeedsDisplay();
}

// Only negative values are corrected, so the caller has to keep y within the content.
// ScrollInfoChanged is not called, unlike in ScrollTo.
void ZLCustomListData::ScrollFromBar(double y) {
    originY_ = std::max(y, 0.0);
    display_->NeedsDisplay();
}

void ZLCustomListData::ScrollForKey(int character) {
    // One row less than the view, so that a row of the old page stays in sight.
    const double page = height_ - rowHeight_;
    double y = originY_;
    switch (character) {
        case kHomeCharCode:
            y = 0;
            break;
        case kEndCharCode:
            y = ContentHeight() - height_;
            break;
        case kPageUpCharCode:
            y -= page;
            break;
        case kPageDownCharCode:
            y += page;
            break;
        case kUpArrowCharCode:
            y -= rowHeight_;
            break;
        case kDownArrowCharCode:
            y += rowHeight_;
            break;
        default:
            break;
    }
    ScrollTo(y);
}

void ZLCustomListData::ScrollToRow(const RowRef& row) {
    const int index = IndexOf(row);
    if (index >= 0 && !IsRowVisible(row)) {
        // Leaves 40 of content above the row. With rows 20 high, row 10 scrolls to 200 - 40 = 160,
        // while row 1 gives -20, which ScrollTo raises to 0.
        ScrollTo(index * rowHeight_ - kScrollToRowMargin);
    }
}

// Applies the limits of ClampScroll but notifies the display even if the offset stays, because the
// content or view size behind the scroll bar may have changed.
void ZLCustomListData::ClampAfterChange() {
    if (ContentHeight() < originY_ + height_) {
        originY_ = ContentHeight() - height_;
    }
    originY_ = std::max(originY_, 0.0);
    display_->ScrollInfoChanged();
    display_->NeedsDisplay();
}

// When the owner refuses the combined set, the row is tried alone; if that is refused too, the
// selection stays.
void ZLCustomListData::ProposeOrSelectAlone(const RowSet& proposed, const RowRef& row) {
    if (SetSelection(proposed) != 0) {
        SetSelection({row});
    }
}

void ZLCustomListData::Click(double y, bool command, bool shift) {
    const Hit hit = HitTest(y);
    if (renameRow_) {
        display_->DeactivateRenameField();
    }
    if (!hit.row || !hit.selectable) {
        return;
    }
    if (!hasFocus_) {
        display_->TakeFocus();
    }
    if (command) {
        RowSet proposed = selection_;
        // erase gives 0 for a row that was not selected, which is then added. For the only
        // selected row the proposal is empty; if the owner refuses that, the row stays selected.
        if (!proposed.erase(hit.row)) {
            proposed.insert(hit.row);
        }
        ProposeOrSelectAlone(proposed, hit.row);
    } else if (shift) {
        // The range runs from the first to the last of the selected rows and the clicked one: with
        // 2 and 4 selected, a click on 7 proposes 2 to 7. Separators in between are proposed as
        // well, and the owner decides whether the set stands.
        const SelectionBounds bounds =
            ZLCustomListGetSelectionBounds(*rows_, CreateSetUnionSet(selection_, {hit.row}));
        RowSet range;
        for (int index = bounds.first; index <= bounds.last; ++index) {
            range.insert((*rows_)[index]);
        }
        ProposeOrSelectAlone(range, hit.row);
    } else {
        SelectRow(hit.row);
    }
}

// Reduces a selection of several rows to the clicked one, if the owner agrees. Null tells the
// caller that the click met a separator or no row.
RowRef ZLCustomListData::ContextClick(double y) {
    const Hit hit = HitTest(y);
    const RowRef row = hit.selectable ? hit.row : nullptr;
    if (!hasFocus_) {
        display_->TakeFocus();
    }
    SelectRow(row);
    return row;
}

// A start outside the array gives null at once, so callers may pass one past either end. The step
// must not be 0.
RowRef ZLCustomListData::NextSelectableRow(int from, int step) const {
    for (int index = from; index >= 0 && index < static_cast<int>(rows_->size()); index += step) {
        if (!(*rows_)[index]->IsSeparator()) {
            return (*rows_)[index];
        }
    }
    return nullptr;
}

// False does not mean that nothing happened: an arrow key that selects a row already in full view
// returns false too.
bool ZLCustomListData::KeyDown(int character, bool shift) {
    switch (character) {
        case kHomeCharCode:
        case kEndCharCode:
        case kPageUpCharCode:
        case kPageDownCharCode:
            ScrollForKey(character);
            return true;
        case kUpArrowCharCode:
        case kDownArrowCharCode:
            break;
        default:
            return false;
    }
    const SelectionBounds bounds = ZLCustomListGetSelectionBounds(*rows_, selection_);
    const bool down = character == kDownArrowCharCode;
    // Starts outside the selection: with rows 2 to 4 selected, down looks from 5 and up from 1.
    const RowRef found =
        down ? NextSelectableRow(bounds.last + 1, 1) : NextSelectableRow(bounds.first - 1, -1);
    if (!found) {
        ScrollForKey(character);
        return true;
    }
    if (shift) {
        ProposeOrSelectAlone(CreateSetUnionSet(selection_, {found}), found);
    } else {
        SelectRow(found);
    }
    if (IsRowVisible(found)) {
        return false;
    }
    ScrollForKey(character);
    return true;
}

// Any change of focus, gained or lost, deactivates the rename field; part 0 means the focus is
// gone.
void ZLCustomListData::SetFocusPart(std::int32_t part) {
    hasFocus_ = part != 0;
    if (renameRow_) {
        display_->DeactivateRenameField();
    }
    display_->FrameNeedsDisplay();
}

void ZLCustomListData::ClearDropRow() {
    if (dropRow_) {
        // Clears just the drop bit, so a hidden label or other state of the row survives.
        dropRow_->SetState(dropRow_->State() & ~kRowDropTarget);
        dropRow_ = nullptr;
        display_->NeedsDisplay();
    }
}

void ZLCustomListData::DragEnter() {
    dragHilite_ = true;
    if (!hasFocus_) {
        display_->FrameNeedsDisplay();
    }
}

// The owner is asked once per row entered: staying over a row, or coming back to it from
// outside the rows, asks nothing.
void ZLCustomListData::DragWithin(double y, const SourceListDrag& drag) {
    const Hit hit = HitTest(y);
    if (!hit.row || !hit.selectable) {
        ClearDropRow();
        return;
    }
    if (dropRow_ != hit.row) {
        ClearDropRow();
    }
    if (hit.row == lastDragRow_) {
        return;
    }
    display_->SetDragCursor(DragCursor::kArrow);
    // Remembered before the owner answers, so a refusal is not asked for again while the pointer
    // stays on the row.
    lastDragRow_ = hit.row;
    if (!owner_->CanDropOnRow(drag, hit.row)) {
        display_->SetDragCursor(DragCursor::kNotAllowed);
        return;
    }
    hit.row->SetState(hit.row->State() | kRowDropTarget);
    dropRow_ = hit.row;
    display_->NeedsDisplay();
}

void ZLCustomListData::DragLeave() {
    display_->SetDragCursor(DragCursor::kArrow);
    dragHilite_ = false;
    if (!hasFocus_) {
        display_->FrameNeedsDisplay();
    }
    ClearDropRow();
    lastDragRow_ = nullptr;
}

bool ZLCustomListData::DragReceive(const SourceListDrag& drag) {
    // Held separately because ClearDropRow resets dropRow_. It is null when no row had accepted
    // the drag, and the owner's Drop must cope with that.
    const RowRef target = dropRow_;
    const bool accepted = owner_->Drop(drag, target);
    ClearDropRow();
    dragHilite_ = false;
    lastDragRow_ = nullptr;
    if (!hasFocus_) {
        display_->FrameNeedsDisplay();
    }
    return accepted;
}

void ZLCustomListData::BeginRename(const RowRef& row) {
    // Only one rename runs at a time: the earlier one is finished and reported first, even if the
    // new row is null.
    if (renameRow_) {
        EndRename();
    }
    if (!row) {
        return;
    }
    ScrollToRow(row);
    display_->OpenRenameField(row);
    renameRow_ = row;
    row->SetState(row->State() | kRowLabelHidden);
    display_->NeedsDisplay();
}

void ZLCustomListData::EndRename() {
    if (!renameRow_) {
        return;
    }
    const std::string text = display_->CloseRenameField();
    const RowRef row = std::move(renameRow_);
    // Cleared before the owner is told, so that a SetRows or EndRename from within RenameEnded
    // finds no rename to finish a second time. The local `row` keeps the row alive until its label
    // is shown again.
    renameRow_ = nullptr;
    owner_->RenameEnded(row, text);
    row->SetState(row->State() & ~kRowLabelHidden);
    display_->NeedsDisplay();
}

}  // namespace zl
