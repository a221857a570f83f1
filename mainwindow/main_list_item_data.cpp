/*
 * Answers the list control when it asks for, or sets, one property of one row. QueueListItemData
 * classifies the row, deals with a set value first, then with the flags of the row as a whole, and
 * last looks up the column and calls the show function it has for that kind of row. The returned
 * status tells the list whether to use the answer or its own default. A favourite's new name goes
 * through RenameFavourite, which changes the stored record and tells the user when the name is
 * refused.
 */
#include "mainwindow/main_list_item_data.h"

#include <QIcon>

#include "core/host_tables.h"
#include "core/toolbox_helpers.h"
#include "mainwindow/main_list_columns.h"
#include "mainwindow/main_list_rows.h"
#include "mainwindow/toolbox_helpers.h"
#include "platform/gui/localized_strings.h"
#include "queue/column_layout.h"
#include "sharing/favourites.h"

namespace zl {

bool gFavouriteRenameArmed = false;

namespace {

using gui::ItemData;
using gui::PropertyID;

bool IsItemProperty(PropertyID property) {
    return property == gui::kItemSelectableProperty || property == gui::kItemEditableProperty ||
           property == gui::kItemIsContainerProperty;
}

// Folders, filters, days and computers open to show what they hold; uploads can be selected;
// a favourite's name can be edited once the rename command asked for it.
OSStatus ItemProperty(RowKind kind, PropertyID property, ItemData& data) {
    switch (kind) {
        case RowKind::kFolder:
        case RowKind::kFilter:
        case RowKind::kHistoryDay:
        case RowKind::kHost:
        case RowKind::kRendezvous:
            // Editable is left to the list's default; selectable and container are both answered
            // with true.
            if (property == gui::kItemEditableProperty) {
                break;
            }
            data.boolean = true;
            return noErr;
        case RowKind::kUpload:
            if (property != gui::kItemSelectableProperty) {
                break;
            }
            data.boolean = true;
            return noErr;
        case RowKind::kFavourite:
            if (property != gui::kItemEditableProperty) {
                break;
            }
            // The flag names no row, so the first favourite asked about uses it up. An unarmed
            // question is still handled, but the boolean stays as the caller set it.
            if (gFavouriteRenameArmed) {
                gFavouriteRenameArmed = false;
                data.boolean = true;
            }
            return noErr;
        default:
            break;
    }
    return errDataBrowserPropertyNotSupported;
}

// Calls the show function a column has for this kind of record. A null one gives false, which
// QueueListItemData turns into "not supported", so the list falls back on its default.
template <typename Record>
bool Show(CellShow<Record> show, const Record& record, ItemData& data) {
    if (!show) {
        return false;
    }
    show(record, data);
    return true;
}

// Only the record that belongs to the row's kind is read. There is no default case, so a compiler
// that checks enum switches can point out a kind added later.
bool ShowCell(const ColumnSpec& column, const MainListRow& row, ItemData& data) {
    switch (row.kind) {
        case RowKind::kElement:
            return Show(column.element.show, *row.element, data);
        case RowKind::kUpload:
            return Show(column.upload.show, *row.upload, data);
        case RowKind::kReceivedFile:
            return Show(column.receivedFile.show, *row.receivedFile, data);
        case RowKind::kFolder:
            return Show(column.folder, *row.folder, data);
        case RowKind::kFilter:
            return Show(column.filter, *row.filter, data);
        case RowKind::kHistoryDay:
            return Show(column.historyDay, *row.day, data);
        case RowKind::kHost:
            return Show(column.host, *row.host, data);
        case RowKind::kRendezvous:
            return Show(column.rendezvous, *row.rendezvous, data);
        case RowKind::kFavourite:
            return Show(column.favourite.show, *row.favourite, data);
        case RowKind::kNone:
            break;
    }
    return false;
}

}  // namespace

OSStatus QueueListItemData(gui::ItemID item, gui::PropertyID property, gui::ItemData& data,
                           bool setValue) {
    if (item == gui::kNoItem) {
        return noErr;
    }
    const MainListRow row = ClassifyRow(item);
    // Favourites are the one kind that takes a value; a write to another row is turned down before
    // any record is read.
    if (setValue && row.kind != RowKind::kFavourite) {
        return errDataBrowserPropertyNotSupported;
    }
    // The rename's result is not passed on, because a refused name has already been reported to
    // the user. Missing text counts as an empty name.
    if (setValue && property == kServerNameColumn) {
        RenameFavourite(*row.favourite, data.text.value_or(""));
        return noErr;
    }
    // These flags belong to the row and not to a column, so they are answered before the column
    // lookup.
    if (IsItemProperty(property)) {
        return ItemProperty(row.kind, property, data);
    }
    const ColumnSpec* column = FindColumnSpec(property);
    return column && ShowCell(*column, row, data) ? noErr : errDataBrowserPropertyNotSupported;
}

bool RenameFavourite(const Favourite& favourite, std::string_view newName) {
    const std::string name(newName);
    // An edit ended without a change (Return, or a click elsewhere) names no other favourite.
    if (name == favourite.name) {
        return false;
    }
    // The record itself is renamed, so its name is copied before it changes.
    const std::string oldName = favourite.name;
    const char* refusal = nullptr;
    // The edit takes a whole record, so address, user and password are handed back unchanged
    // beside the new name.
    switch (EditFavourite(oldName, {name, favourite.address, favourite.user, favourite.password})) {
        case FavouriteEditResult::kChanged:
            return true;
        // A favourite that has gone in the meantime ends the rename without an alert.
        case FavouriteEditResult::kGone:
            return false;
        case FavouriteEditResult::kNameTaken:
            refusal = "There is already a favourite with that name.";
            break;
        case FavouriteEditResult::kEmptyName:
            refusal = "You cannot save a favourite with an empty name.";
            break;
    }
    // The translated text is passed as an argument, so a percent sign in it is not read as a
    // format.
    RunFormattedAlert(AlertType::Note, "%s", LocalizedString(refusal).c_str());
    return false;
}

QIcon FileIconOfName(std::string_view fileName) {
    QIcon icon;
    // Any dot will do: "a.tar.gz" and "notes." are both looked up by name.
    if (fileName.find('.') != std::string_view::npos) {
        GetIconForExtension(fileName, icon);
        return icon;
    }
    // The extension cache keeps nothing for a name without "."; its one icon is kept here.
    static const QIcon noExtension = [] {
        QIcon plain;
        GetIconForExtension("", plain);
        return plain;
    }();
    return noExtension;
}

}  // namespace zl
