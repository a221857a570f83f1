#pragma once

// The list control: a list view of rows in a tree, with columns by 32-bit property ID, whose
// cells, order, drawing, clicks, menus, help tags and drags come from the owner's callbacks.
// Rows are opaque item IDs (the owner's record pointers or numbers); the control never reads
// them. A row is taken out of the view, and its removal reported, before the owner may free its
// record; nothing in the view refers to a row after that.

#include <QIcon>
#include <QPoint>
#include <QRect>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gui/painter.h"
#include "platform/runtime/four_char_code.h"
#include "platform/runtime/result_codes.h"

class QMimeData;
class QTreeView;
class QWidget;

namespace zl::gui {

class Menu;
struct MenuItem;

using ItemID = std::uintptr_t;
using PropertyID = std::uint32_t;
inline constexpr ItemID kNoItem = 0;

enum class CellKind : FourCharCode {
    kText = FourCC("text"),
    kIconAndText = FourCC("ticn"),
    kIcon = FourCC("icnr"),
    kCheckBox = FourCC("chbx"),
    kCustom = FourCC("????"),
};

// Column flags, with the toolbox's bit values.
inline constexpr std::uint32_t kColumnEditable = 0x1;
inline constexpr std::uint32_t kColumnSelection = 0x10000;
inline constexpr std::uint32_t kColumnMovable = 0x20000;
inline constexpr std::uint32_t kColumnSortable = 0x40000;
inline constexpr std::uint32_t kColumnTypeSelect = 0x80000;

struct ListColumn {
    PropertyID property = 0;
    CellKind kind = CellKind::kText;
    std::uint32_t flags = 0;
    int minimumWidth = 0;
    int maximumWidth = 0;
    int titleOffset = 0;
    HAlign justification = HAlign::kLeft;
    std::string title;
};

// Item properties that are not columns, with the toolbox's IDs.
inline constexpr PropertyID kItemSelectableProperty = 2;
inline constexpr PropertyID kItemEditableProperty = 3;
inline constexpr PropertyID kItemIsContainerProperty = 4;

// What the item-data callback fills in (get) or reads (set).
struct ItemData {
    std::optional<std::string> text;
    FourCharCode icon = 0;              // a registered icon of creator 'Zeph'
    QIcon iconImage;                    // or an icon of its own
    std::optional<std::int32_t> value;  // check boxes
    std::optional<bool> boolean;        // the item properties above
};

// Notifications, numbered as the toolbox numbers them.
enum class ItemNotification : std::uint32_t {
    kItemAdded = 1,
    kItemRemoved = 2,
    kEditStarted = 3,
    kEditStopped = 4,
    kItemSelected = 5,
    kItemDeselected = 6,
    kItemDoubleClicked = 7,
    kContainerOpened = 8,
    kContainerClosing = 9,
    kContainerClosed = 10,
    kSelectionSetChanged = 14,
    kUserToggledContainer = 16,
};

// Item state bits for drawing.
inline constexpr std::uint32_t kItemStateSelected = 1;
inline constexpr std::uint32_t kItemStateDragTarget = 4;
// The row is drawn in its inactive colours (those of a window in the background), as the
// list's own cells of that row are.
inline constexpr std::uint32_t kItemStateInactive = 0x10000;

// A click on a button inside a cell. The tracking callback fills this in to follow the mouse
// until it is released; the control calls pressedChanged as the mouse enters and leaves the
// region, releasedInside when the button comes up inside it, and ended last in every case,
// also when the row goes away during the tracking (then without releasedInside).
struct CellTracking {
    QRect region;
    std::function<void(bool inside)> pressedChanged;
    std::function<void()> releasedInside;
    std::function<void()> ended;
};

enum class TrackResult { kContentHit = 1, kTrack = 0, kStopTracking = -1 };

// What a drag carries. Rows travel as UIDs and are accepted only from this process.
struct DragPayload {
    std::vector<std::uint32_t> rows;
    std::string text;
    std::vector<std::string> urls;
};
inline constexpr char kRowsMimeType[] = "application/x-zephlow-rows";

struct ListCallbacks {
    // Result noErr when handled, errDataBrowserPropertyNotSupported to take the default.
    std::function<OSStatus(ItemID, PropertyID, ItemData&, bool setValue)> itemData;
    std::function<void(ItemID, ItemNotification)> notification;
    // True when a sorts before b for the property; need not be a strict weak order.
    std::function<bool(ItemID a, ItemID b, PropertyID)> compare;
    std::function<void(Painter&, ItemID, PropertyID, std::uint32_t state, const QRect& cell)>
        drawCell;
    std::function<bool(ItemID, PropertyID, const QRect& cell, const QRect& mouse)> hitTest;
    std::function<TrackResult(ItemID, PropertyID, const QRect& cell, QPoint start,
                              Qt::KeyboardModifiers, CellTracking&)>
        trackCell;
    // Fills the menu for a click on the item (kNoItem for the empty part of the list).
    std::function<void(ItemID, Menu&)> contextualMenu;
    std::function<void(const MenuItem&)> contextualMenuSelected;
    std::function<std::string(ItemID, PropertyID)> helpTag;
    // A row's share of a drag: its UID (rows of the queue) and any text or URL.
    std::function<bool(ItemID, std::optional<std::uint32_t>& uid, DragPayload& extra)> addDragItem;
    std::function<bool(const DragPayload&, ItemID target)> acceptDrag;
    std::function<bool(const DragPayload&, ItemID target)> receiveDrag;
};

class ListModel;

class ListControl {
  public:
    explicit ListControl(QWidget* parent = nullptr);
    ~ListControl();
    ListControl(const ListControl&) = delete;
    ListControl& operator=(const ListControl&) = delete;

