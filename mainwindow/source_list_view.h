#pragma once

// The source list's widget: one column of rows (icon, label, badge pill, separators), the
// selection highlight of an active or inactive window, the focus ring, a vertical scroll bar,
// the rename field over a label, the context menu and the drop highlight. Everything it decides
// is the model's (source_list_model.h); the widget only draws it and hands it the input.
// A window routes its focus and key events to the list when the list is in the window when the
// window is made: put it in the nib as the class "ZLCustomList" (RegisterSourceListWidget).

#include <QAbstractScrollArea>
#include <QLineEdit>
#include <QPointer>
#include <memory>

#include "mainwindow/source_list_model.h"

namespace zl {

inline constexpr FourCharCode kSourceListControlID = FourCC("CLis");
inline constexpr char kSourceListClassName[] = "ZLCustomList";

class SourceListView : public QAbstractScrollArea, private ZLCustomListDisplay {
  public:
    explicit SourceListView(QWidget* parent = nullptr);
    ~SourceListView() override;

    // Until an owner is set every change is allowed and nothing else is heard.
    void SetOwner(ZLCustomListOwner& owner) { list_.SetOwner(owner); }
    void ResetOwner() { list_.SetOwner(noOwner_); }
    ZLCustomListData& List() { return list_; }
    const ZLCustomListData& List() const { return list_; }

    void SetRows(const SharedRowArray& rows) { list_.SetRows(rows); }
    OSStatus SetFont(std::int32_t value) { return list_.SetFont(value); }
    // Redraws after a row's badge, icon or label changed; nothing for no row.
    void SetNeedsDisplay(const RowRef& row);
    void Redraw() { NeedsDisplay(); }
    void BeginRename(const RowRef& row) { list_.BeginRename(row); }
    // The rename field while a rename is open.
    QLineEdit* RenameField() const { return field_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void NeedsDisplay() override;
    void ScrollInfoChanged() override;
    void FrameNeedsDisplay() override;
    void TakeFocus() override;
    void SetDragCursor(DragCursor) override {}
    void OpenRenameField(const RowRef& row) override;
    void DeactivateRenameField() override;
    std::string CloseRenameField() override;
    void MoveRenameField(const RowRef& row) override;

    void DrawRow(QPainter& painter, const RowRef& row, const ListRect& rect);
    void FitRenameField();

    ZLCustomListOwner noOwner_;
    ZLCustomListData list_{noOwner_, *this};
    QPointer<QLineEdit> field_;
    // Which rename a posted end belongs to, so that it never ends a later one.
    std::uint64_t renameSerial_ = 0;
    bool updatingScrollBar_ = false;
};

// Lets nibs name the class "ZLCustomList".
void RegisterSourceListWidget();

}  // namespace zl
