/*
 * Turns entries of the column table into columns of a real list and says which columns a container
 * starts with. An ID goes through FindColumnSpec to its entry, ColumnOf copies that into a
 * gui::ListColumn with the title localized, and AddMainListColumn puts it at the entry's place.
 * The factory sets are plain lists of IDs and widths and touch no list. Nothing is remembered
 * between calls.
 */
#include "mainwindow/main_list_columns.h"

#include <algorithm>

#include "platform/gui/localized_strings.h"

namespace zl {
namespace {

// Titles follow the localized strings, except the empty ones and the two signs.
std::string HeaderTitle(const char* english) {
    // As a string_view the title is compared by its characters; == on the const char* itself would
    // compare addresses.
    const std::string_view title(english);
    if (title.empty() || title == "%" || title == "!") {
        return std::string(title);
    }
    return gui::LocalizedString(title);
}

// The values are passed by position and several neighbours are plain ints, so swapping two of
// them, say the minimum and maximum width, would still compile. Keep the order in step with
// gui::ListColumn.
gui::ListColumn ColumnOf(const ColumnSpec& spec) {
    return gui::ListColumn{
        spec.property,     spec.kind,        spec.flags,         spec.minimumWidth,
        spec.maximumWidth, spec.titleOffset, spec.justification, HeaderTitle(spec.title)};
}

}  // namespace

std::optional<gui::ListColumn> MainListColumnSpec(gui::PropertyID property) {
    const ColumnSpec* spec = FindColumnSpec(property);
    // The optional type is spelled out because a ListColumn and std::nullopt have no common type
    // for the conditional operator.
    return spec ? std::optional<gui::ListColumn>(ColumnOf(*spec)) : std::nullopt;
}

bool AddMainListColumn(gui::ListControl& list, gui::PropertyID property) {
    const ColumnSpec* spec = FindColumnSpec(property);
    if (!spec) {
        return false;
    }
    // Places count from 0 at the moment of the call, and -1 appends. On an empty list std::min
    // turns the second place into 0, as there is no position 1 yet. The order of calls matters: on
    // a list with just the name, adding the buttons and then the priority gives buttons, priority,
    // name; the other way round gives buttons, name, priority.
    const int position = spec->place == ColumnPlace::kFirst    ? 0
                         : spec->place == ColumnPlace::kSecond ? std::min(1, list.ColumnCount())
                                                               : -1;
    // A column that is already there is left alone, as the toolbox refuses a second one.
    list.AddColumn(ColumnOf(*spec), position);
    // True means that the ID is known, not that a column was added: it is also the answer when the
    // list already had it.
    return true;
}

// This and the following one-line functions ignore the result, because each passes a fixed ID that
// has an entry in the table.
void AddNameColumn(gui::ListControl& list) {
    AddMainListColumn(list, kNameColumn);
}
void AddCustomNameColumn(gui::ListControl& list) {
    AddMainListColumn(list, kCustomNameColumn);
}
void AddServerNameColumn(gui::ListControl& list) {
    AddMainListColumn(list, kServerNameColumn);
}
void AddStatusColumn(gui::ListControl& list) {
    AddMainListColumn(list, kStatusColumn);
}
void AddCellButtonsColumn(gui::ListControl& list) {
    AddMainListColumn(list, kCellButtonsColumn);
}
void AddIconButtonColumn(gui::ListControl& list) {
    AddMainListColumn(list, kIconButtonColumn);
}
void AddSizeColumn(gui::ListControl& list) {
    AddMainListColumn(list, kSizeColumn);
}
void AddRateColumn(gui::ListControl& list) {
    AddMainListColumn(list, kRateColumn);
}
void AddElapsedTimeColumn(gui::ListControl& list) {
    AddMainListColumn(list, kElapsedTimeColumn);
}
void AddEstimatedTimeColumn(gui::ListControl& list) {
    AddMainListColumn(list, kEstimatedTimeColumn);
}
void AddDownloadCountColumn(gui::ListControl& list) {
    AddMainListColumn(list, kDownloadCountColumn);
}
void AddUploadCountColumn(gui::ListControl& list) {
    AddMainListColumn(list, kUploadCountColumn);
}
void AddConnectionCountColumn(gui::ListControl& list) {
    AddMainListColumn(list, kConnectionCountColumn);
}
void AddPercentColumn(gui::ListControl& list) {
    AddMainListColumn(list, kPercentColumn);
}
void AddPriorityColumn(gui::ListControl& list) {
    AddMainListColumn(list, kPriorityColumn);
}
void AddStartDateColumn(gui::ListControl& list) {
    AddMainListColumn(list, kStartDateColumn);
}
void AddEndDateColumn(gui::ListControl& list) {
    AddMainListColumn(list, kEndDateColumn);
}
void AddReceivedDateColumn(gui::ListControl& list) {
    AddMainListColumn(list, kReceivedDateColumn);
}
void AddURLColumn(gui::ListControl& list) {
    AddMainListColumn(list, kURLColumn);
}
void AddAddressColumn(gui::ListControl& list) {
    AddMainListColumn(list, kAddressColumn);
}
void AddServerStatusColumn(gui::ListControl& list) {
    AddMainListColumn(list, kServerStatusColumn);
}
void AddServerIconColumn(gui::ListControl& list) {
    AddMainListColumn(list, kServerIconColumn);
}
void AddConnectedAsColumn(gui::ListControl& list) {
    AddMainListColumn(list, kConnectedAsColumn);
}
void AddUserNameColumn(gui::ListControl& list) {
    AddMainListColumn(list, kUserNameColumn);
}
void AddRemoteHostColumn(gui::ListControl& list) {
    AddMainListColumn(list, kRemoteHostColumn);
}

std::vector<FactoryColumn> FactoryColumnSet(std::uint32_t container) {
    switch (container) {
        case kMyDownloadsContainer:
            return {
                {kNameColumn}, {kStatusColumn}, {kRateColumn}, {kSizeColumn}, {kStartDateColumn}};
        case kHistoryContainer:
        case kMyFiltersContainer:
            return {{kNameColumn}, {kStatusColumn}, {kSizeColumn}, {kEndDateColumn}};
        case kMyServersContainer:
            // Favourites have their cell rules in these five columns. The ordinary name column has
            // none for them, so it can't replace kServerNameColumn here.
            return {{kServerIconColumn},
                    {kServerNameColumn},
                    {kAddressColumn},
                    {kServerStatusColumn},
                    {kUserNameColumn}};
        case kMyUploadsContainer:
            return {{kNameColumn}, {kStatusColumn},    {kRateColumn},
                    {kSizeColumn}, {kStartDateColumn}, {kRemoteHostColumn}};
        case kReceivedFilesContainer:
            return {{kNameColumn},
                    {kStatusColumn},
                    {kSizeColumn},
                    {kReceivedDateColumn},
                    {kRemoteHostColumn}};
        case kHostLayoutRecord:
            return {{kNameColumn}, {kSizeColumn}, {kConnectedAsColumn}};
        default:
            // The end date is the one column in these sets with a width of its own, 100; the
            // others carry 0.
            return {
                {kNameColumn}, {kStatusColumn}, {kSizeColumn}, {kEndDateColumn, 100}, {kURLColumn}};
    }
}

std::vector<FactoryColumn> WideFactoryColumnSet(std::uint32_t container) {
    switch (container) {
        case kMyDownloadsContainer:
            return {{kNameColumn},
                    {kStatusColumn},
                    {kSizeColumn},
                    {kRateColumn},
                    {kEstimatedTimeColumn},
                    {kElapsedTimeColumn},
                    {kConnectionCountColumn},
                    {kStartDateColumn},
                    {kEndDateColumn},
                    {kDownloadCountColumn}};
        case kHistoryContainer:
            // Unlike the ordinary History set this one has no status column. kMyFiltersContainer,
            // which shares that ordinary set, isn't named here and keeps it through the default
            // case.
            return {{kNameColumn},
                    {kSizeColumn},
                    {kStartDateColumn},
                    {kEndDateColumn},
                    {kDownloadCountColumn, 120}};
        default:
            return FactoryColumnSet(container);
    }
}

gui::PropertyID FactorySortColumn(std::uint32_t container) {
    // The factory set of My Servers holds no kNameColumn, and favourites have no order rule there:
    // sorting on it would leave all of them equal.
    return container == kMyServersContainer ? kServerNameColumn : kNameColumn;
}

}  // namespace zl
