#pragma once

// The order of the main list's rows for its sort column. Rows of two kinds, and the columns a
// kind has no rule for, compare equal; the list's stable sort keeps equal rows in place.

#include "platform/gui/list_control.h"

namespace zl {

// True when a sorts before b in increasing order of the property.
bool QueueListCompareItems(gui::ItemID a, gui::ItemID b, gui::PropertyID property);

}  // namespace zl
