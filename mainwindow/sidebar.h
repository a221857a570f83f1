#pragma once

// The sidebar: the owner of the queue window's source list. It decides which rows the list
// holds and in which order, keeps them in step with the folders and the remote hosts, allows only
// the selections that make sense (one fixed row; user folders with or without My Downloads; or
// hosts), turns each selection change into the containers the main list shows, applies renamed
// folder labels, and gives the rows their context menus, commands and drops.
//
// It is a service of its own: it makes its source list at once (hidden and without a parent), and
// the queue window takes the widget from View(), puts it into its layout, then calls
// InstallEventHandlers() once the widget is inside the window, so that the commands of the menu
// bar reach the sidebar while the list has the keyboard focus.

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/seams/windows.h"
#include "mainwindow/source_list_view.h"
#include "platform/runtime/event_target.h"

namespace zl {

class Sidebar : public QObject, public ZLCustomListOwner, public SourceList {
  public:
    Sidebar();
    ~Sidebar() override;

    // Null once the window that took the widget is gone.
    SourceListView* View() const { return view_; }
    void InstallEventHandlers();

    // The first rows: the fixed rows as the "show ..." settings ask, then the user folders.
    void BuildSidebarRows();
    // The row of a new folder, or none when the folders table has no record for it.
    RowRef InsertSidebarFolderRow(std::uint32_t uid);
    void SortSidebarRows();
    // Keeps the shown view's columns and sort in its folder record.
    void SaveShownViewLayout();
    // The badge of My Downloads, My Uploads or Received Files after "active downloads change",
    // "active uploads change" or "Running upload servers changed"; other names do nothing.
    void UpdateSidebarBadges(std::string_view notification);
    // The rows the list holds now.
    SharedRowArray Rows() const;

    // The source-list seam.
    void SetSourceListRowLabel(std::uint32_t container, std::string_view name) override;
    void SetSidebarHostRow(std::uint32_t container, std::string_view label,
                           bool rendezvous) override;
    void InsertSidebarHostRow(std::uint32_t container, std::string_view label,
                              bool rendezvous) override;
    void RemoveSidebarRow(std::uint32_t container) override;
    void UpdateFolderRowIcons(const std::vector<std::uint32_t>& containers) override;
    void SelectSourceListRow(std::uint32_t container) override;
    void ShowFixedRowsAsSettingsSay() override;

    // Commands on the list's current selection; false for a command that is not the sidebar's.
    bool ProcessSidebarCommand(FourCharCode command);
    // The selected rows; none without a view.
    RowSet Selection() const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // The list's notices.
    bool SelectionMayChange(const RowSet& proposed) override;
    void RowsLeftSelection(const RowSet& rows) override;
    void RowsJoinedSelection(const RowSet& rows) override;
    std::shared_ptr<gui::Menu> ContextMenuForRow(const RowRef& row) override;
    void RenameEnded(const RowRef& row, const std::string& text) override;
    bool CanDropOnRow(const SourceListDrag& drag, const RowRef& row) override;
    bool Drop(const SourceListDrag& drag, const RowRef& row) override;
    void RowOpened(const RowRef& row) override;

    void SetRows(RowArray rows);
    void SourceListGainedFocus();

    QPointer<SourceListView> view_;
    std::vector<EventHandlerRef> handlers_;
};

}  // namespace zl
