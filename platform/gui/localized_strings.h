#pragma once

// The string table lives below the windows; the window layer names it as its own.

#include "platform/strings/localized_strings.h"

namespace zl::gui {
using zl::ClearStringTable;
using zl::FormatArg;
using zl::FormatString;
using zl::LoadStringTable;
using zl::LoadStringTableForUserLanguage;
using zl::LocalizedString;
}  // namespace zl::gui
