#pragma once

// The source list without widgets: its rows, selection, scrolling, hit test, keys, drags and
// inline rename. Every user action that could change something is put to the owner, which may
// refuse a selection, accept a drag and apply an edited label; the list never changes a label
// and never makes or removes rows itself. The widget that draws it (source_list_view.h) tells it
// the view's size and the user's input, and does what the display interface asks.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "mainwindow/source_list_rows.h"
#include "platform/runtime/result_codes.h"

namespace zl {

namespace gui {
class Menu;
}

// What is dragged over the list, as the owner reads it.
struct SourceListDrag {
    std::vector<std::uint32_t> queueRows;  // downloads of the main list, by UID
    std::vector<std::string> fileURLs;     // files from outside ("file://...")
};

// The notices of the list to its owner. Refusing is the owner's only way to stop a change.
class ZLCustomListOwner {
  public:
    virtual ~ZLCustomListOwner() = default;

    // May the selection become this set? Asked even when it is the current selection.
    virtual bool SelectionMayChange(const RowSet& /*proposed*/) { return true; }
    // After an accepted change: the rows that left, those that joined (each only when there
    // are any), then that the selection changed.
    virtual void RowsLeftSelection(const RowSet& /*rows*/) {}
    virtual void RowsJoinedSelection(const RowSet& /*rows*/) {}
    virtual void SelectionChanged() {}
    // The context menu of a click on the row (none when no selectable row was hit).
    virtual std::shared_ptr<gui::Menu> ContextMenuForRow(const RowRef& /*row*/) { return nullptr; }
    // The rename ended, by any way, with the field's text; the owner applies it or not.
    virtual void RenameEnded(const RowRef& /*row*/, const std::string& /*text*/) {}
    // A drag reached a row it was not yet asked about.
    virtual bool CanDropOnRow(const SourceListDrag& /*drag*/, const RowRef& /*row*/) {
        return false;
    }
    // A drop on the accepted row (none when no row was accepted); true takes the drop.
    virtual bool Drop(const SourceListDrag& /*drag*/, const RowRef& /*row*/) { return false; }
    // The user double-clicked the selected row.
    virtual void RowOpened(const RowRef& /*row*/) {}
};

enum class DragCursor { kArrow, kNotAllowed };

// What the list asks of its widget.
class ZLCustomListDisplay {
  public:
    virtual ~ZLCustomListDisplay() = default;

    virtual void NeedsDisplay() = 0;
    // The content height or the origin changed: the scroll bar follows.
    virtual void ScrollInfoChanged() = 0;
    // The focus ring and the drag highlight around the list.
    virtual void FrameNeedsDisplay() = 0;
    virtual void TakeFocus() = 0;
    virtual void SetDragCursor(DragCursor cursor) = 0;
    // The rename field over the row's label, holding the label with all of it selected.
    virtual void OpenRenameField(const RowRef& row) = 0;
    // Ends the field's editing; the list hears of it later through EndRename().
    virtual void DeactivateRenameField() = 0;
    // Closes the field and returns its text.
    virtual std::string CloseRenameField() = 0;
    // The row moved: the field follows its label.
    virtual void MoveRenameField(const RowRef& row) = 0;
};

// Key characters, as the toolbox numbers them.
inline constexpr int kHomeCharCode = 1;
inline constexpr int kEndCharCode = 4;
inline constexpr int kPageUpCharCode = 11;
inline constexpr int kPageDownCharCode = 12;
inline constexpr int kUpArrowCharCode = 30;
inline constexpr int kDownArrowCharCode = 31;

// 'Font' values: the views font with 20-point rows, the small system font with 18-point rows.
inline constexpr std::int32_t kSourceListViewsFont = 1;
inline constexpr std::int32_t kSourceListSmallFont = 2;

struct ListRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const ListRect&) const = default;
};

// Where the parts of a drawn row go. The pill and its text box exist only with a badge.
struct RowLayout {
    ListRect row, icon, label, pill, badgeText;
    bool hasBadge = false;
};
// `badgeTextWidth` is the measured width of the badge's text, ignored without a badge.
RowLayout ZLCustomListRowLayout(const ListRect& row, bool hasBadge, double badgeTextWidth);

class ZLCustomListData {
  public:
    ZLCustomListData(ZLCustomListOwner& owner, ZLCustomListDisplay& display)
        : owner_(&owner), display_(&display) {}
    ZLCustomListData(const ZLCustomListData&) = delete;
    ZLCustomListData& operator=(const ZLCustomListData&) = delete;