    // A list control in the place of a nib's placeholder widget (same parent, layout slot,
    // geometry and control ID); the placeholder is deleted. Null without a parent.
    static std::unique_ptr<ListControl> ReplacePlaceholder(QWidget* placeholder);

    QTreeView* View() const;
    void SetCallbacks(ListCallbacks callbacks);
    const ListCallbacks& Callbacks() const;

    // Columns. `position` is the display index; -1 appends. A property already present is an
    // error and changes nothing.
    OSStatus AddColumn(const ListColumn& column, int position = -1);
    OSStatus RemoveColumn(PropertyID property);
    int ColumnCount() const;
    // The property at a display index, or 0.
    PropertyID ColumnAt(int position) const;
    const ListColumn* Column(PropertyID property) const;
    int ColumnPosition(PropertyID property) const;  // -1 when absent
    int ColumnWidth(PropertyID property) const;
    // Kept within the column's minimum and maximum; the width is then the column's own, as a
    // width the user drags is.
    OSStatus SetColumnWidth(PropertyID property, int width);
    // Every column follows its content again, until given a width.
    void AutoSizeColumns();
    // Whether the column's width follows its content (no one has given it one).
    bool FollowsContent(PropertyID property) const;

    // Sorting. Order 1 increasing, 2 decreasing.
    void SetSortProperty(PropertyID property);
    PropertyID SortProperty() const;
    void SetSortOrder(int order);
    int SortOrder() const;
    void Sort();

    // Rows. `container` kNoItem is the top level; a container takes rows only while open.
    OSStatus AddItems(ItemID container, const std::vector<ItemID>& items);
    // No items removes every row of the container.
    OSStatus RemoveItems(ItemID container, const std::vector<ItemID>& items = {});
    bool HasItem(ItemID item) const;
    // Redraws the rows (their data is asked for again).
    void UpdateItems(const std::vector<ItemID>& items);
    void UpdateAllItems();
    // Rows in list order below the container, children of open containers included when
    // `recurse`.
    std::vector<ItemID> Items(ItemID container = kNoItem, bool recurse = true) const;
    std::vector<ItemID> SelectedItems() const;
    bool IsSelected(ItemID item) const;
    enum class SelectionMode { kAssign, kAdd, kRemove, kToggle };
    void SetSelectedItems(const std::vector<ItemID>& items,
                          SelectionMode mode = SelectionMode::kAssign);
    OSStatus OpenContainer(ItemID item);
    OSStatus CloseContainer(ItemID item);
    bool IsContainerOpen(ItemID item) const;
    void RevealItem(ItemID item);
    // Starts editing the cell; the new text is set through the item-data callback.
    OSStatus EditItem(ItemID item, PropertyID property);

    // The rectangle of a cell in the view's viewport, empty when the row is not on screen.
    QRect CellRect(ItemID item, PropertyID property) const;
    // The item and column under a point of the viewport.
    bool HitCell(QPoint point, ItemID& item, PropertyID& property) const;
    // The tracked row, kNoItem when nothing is tracked.
    ItemID TrackedItem() const;

    // The payload of a drag of these rows, and the reading of a drop (rows from another
    // process are refused).
    std::unique_ptr<QMimeData> MakeDragData(const std::vector<ItemID>& items) const;
    static DragPayload ReadDragData(const QMimeData& data);

    // The contextual menu for the item, as the callback fills it.
    std::unique_ptr<Menu> ContextualMenuFor(ItemID item) const;

    struct Impl;  // the view, model and delegate behind the control

  private:
    std::unique_ptr<Impl> impl_;
};

// Sorts stably with any comparator, also one that is not a strict weak order: a merge that only
// asks less(b, a) to put b first. Never reads outside the range.
void StableSortItems(std::vector<ItemID>& items, const std::function<bool(ItemID, ItemID)>& less);

}  // namespace zl::gui
