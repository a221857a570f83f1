#pragma once

// The application's icons, registered under four-character types. The artwork is ours:
// resources/icons/<name>.png when present, else drawn from a small built-in description.

#include <QIcon>
#include <string_view>

#include "platform/runtime/four_char_code.h"
#include "platform/runtime/result_codes.h"

namespace zl::gui {

// Registers the icon <name>.png of resources/icons for (creator, type). fnfErr when the file is
// missing; the type keeps any icon registered before.
OSStatus RegisterIconFile(FourCharCode creator, FourCharCode type, std::string_view name);
void RegisterIcon(FourCharCode creator, FourCharCode type, const QIcon& icon);
// The registered icon, or a null icon.
QIcon IconFor(FourCharCode creator, FourCharCode type);
void UnregisterAllIcons();

// An icon for a file-name extension from the desktop's icon theme ("" for a name without one),
// or the style's document icon.
QIcon IconForExtension(std::string_view extension);

}  // namespace zl::gui
