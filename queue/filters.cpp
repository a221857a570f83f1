/*
 * Sorts finished files into folders by how their names end, and files them again when the filters
 * change. LoadFilters and SetFilters each build a whole new table and then swap it into gFilters,
 * the list the lookups read. A filter's name serves both as its key and as the path of its folder.
 * FileAgain joins the parts: it checks that a file still lies where filing left it, picks a
 * filter, resolves that filter's folder, moves the file and records the new place.
 */
#include "queue/filters.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "core/cocoa_bridge.h"
#include "core/containers.h"
#include "core/file_helpers.h"
#include "core/preferences.h"
#include "core/row_ids.h"
#include "queue/container_view.h"
#include "queue/download_element.h"

namespace zl {

// The order counts, since the first matching filter wins. Names are unique, because both functions
// that fill the list go through InsertFilter.
std::vector<std::shared_ptr<DownloadFilter>> gFilters;
// Good for one change: set it before calling SetFilters, which files the finished downloads again
// and then clears it.
bool gRefileAfterFilterChange = false;

namespace {

namespace fs = std::filesystem;

struct DefaultFilter {
    const char* name;
    std::vector<std::string> extensions;
};

const std::vector<DefaultFilter>& DefaultFilters() {
    static const std::vector<DefaultFilter> filters = {
        {"Applications", {".sit", ".sitx", ".dmg", ".hqx", ".gz", ".tgz", ".bin"}},
        {"Documents", {".doc", ".xls", ".pdf", ".txt"}},
        {"Images", {".gif", ".jpg", ".png", ".tiff", ".psd"}},
        {"Music", {".mp3", ".m4a", ".m4p", ".mp4", ".wav", ".aiff"}},
        {"Video", {".mov", ".mpeg", ".mpg", ".avi"}},
    };
    return filters;
}

// A later filter of the same name replaces the earlier one in its place.
void InsertFilter(std::vector<std::shared_ptr<DownloadFilter>>& table,
                  std::shared_ptr<DownloadFilter> filter) {
    const auto same = std::find_if(table.begin(), table.end(),
                                   [&](const auto& other) { return other->name == filter->name; });
    if (same != table.end()) {
        *same = std::move(filter);
    } else {
        table.push_back(std::move(filter));
    }
}

// A key that is absent or holds the wrong type leaves the default in place. Entries without a
// usable name are all called "F", so InsertFilter keeps only the last of them.
std::shared_ptr<DownloadFilter> FilterFromDictionary(const Dictionary& dict) {
    auto filter = std::make_shared<DownloadFilter>();
    filter->name = "F";
    const auto find = [&dict](const char* key) -> const Value* {
        const auto found = dict.find(key);
        return found == dict.end() ? nullptr : &found->second;
    };
    if (const Value* name = find("name"); name && name->AsString()) {
        filter->name = *name->AsString();
    }
    if (const Value* relative = find("relative"); relative && relative->AsBoolean()) {
        filter->relative = *relative->AsBoolean();
    }
    if (const Value* extensions = find("extensions"); extensions && extensions->AsArray()) {
        for (const Value& extension : *extensions->AsArray()) {
            if (const std::string* text = extension.AsString()) {
                filter->extensions.push_back(*text);
            }
        }
    }
    return filter;
}

// Expands "~" and "~/..." but leaves "~name" as it is. With HOME set to /home/u, "~/Music" loses
// two characters and becomes /home/u/Music. For a bare "~" the min gives 1, because substr(2) on a
// string of one character would throw.
fs::path ExpandTilde(const std::string& path) {
    if (path == "~" || path.starts_with("~/")) {
        const char* home = std::getenv("HOME");
        return fs::path(home ? home : "") / path.substr(std::min<std::size_t>(2, path.size()));
    }
    return path;
}

// A relative filter's path is joined to the default folder without expanding a tilde; an absolute
// path on the right side of the join replaces the default folder.
fs::path FilterFolderPath(const fs::path& defaultFolder, const std::string& path, bool relative) {
    return relative ? defaultFolder / path : ExpandTilde(path);
}

fs::path DefaultDownloadFolder() {
    fs::path folder;
    GetDefaultDownloadFolder(folder);
    return folder;
}

// Compares the folders themselves and not their spelling, so a path through a link matches its
// target. An error, such as a missing folder, counts as not the same.
bool SameFolder(const fs::path& a, const fs::path& b) {
    std::error_code error;
    return fs::equivalent(a, b, error);
}

// Only files that still lie where filing put them are filed again: in the default folder or
// in a filter's folder. A file the user moved elsewhere is left alone.
bool LiesWhereFilingPutIt(const fs::path& file, const fs::path& defaultFolder,
                          const std::vector<fs::path>& formerFilterFolders) {
    const fs::path folder = file.parent_path();
    const auto same = [&folder](const fs::path& other) { return SameFolder(folder, other); };
    return same(defaultFolder) ||
           std::any_of(formerFilterFolders.begin(), formerFilterFolders.end(), same) ||
           std::any_of(gFilters.begin(), gFilters.end(), [&](const auto& filter) {
               return same(FilterFolderPath(defaultFolder, filter->name, filter->relative));
           });
}

std::vector<fs::path> FilterFolders() {
    std::vector<fs::path> folders;
    for (const auto& filter : gFilters) {
        folders.push_back(
            FilterFolderPath(DefaultDownloadFolder(), filter->name, filter->relative));
    }
    return folders;
}

void FileAgain(DownloadQueueElement& element, const std::vector<fs::path>& formerFilterFolders);

// A destination that cannot be resolved, or that is the default folder itself, counts as none, so
// the filters still apply to the item.
bool HasOwnDestination(DownloadQueueElement& element, const fs::path& defaultFolder) {
    if (!element.destination) {
        return false;
    }
    fs::path destination;
    return element.destination->Resolve(destination) == noErr &&
           !SameFolder(destination, defaultFolder);
}

}  // namespace

// Anything but an array brings in the built-in filters. An empty array gives an empty table
// instead, which is how the state that ClearFilters stores survives a reload. Entries that are not
// dictionaries are skipped.
void LoadFilters(const Value& filters) {
    std::vector<std::shared_ptr<DownloadFilter>> table;
    if (const Array* entries = filters.AsArray()) {
        for (const Value& entry : *entries) {
            if (const Dictionary* dict = entry.AsDictionary()) {
                InsertFilter(table, FilterFromDictionary(*dict));
            }
        }
    } else {
        for (const DefaultFilter& filter : DefaultFilters()) {
            InsertFilter(table, std::make_shared<DownloadFilter>(
                                    DownloadFilter{filter.name, filter.extensions}));
        }
    }
    gFilters = std::move(table);
}

// Writes the three keys that FilterFromDictionary reads, so the two must change together. The list
// order is kept because matching depends on it.
Value CopyFiltersForPrefs() {
    Array filters;
    for (const auto& filter : gFilters) {
        Array extensions;
        for (const std::string& extension : filter->extensions) {
            extensions.push_back(Value::String(extension));
        }
        filters.push_back(Value::MakeDictionary({{"name", Value::String(filter->name)},
                                                 {"extensions", Value::MakeArray(extensions)},
                                                 {"relative", Value::Boolean(filter->relative)}}));
    }
    return Value::MakeArray(std::move(filters));
}

void SetFilters(const std::vector<DownloadFilter>& records) {
    // Must be taken before the loop below, which overwrites kept records in place: once a record's
    // relative value has changed, its old folder can no longer be worked out.
    const std::vector<fs::path> formerFolders = FilterFolders();
    std::vector<std::shared_ptr<DownloadFilter>> table;
    for (const DownloadFilter& record : records) {
        // Records are matched by name, so a renamed filter gets a new record.
        const auto kept = std::find_if(gFilters.begin(), gFilters.end(),
                                       [&](const auto& old) { return old->name == record.name; });
        std::shared_ptr<DownloadFilter> filter;
        if (kept != gFilters.end()) {
            filter = *kept;  // the list's rows refer to it
        } else {
            filter = std::make_shared<DownloadFilter>();
        }
        filter->name = record.name;
        filter->extensions = record.extensions;
        filter->relative = record.relative;
        InsertFilter(table, std::move(filter));
    }
    // The list's rows point at the former records until the reload drops them.
    const auto former = std::exchange(gFilters, std::move(table));
    if (IsContainerShown(kMyFiltersContainer)) {
        ReloadMainList();
    }
    if (gRefileAfterFilterChange) {
        // Runs after the swap, so that FileAgain chooses by the new filters while formerFolders
        // still tells where the old ones had put the files.
        gDownloadElements.With([&](ElementTable& elements) {
            for (auto& [uid, element] : elements) {
                if (element->completeFile) {
                    FileAgain(*element, formerFolders);
                }
            }
        });
        gRefileAfterFilterChange = false;
    }
}

void ClearFilters() {
    // Set before the call, so that files in the former filter folders are filed again. With no
    // filter left to match, their target is the default folder.
    gRefileAfterFilterChange = true;
    SetFilters({});
    SetPreferenceValue("Filters", Value::MakeArray({}));
}

// Built from the name, so the row follows a filter through SetFilters as long as its name stays
// the same.
std::uintptr_t RowOf(const DownloadFilter& filter) {
    return RowIDOfKey({.kind = RowKind::kFilter, .name = filter.name});
}

std::shared_ptr<DownloadFilter> FindFilterNamed(std::string_view name) {
    const auto found = std::find_if(gFilters.begin(), gFilters.end(),
                                    [&](const auto& filter) { return filter->name == name; });
    return found == gFilters.end() ? nullptr : *found;
}

// Null means that no filter applies, or that filters are switched off in the preferences. The test
// is a plain comparison of the name's end, dot included: with the built-in list, "a.tar.gz" goes
// to Applications through ".gz". If two filters share an ending, the earlier one gets the file.
std::shared_ptr<DownloadFilter> FindFilterForFile(std::string_view fileName) {
    if (!GetDefaultsBool("use filters")) {
        return nullptr;
    }
    for (const auto& filter : gFilters) {
        // The name is also the folder path, so a filter without one has no folder of its own to
        // offer.
        if (filter->name.empty()) {
            continue;
        }
        for (const std::string& extension : filter->extensions) {
            // An empty extension would claim every file.
            if (!extension.empty() && fileName.ends_with(extension)) {
                return filter;
            }
        }
    }
    return nullptr;
}

OSStatus ResolveFilterFolder(const fs::path& defaultFolder, fs::path& folder,
                             const std::string& path, bool relative) {
    // Set before anything can fail, so the caller has the default folder in hand whatever is
    // returned.
    folder = defaultFolder;
    const fs::path wanted = FilterFolderPath(defaultFolder, path, relative);
    std::error_code error;
    if (fs::exists(wanted, error)) {
        if (!fs::is_directory(wanted, error)) {
            // A plain file stands where the folder should be. A relative filter then falls back to
            // the default folder and reports success; for any other filter it is an error, and
            // FileAgain leaves the item where it is.
            return relative ? noErr : dupFNErr;
        }
    } else if (!CreateFolderWithParents(wanted)) {
        return fnfErr;
    }
    folder = wanted;
    return noErr;
}

void ApplyFilterToItem(DownloadQueueElement& element) {
    // No filter has changed here, so the current filter folders and the default one are enough to
    // tell whether the file was moved by hand.
    FileAgain(element, {});
}

namespace {

// Each early return leaves the file and its record as they were.
void FileAgain(DownloadQueueElement& element, const std::vector<fs::path>& formerFilterFolders) {
    const fs::path* resolved = ResolveItemAlias(element);
    const fs::path defaultFolder = DefaultDownloadFolder();
    if (!resolved || defaultFolder.empty()) {
        return;
    }
    const fs::path file = *resolved;
    if (HasOwnDestination(element, defaultFolder) ||
        !LiesWhereFilingPutIt(file, defaultFolder, formerFilterFolders)) {
        return;
    }
    // Stays the target when no filter matches, which is how a file comes back from a folder whose
    // filter is gone.
    fs::path target = defaultFolder;
    const std::string name = file.filename().string();
    if (const auto filter = FindFilterForFile(name)) {
        if (ResolveFilterFolder(defaultFolder, target, filter->name, filter->relative) != noErr) {
            return;
        }
    }
    if (SameFolder(file.parent_path(), target)) {
        return;  // already filed; moving it would only rename it
    }
    fs::path moved;
    // The file may get another name in the target folder, so the path in moved is the one
    // recorded, and only once the move has succeeded.
    if (MoveFileToUniqueName(file, target, name, moved) != noErr) {
        return;
    }
    RecordFinishedFile(element, moved);
}

}  // namespace

}  // namespace zl
