#pragma once

#include <string_view>
#include <vector>

#include "platform/gui/localized_strings.h"

namespace zl {

// The modeless alert: shows the formatted message in a window of its own and returns at once;
// the window goes when its OK button is clicked. Each call opens a new window. A missing nib
// shows nothing. The level (0, 1 or 2) does not change the look.
void ShowStandardAlert(int level, std::string_view format,
                       const std::vector<gui::FormatArg>& args = {});

}  // namespace zl