    void SetOwner(ZLCustomListOwner& owner) { owner_ = &owner; }
    ZLCustomListOwner& Owner() const { return *owner_; }

    // Rows. The list keeps its own copy of what it is handed; the very array it holds changes
    // nothing. Selected rows that vanish are proposed out of the selection.
    const SharedRowArray& Rows() const { return rows_; }
    void SetRows(const SharedRowArray& rows);
    RowRef GetRowByIdentifier(std::uint32_t identifier) const;
    // -1 for a row the list does not hold.
    int IndexOf(const RowRef& row) const;

    // paramErr for anything but kSourceListViewsFont and kSourceListSmallFont.
    OSStatus SetFont(std::int32_t value);
    double RowHeight() const { return rowHeight_; }
    bool UsesViewsFont() const { return rowHeight_ == kViewsRowHeight; }

    // Selection. SetSelection returns 0, or -1 when the owner refused.
    RowSet CopySelection() const { return selection_; }
    int SetSelection(const RowSet& proposed);
    void SelectRow(const RowRef& row);
    RowRef GetSelectedRow() const { return GetAnySetValue(selection_); }
    bool IsSelected(const RowRef& row) const { return selection_.count(row) != 0; }

    // Geometry, in view coordinates with y growing downward.
    void SetViewSize(double width, double height);
    double ViewWidth() const { return width_; }
    double ViewHeight() const { return height_; }
    double OriginY() const { return originY_; }
    double ContentHeight() const;
    ListRect RowRect(int index) const;
    // The rows to draw, first to last inclusive, as far as they exist.
    std::pair<int, int> VisibleRange() const;
    struct Hit {
        RowRef row;               // none below the rows
        bool selectable = false;  // false for a separator
    };
    Hit HitTest(double y) const;
    bool IsRowVisible(const RowRef& row) const;
    // The top left of the row's label text, for the rename field.
    std::pair<double, double> GetLabelOrigin(const RowRef& row) const;

    // Scrolling: to a clamped origin, from the scroll bar (only raised to 0), by a key, to
    // bring a row into view.
    void ScrollTo(double y);
    void ScrollFromBar(double y);
    void ScrollForKey(int character);
    void ScrollToRow(const RowRef& row);

    // Input. `command` is the toolbox's Command key (Control here).
    void Click(double y, bool command, bool shift);
    // Selects the row hit alone and returns it; none when no selectable row was hit.
    RowRef ContextClick(double y);
    // False when the key is left to others.
    bool KeyDown(int character, bool shift);

    // Focus: part 0 takes it away, any other gives it.
    void SetFocusPart(std::int32_t part);
    bool HasFocus() const { return hasFocus_; }

    // A drag, from entering the list to leaving it or dropping.
    void DragEnter();
    void DragWithin(double y, const SourceListDrag& drag);
    void DragLeave();
    bool DragReceive(const SourceListDrag& drag);
    bool IsDragInside() const { return dragHilite_; }
    const RowRef& DropRow() const { return dropRow_; }

    // Inline rename: ended by the field's deactivation, another rename, or the row vanishing.
    void BeginRename(const RowRef& row);
    void EndRename();
    const RowRef& RenameRow() const { return renameRow_; }

  private:
    static constexpr double kViewsRowHeight = 20;
    static constexpr double kSmallRowHeight = 18;

    double ClampScroll(double y) const;
    void ClampAfterChange();
    void ClearDropRow();
    void ProposeOrSelectAlone(const RowSet& proposed, const RowRef& row);
    RowRef NextSelectableRow(int from, int step) const;

    ZLCustomListOwner* owner_;
    ZLCustomListDisplay* display_;
    SharedRowArray rows_ = std::make_shared<const RowArray>();
    std::unordered_map<std::uint32_t, RowRef> rowsByIdentifier_;
    std::unordered_map<const ZLCustomListRow*, int> indexes_;
    RowSet selection_;
    double rowHeight_ = kViewsRowHeight;
    double width_ = 0;
    double height_ = 0;
    double originY_ = 0;
    bool hasFocus_ = false;
    bool dragHilite_ = false;
    RowRef dropRow_;
    RowRef lastDragRow_;
    RowRef renameRow_;
};

}  // namespace zl
