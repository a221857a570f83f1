/*
 * Builds rows and does the set and index work on them for the source list. The functions keep no
 * state, and their results share the rows they were given through shared pointers instead of
 * copying them.
 */
#include "mainwindow/source_list_rows.h"

#include <algorithm>
#include <iterator>

namespace zl {

RowRef ZLCustomListRowCreate(std::string label, SourceListIcon icon, std::uint32_t identifier) {
    return std::make_shared<ZLCustomListRow>(std::move(label), icon, identifier);
}

RowSet CreateSetMinusSet(const RowSet& a, const RowSet& b) {
    RowSet result;
    // Both sets order their rows by pointer, the common sorted order that std::set_difference
    // needs.
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(),
                        std::inserter(result, result.end()));
    return result;
}

RowSet CreateSetUnionSet(const RowSet& a, const RowSet& b) {
    RowSet result = a;
    AddValuesFromSet(result, b);
    return result;
}

RowSet CreateSetFromArray(const RowArray& rows) {
    return RowSet(rows.begin(), rows.end());
}

RowRef GetAnySetValue(const RowSet& set) {
    // The row with the lowest address, which says nothing of its place in the list.
    return set.empty() ? nullptr : *set.begin();
}

void AddValuesFromSet(RowSet& destination, const RowSet& source) {
    destination.insert(source.begin(), source.end());
}

SelectionBounds ZLCustomListGetSelectionBounds(const RowArray& rows, const RowSet& set) {
    // Starts inverted, so min and max need no first case: with 8 rows, members at 2 and 5 turn {8,
    // -1} into {2, 5}.
    SelectionBounds bounds{static_cast<int>(rows.size()), -1};
    for (const RowRef& row : set) {
        if (row->IsSeparator()) {
            continue;
        }
        const auto found = std::find(rows.begin(), rows.end(), row);
        if (found == rows.end()) {
            continue;
        }
        const int index = static_cast<int>(found - rows.begin());
        bounds.first = std::min(bounds.first, index);
        bounds.last = std::max(bounds.last, index);
    }
    return bounds;
}

std::unordered_map<std::uint32_t, RowRef> ZLCustomListCreateIdentifierMap(const RowArray& rows) {
    std::unordered_map<std::uint32_t, RowRef> map;
    for (const RowRef& row : rows) {
        map[row->Identifier()] = row;
    }
    return map;
}

}  // namespace zl
