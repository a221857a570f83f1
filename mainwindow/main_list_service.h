#pragma once

// The main list as the core, the queue and sharing reach it (the MainList seam): the queue
// window's list control with the main list's callbacks. The queue window owns it, installs it
// and hands in what belongs to the window: the search field and the footer's item count. It
// follows the rows' changes the tables post (core/main_list_changes.h) while it lives.

#include <functional>
#include <memory>
#include <string>

#include "core/main_list_changes.h"
#include "core/seams/windows.h"
#include "mainwindow/main_list.h"

namespace zl {

class MainListService : public MainList {
  public:
    struct WindowParts {
        std::function<std::string()> lastSearchText;
        std::function<void()> clearSearchField;
        std::function<void()> updateItemCount;
    };
    MainListService(gui::ListControl& list, WindowParts window);
    ~MainListService() override;
    MainListService(const MainListService&) = delete;
    MainListService& operator=(const MainListService&) = delete;

    QueueMainList& Rows() { return rows_; }

    void RemoveAllMainListColumns() override;
    void RestoreColumnLayout(const Bytes& layout, std::uint32_t sortColumn,
                             std::uint16_t sortOrder) override;
    std::optional<ColumnState> CopyColumnLayout() const override;
    void AddCellButtonsColumn() override;
    void AddPriorityColumn() override;
    void AddIconButtonColumn() override;
    void ScrollMainListToTopLeft() override;
    void ClearSearchField() override;
    std::string LastSearchText() const override;
    void SetDisclosureColumn(std::uint32_t property) override;
    void OpenMainListRow(std::uintptr_t row) override;
    std::vector<std::uintptr_t> AllMainListRows() const override;
    std::vector<std::uintptr_t> SelectedMainListRows() const override;
    void SelectOnlyMainListRow(std::uintptr_t row) override;
    void RevealMainListRow(std::uintptr_t row) override;
    std::optional<ListGeometry> MainListGeometry() const override;
    void ScrollMainListTo(std::int32_t top) override;

    // What the posted changes do to the list.
    void AddMainListRows(std::uintptr_t parent, const std::vector<std::uintptr_t>& rows);
    // Rows at any depth; a row's children go with it.
    void RemoveMainListRows(const std::vector<std::uintptr_t>& rows);
    void RemoveAllMainListRows();
    void CloseMainListContainer(std::uintptr_t row);
    void RedrawMainList();
    // Redraws all columns of exactly these rows, in one call.
    void UpdateChangedRows(const std::vector<std::uintptr_t>& rows);
    void UpdateItemCount();

  private:
    gui::ItemID ParentOf(gui::ItemID row) const;
    void Apply(const MainListChange& change);

    gui::ListControl& list_;
    WindowParts window_;
    QueueMainList rows_;
};

}  // namespace zl
