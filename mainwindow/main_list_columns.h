#pragma once

// The main list's columns: one builder per column, and the factory column sets of the built-in
// containers. Their property IDs are the queue's, as its file stores them.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/containers.h"
#include "platform/gui/list_control.h"
#include "queue/column_layout.h"

namespace zl {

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
