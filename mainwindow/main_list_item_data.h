#pragma once

// The main list's item data: the item flags of each row kind, the cells as the column table
// shows them, and the in-place rename of a favourite.

#include <QIcon>
#include <string_view>

#include "platform/gui/list_control.h"

namespace zl {

// Set by the rename command for the favourite row about to be edited; the next question whether
// a favourite is editable answers yes once and clears it.
extern bool gFavouriteRenameArmed;

// noErr when handled (also when nothing was set); errDataBrowserPropertyNotSupported when the
// row kind leaves the property to the list's default. The one value set is 2051 of a favourite.
OSStatus QueueListItemData(gui::ItemID item, gui::PropertyID property, gui::ItemData& data,
                           bool setValue);

// Renames the favourite (its record keeps its key, so its row stays); false, after the
// alert, for a name already taken (its own included) or an empty one.
struct Favourite;
bool RenameFavourite(const Favourite& favourite, std::string_view newName);

// The icon a row shows for a file name: the one of its extension, so it follows a rename. It is
// looked up once per extension (once for all names without "."), so drawing a cell stays cheap.
QIcon FileIconOfName(std::string_view fileName);

}  // namespace zl
