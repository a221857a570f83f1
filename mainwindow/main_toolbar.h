#pragma once

// The queue window's main toolbar "com.quarnel.zephlow.mainToolbar": its delegate makes the
// command items from their identifiers; the toolbar keeps its configuration in the preferences.
// The search field and the bandwidth slider are custom items of their own
// (toolbar_search.h, bandwidth_slider.h); the search field follows the display mode and size.

#include <memory>
#include <string>
#include <vector>

#include "mainwindow/toolbar_search.h"
#include "platform/gui/toolbar.h"

namespace zl {

inline constexpr char kMainToolbarIdentifier[] = "com.quarnel.zephlow.mainToolbar";

class MainToolbarDelegate : public gui::ToolbarDelegate {
  public:
    // What the search item works on; without it the toolbar goes without a search item.
    void SetSearchContext(SearchFieldContext context) { search_ = std::move(context); }

    std::vector<std::string> DefaultIdentifiers() override;
    std::vector<std::string> AllowedIdentifiers() override;
    std::shared_ptr<gui::ToolbarItem> CreateItem(const std::string& identifier) override;

  private:
    SearchFieldContext search_;
};

// The main toolbar's item identifier for a suffix ("searchItem": "com.quarnel.zephlow.
// mainToolbar.searchItem").
std::string MainToolbarIdentifier(const char* suffix);

// The toolbar with its saved configuration, or the default set at the small size on a first
// start; its widget is made, so the search field exists when the toolbar holds it.
std::unique_ptr<gui::Toolbar> CreateMainToolbar(MainToolbarDelegate& delegate);

}  // namespace zl
