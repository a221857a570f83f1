/*
 * Decides whether one row goes before another by looking up both records and comparing them by a
 * rule for their kind. Group-like rows have a fixed rule, and the others take theirs from the spec
 * of the sort column. False in both directions means equal, which is also the answer wherever no
 * rule applies.
 */
#include "mainwindow/main_list_sorting.h"

#include "mainwindow/main_list_columns.h"
#include "mainwindow/main_list_rows.h"
#include "platform/gui/key_value.h"
#include "queue/filters.h"
#include "queue/folders.h"
#include "queue/history.h"

namespace zl {
namespace {

// Case is ignored: "alpha" goes before "Beta", although a plain byte comparison would put the
// capital first.
bool TextBefore(std::string_view a, std::string_view b) {
    return gui::CompareCaseInsensitive(a, b) < 0;
}

template <typename Record>
bool Before(RowsBefore<Record> before, const Record& a, const Record& b) {
    // A column without a rule for this kind of record has an empty one, which makes the rows
    // equal.
    return before && before(a, b);
}

// The rules of the sort column for rows of one kind.
bool ColumnOrder(const ColumnSpec& column, const MainListRow& a, const MainListRow& b) {
    // Looks at a.kind alone, so the caller must have checked that both kinds match; otherwise b's
    // record could be null.
    switch (a.kind) {
        case RowKind::kElement:
            return Before(column.element.before, *a.element, *b.element);
        case RowKind::kUpload:
            return Before(column.upload.before, *a.upload, *b.upload);
        case RowKind::kReceivedFile:
            return Before(column.receivedFile.before, *a.receivedFile, *b.receivedFile);
        case RowKind::kFavourite:
            return Before(column.favourite.before, *a.favourite, *b.favourite);
        default:
            return false;
    }
}

}  // namespace

bool QueueListCompareItems(gui::ItemID itemA, gui::ItemID itemB, gui::PropertyID property) {
    const MainListRow a = ClassifyRow(itemA);
    const MainListRow b = ClassifyRow(itemB);
    if (a.kind != b.kind) {
        return false;
    }
    // Folders, filters, days and computers keep their order whatever the sort column.
    switch (a.kind) {
        case RowKind::kHistoryDay:
            // Newer days first in increasing order.
            return a.day->dayKey >= b.day->dayKey;
        case RowKind::kFolder:
            return TextBefore(a.folder->name, b.folder->name);
        case RowKind::kFilter:
            return TextBefore(a.filter->name, b.filter->name);
        case RowKind::kRendezvous:
            return TextBefore(a.rendezvous->serviceName, b.rendezvous->serviceName);
        case RowKind::kHost:
            return TextBefore(ConnectedHostLabel(*a.host), ConnectedHostLabel(*b.host));
        default:
            break;
    }
    // Two rows whose records have gone also get here and fall to ColumnOrder's default.
    const ColumnSpec* column = FindColumnSpec(property);
    return column && ColumnOrder(*column, a, b);
}

}  // namespace zl
