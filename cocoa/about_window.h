#pragma once

// The About window: the name and version, and the maker's web site and e-mail address as links
// opened by the user's browser or mail program. Every request opens another window.

class QWidget;

namespace zl {

QWidget* ShowAboutWindow();

}  // namespace zl
