#pragma once

// What changed among the main list's rows. The tables that own rows (the queue, uploads,
// received files, hosts, favourites) say so through the local notification centre instead of
// driving the window; the main list, and anything else that shows rows, listens. Rows are the
// main list's item IDs.

#include <cstdint>
#include <utility>
#include <vector>

namespace zl {

inline constexpr const char* kMainListChangedNotification = "main list changed";

struct MainListChange {
    enum class What {
        kRowsAdded,        // `rows` under `parent` (0: at the top level)
        kRowsRemoved,      // `rows`, wherever they are
        kAllRowsRemoved,   // every row: the shown container changed or emptied
        kRowsChanged,      // what `rows` show
        kAllRowsChanged,   // what every row shows
        kContainerClosed,  // `parent`'s row closed: its children went
        kCountChanged,     // the number of rows the footer counts
    };
    What what = What::kRowsChanged;
    std::uintptr_t parent = 0;
    std::vector<std::uintptr_t> rows;

    static MainListChange RowsAdded(std::uintptr_t parent, std::vector<std::uintptr_t> rows) {
        return {What::kRowsAdded, parent, std::move(rows)};
    }
    static MainListChange RowsRemoved(std::vector<std::uintptr_t> rows) {
        return {What::kRowsRemoved, 0, std::move(rows)};
    }
    static MainListChange AllRowsRemoved() { return {What::kAllRowsRemoved, 0, {}}; }
    static MainListChange RowsChanged(std::vector<std::uintptr_t> rows) {
        return {What::kRowsChanged, 0, std::move(rows)};
    }
    static MainListChange AllRowsChanged() { return {What::kAllRowsChanged, 0, {}}; }
    static MainListChange ContainerClosed(std::uintptr_t container) {
        return {What::kContainerClosed, container, {}};
    }
    static MainListChange CountChanged() { return {What::kCountChanged, 0, {}}; }

    // Rows came or went, as opposed to a redraw of rows that stay.
    bool ChangesWhichRows() const {
        return what != What::kRowsChanged && what != What::kAllRowsChanged;
    }
};

// Posts `change` as kMainListChangedNotification. On the main thread, listeners have seen it
// when this returns.
void PostMainListChange(MainListChange change);

// The change a kMainListChangedNotification carries; nullptr for any other notification.
struct LocalNotification;
const MainListChange* MainListChangeOf(const LocalNotification& note);

}  // namespace zl
