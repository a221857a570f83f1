#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/four_char_code.h"
#include "platform/runtime/result_codes.h"
#include "platform/values/value.h"

namespace zl {

struct DownloadQueueElement;

// One filter.
struct DownloadFilter {
    std::string name;                     // also names its folder; unique in the table
    std::vector<std::string> extensions;  // compared exactly, as stored
    bool relative = true;  // the folder "name" inside the default download folder; else a path
    bool expanded = false;
};

// The filters in the order of the "Filters" array.
extern std::vector<std::shared_ptr<DownloadFilter>> gFilters;
// Set when the filters changed so that finished files must be filed again.
extern bool gRefileAfterFilterChange;

// Builds the table from "Filters", or the five default filters when it is no array.
void LoadFilters(const Value& filters);
Value CopyFiltersForPrefs();
// Installs the edited filters; a record of a name already in the table is kept and updated.
// With the re-file flag, every finished element is filed again and the flag cleared.
void SetFilters(const std::vector<DownloadFilter>& records);
// The clear-filters command after its confirmation.
void ClearFilters();

// None when "use filters" is off; else the first filter with a name whose extension ends the
// file name (case counts).
std::shared_ptr<DownloadFilter> FindFilterForFile(std::string_view fileName);
// A filter's row is its name: the names are unique, and a renamed filter is a record of its own.
std::uintptr_t RowOf(const DownloadFilter& filter);
// Main thread; none when no filter has that name.
std::shared_ptr<DownloadFilter> FindFilterNamed(std::string_view name);
// The filter's folder, made with its parents when missing. 0; -43 when it cannot be found or
// made; -48 when an absolute path names no folder. `folder` is the default folder unless 0.
OSStatus ResolveFilterFolder(const std::filesystem::path& defaultFolder,
                             std::filesystem::path& folder, const std::string& path, bool relative);
// Files one finished element again into its filter's folder or the default download folder.
void ApplyFilterToItem(DownloadQueueElement& element);

}  // namespace zl
