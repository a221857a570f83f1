#pragma once

// The view options window: the main list's column chooser, one check box per optional column,
// ticked when the list shows that column now. Its layout suits the shown container (downloads,
// a remote host, My Uploads, Received Files). OK adds the ticked columns that are missing and
// removes the unticked ones that are shown; Cancel and the close box change nothing. Main thread.

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/gui/list_control.h"
#include "platform/runtime/four_char_code.h"

namespace zl {

namespace gui {
class Window;
}

// One optional column: its check box, the command the box carries (none for 19), its property
// and the width a newly added column gets (0: the builder's). Taken from the column table.
struct ColumnOption {
    std::int32_t checkbox;
    FourCharCode command;
    gui::PropertyID property;
    int newWidth;
};
// In the order OK applies them, which is the order new columns are appended.
const std::vector<ColumnOption>& ColumnOptions();

// The window layout for what the main list shows.
std::string_view ViewOptionsWindowName(bool remoteHostShown, bool uploadsShown,
                                       bool receivedFilesShown);

// A column counts as shown when the list has it with a width above 0.
bool IsColumnShown(const gui::ListControl& list, gui::PropertyID property);

// Opens another window on the list, its boxes as the list is now; null when the nib is missing.
gui::Window* OpenViewOptionsWindow(gui::ListControl& list);

}  // namespace zl
