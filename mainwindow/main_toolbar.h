#pragma once

// The queue window's main toolbar "com.quarnel.zephlow.mainToolbar": its delegate makes the
// command items from their identifiers; the toolbar keeps its configuration in the preferences.
// The search field and the bandwidth slider items are not made here yet: a configuration that
// names them goes without them.

#include <memory>
#include <string>
#include <vector>

#include "platform/gui/toolbar.h"

namespace zl {

inline constexpr char kMainToolbarIdentifier[] = "com.quarnel.zephlow.mainToolbar";

class MainToolbarDelegate : public gui::ToolbarDelegate {
  public:
    std::vector<std::string> DefaultIdentifiers() override;
    std::vector<std::string> AllowedIdentifiers() override;
    std::shared_ptr<gui::ToolbarItem> CreateItem(const std::string& identifier) override;
};

// The toolbar with its saved configuration, or the default set at the small size on a first
// start.
std::unique_ptr<gui::Toolbar> CreateMainToolbar(MainToolbarDelegate& delegate);

}  // namespace zl
