#pragma once

// The main list's columns. One table holds each column whole: its header settings and place,
// what a saved layout gives back of it, its box in the column chooser, how its custom cells are
// painted, and for each row kind the text or icon of its cell and the order of two rows. The
// item data, the sorting, the drawing, the column chooser and the layout restore all read it.
// Property IDs are the queue's, as its file stores them.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/containers.h"
#include "mainwindow/main_list_rows.h"
#include "platform/gui/list_control.h"
#include "queue/column_layout.h"

class QRectF;

namespace zl {

namespace gui {
class Painter;
}
struct MainListDrawState;

enum class ColumnPlace : std::uint8_t { kAppended, kFirst, kSecond };

// What a saved column layout gives back of the column.
enum class SavedColumn : std::uint8_t {
    kNever,             // never stored: the buttons and the priority
    kWithWidthAndSort,  // the column, its width, and the sort on it
    kWithWidth,         // not the sort on it
    kAlone,             // neither its width nor the sort on it
};

// The column chooser's box for the column; checkbox 0 where the chooser offers none.
struct ColumnChoice {
    std::int32_t checkbox = 0;
    FourCharCode command = 0;  // carried by the box, acted on by nothing
    int newWidth = 0;          // of a column newly shown; 0 keeps the builder's
};

// What rows of one kind show in a column and how two of them order there. A rule left out
// leaves the cell to the list's default and makes the rows equal.
template <typename Record>
using CellShow = void (*)(const Record&, gui::ItemData&);
template <typename Record>
using RowsBefore = bool (*)(const Record& a, const Record& b);
template <typename Record>
struct ColumnCell {
    CellShow<Record> show = nullptr;
    RowsBefore<Record> before = nullptr;
};

// Paints a custom cell of a download, upload or received-file row.
using CellPaint = void (*)(gui::Painter& painter, const MainListRow& row, std::uint32_t itemState,
                           const QRectF& cell, const MainListDrawState& state);

struct ColumnSpec {
    gui::PropertyID property = 0;
    const char* title = "";  // English, the key of the localized title
    gui::CellKind kind = gui::CellKind::kText;
    std::uint32_t flags = 0;
    int minimumWidth = 0;
    int maximumWidth = 0;
    int titleOffset = 0;
    gui::HAlign justification = gui::HAlign::kLeft;
    ColumnPlace place = ColumnPlace::kAppended;
    SavedColumn saved = SavedColumn::kWithWidthAndSort;
    ColumnChoice choice{};
    CellPaint paint = nullptr;
    ColumnCell<DownloadQueueElement> element{};
    ColumnCell<SharingRows::UploadRow> upload{};
    ColumnCell<ZLReceivedFile> receivedFile{};
    ColumnCell<Favourite> favourite{};
    // Folders, filters, days and computers keep their own order whatever the sort column.
    CellShow<QueueFolder> folder = nullptr;
    CellShow<DownloadFilter> filter = nullptr;
    CellShow<HistoryDay> historyDay = nullptr;
    CellShow<ConnectedHost> host = nullptr;
    CellShow<RendezvousHost> rendezvous = nullptr;
};

// Every column; the chooser's columns in the order it appends them.
std::span<const ColumnSpec> MainListColumns();
// Null for an ID that is no column of the main list.
const ColumnSpec* FindColumnSpec(gui::PropertyID property);

// The header settings of a column (title localized); nothing for an ID without a builder.
std::optional<gui::ListColumn> MainListColumnSpec(gui::PropertyID property);
// Adds the column at its place (appended, first or second); false for an unknown ID. A column
// already present is left as it is.
bool AddMainListColumn(gui::ListControl& list, gui::PropertyID property);

void AddNameColumn(gui::ListControl& list);
void AddCustomNameColumn(gui::ListControl& list);
void AddServerNameColumn(gui::ListControl& list);
void AddStatusColumn(gui::ListControl& list);
void AddCellButtonsColumn(gui::ListControl& list);
void AddIconButtonColumn(gui::ListControl& list);
void AddSizeColumn(gui::ListControl& list);
void AddRateColumn(gui::ListControl& list);
void AddElapsedTimeColumn(gui::ListControl& list);
void AddEstimatedTimeColumn(gui::ListControl& list);
void AddDownloadCountColumn(gui::ListControl& list);
void AddUploadCountColumn(gui::ListControl& list);
void AddConnectionCountColumn(gui::ListControl& list);
void AddPercentColumn(gui::ListControl& list);
void AddPriorityColumn(gui::ListControl& list);
void AddStartDateColumn(gui::ListControl& list);
void AddEndDateColumn(gui::ListControl& list);
void AddReceivedDateColumn(gui::ListControl& list);
void AddURLColumn(gui::ListControl& list);
void AddAddressColumn(gui::ListControl& list);
void AddServerStatusColumn(gui::ListControl& list);
void AddServerIconColumn(gui::ListControl& list);
void AddConnectedAsColumn(gui::ListControl& list);
void AddUserNameColumn(gui::ListControl& list);
void AddRemoteHostColumn(gui::ListControl& list);

// A column of a factory set; width 0 leaves the list's default.
struct FactoryColumn {
    gui::PropertyID property;
    std::uint16_t width = 0;
    bool operator==(const FactoryColumn&) const = default;
};

// The factory set of a built-in container (21: the layout shared by every remote host); any other
// identifier gets the set of a new user folder.
std::vector<FactoryColumn> FactoryColumnSet(std::uint32_t container);
// The wider sets of My Downloads and History used when the queue file could not be read or
// lacks their records; the ordinary set for any other container.
std::vector<FactoryColumn> WideFactoryColumnSet(std::uint32_t container);
// The sort column every built-in container starts with: 2051 for My Servers, else 1025.
gui::PropertyID FactorySortColumn(std::uint32_t container);

}  // namespace zl
