#include "mainwindow/main_list_columns.h"

#include <array>

#include "platform/gui/localized_strings.h"

namespace zl {
namespace {

using gui::CellKind;
using gui::HAlign;

constexpr std::uint32_t kE = gui::kColumnEditable;
constexpr std::uint32_t kSel = gui::kColumnSelection;
constexpr std::uint32_t kM = gui::kColumnMovable;
constexpr std::uint32_t kS = gui::kColumnSortable;
constexpr std::uint32_t kT = gui::kColumnTypeSelect;

enum class Place { kAppended, kFirst, kSecond };

struct Spec {
    gui::PropertyID property;
    const char* title;
    CellKind kind;
    std::uint32_t flags;
    int minimum;
    int maximum;
    int titleOffset;
    HAlign justification;
    Place place;
};

constexpr HAlign kL = HAlign::kLeft;
constexpr HAlign kC = HAlign::kCenter;

constexpr std::array<Spec, 25> kSpecs = {{
    {kNameColumn, "Name", CellKind::kIconAndText, kE | kSel | kM | kS | kT, 60, 400, 0, kL,
     Place::kAppended},
    {kCustomNameColumn, "Name", CellKind::kCustom, kE | kSel | kM | kS, 60, 400, 0, kL,
     Place::kAppended},
    {kServerNameColumn, "Name", CellKind::kText, kE | kSel | kM | kS | kT, 60, 400, 0, kL,
     Place::kAppended},
    {kStatusColumn, "Status", CellKind::kCustom, kSel | kM | kS, 40, 250, 0, kC, Place::kAppended},
    {kCellButtonsColumn, "", CellKind::kCustom, 0, 60, 60, 0, kL, Place::kFirst},
    {kIconButtonColumn, "", CellKind::kCustom, 0, 28, 28, 0, kC, Place::kFirst},
    {kSizeColumn, "Size", CellKind::kText, kSel | kM | kS, 40, 200, 0, kC, Place::kAppended},
    {kRateColumn, "KB/s", CellKind::kText, kSel | kM | kS, 40, 150, 0, kC, Place::kAppended},
    {kElapsedTimeColumn, "Elapsed Time", CellKind::kText, kSel | kM | kS, 50, 200, 0, kC,
     Place::kAppended},
    {kEstimatedTimeColumn, "Est. Time", CellKind::kText, kSel | kM | kS, 60, 200, 0, kC,
     Place::kAppended},
    {kDownloadCountColumn, "Download Count", CellKind::kText, kSel | kM | kS, 40, 190, 0, kC,
     Place::kAppended},
    {kUploadCountColumn, "Upload Count", CellKind::kText, kSel | kM | kS, 40, 190, 0, kC,
     Place::kAppended},
    {kConnectionCountColumn, "N.O.C", CellKind::kText, kSel | kM | kS, 40, 120, -8, kC,
     Place::kAppended},
    {kPercentColumn, "%", CellKind::kText, kSel | kM | kS, 50, 105, -4, kC, Place::kAppended},
    {kPriorityColumn, "!", CellKind::kIcon, kS, 30, 30, -10, kC, Place::kSecond},
    {kStartDateColumn, "Start Date", CellKind::kText, kSel | kM | kS, 50, 200, 0, kL,
     Place::kAppended},
    {kEndDateColumn, "End Date", CellKind::kText, kSel | kM | kS, 50, 200, 0, kL, Place::kAppended},
    {kReceivedDateColumn, "Received Date", CellKind::kText, kSel | kM | kS, 50, 200, 0, kL,
     Place::kAppended},
    {kURLColumn, "URL", CellKind::kText, kSel | kM | kS, 50, 800, 0, kL, Place::kAppended},
    {kAddressColumn, "Address", CellKind::kText, kSel | kM | kS, 50, 180, 0, kL, Place::kAppended},
    {kServerStatusColumn, "Status", CellKind::kText, kSel | kM | kS, 100, 200, 0, kL,
     Place::kAppended},
    {kServerIconColumn, "", CellKind::kIcon, kSel | kM | kS, 30, 30, -10, kC, Place::kAppended},
    {kConnectedAsColumn, "Connected As", CellKind::kText, kSel | kM | kS, 50, 110, 0, kL,
     Place::kAppended},
    {kUserNameColumn, "User Name", CellKind::kText, kSel | kM | kS, 50, 110, 0, kL,
     Place::kAppended},
    {kRemoteHostColumn, "Remote Host", CellKind::kText, kSel | kM | kS, 200, 400, -4, kL,
     Place::kAppended},
}};

const Spec* FindSpec(gui::PropertyID property) {
    for (const Spec& spec : kSpecs) {
        if (spec.property == property) {
            return &spec;
        }
    }
    return nullptr;
}

// Titles follow the localized strings, except the empty ones and the two signs.
std::string HeaderTitle(const char* english) {
    const std::string_view title(english);
    if (title.empty() || title == "%" || title == "!") {
        return std::string(title);
    }
    return gui::LocalizedString(title);
}

gui::ListColumn ColumnOf(const Spec& spec) {
    return gui::ListColumn{
        spec.property, spec.kind,        spec.flags,         spec.minimum,
        spec.maximum,  spec.titleOffset, spec.justification, HeaderTitle(spec.title)};
}

}  // namespace

std::optional<gui::ListColumn> MainListColumnSpec(gui::PropertyID property) {
    const Spec* spec = FindSpec(property);
    return spec ? std::optional<gui::ListColumn>(ColumnOf(*spec)) : std::nullopt;
}

bool AddMainListColumn(gui::ListControl& list, gui::PropertyID property) {
    const Spec* spec = FindSpec(property);
    if (!spec) {
        return false;
    }
    const int position = spec->place == Place::kFirst    ? 0
                         : spec->place == Place::kSecond ? std::min(1, list.ColumnCount())
                                                         : -1;
    // A column that is already there is left alone, as the toolbox refuses a second one.
    list.AddColumn(ColumnOf(*spec), position);
    return true;
}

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
    return container == kMyServersContainer ? kServerNameColumn : kNameColumn;
}

}  // namespace zl
