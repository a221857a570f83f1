#pragma once

// The main toolbar's search item (class "com.quarnel.customtoolbaritem"): a search field that
// filters the main list as the user types, records the text among the ten recent searches half
// a second after the last key, and offers those searches again in its menu. The search text in
// force is the queue window's, reached through the context.

#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/gui/toolbar.h"
#include "platform/runtime/run_loop.h"
#include "platform/values/value.h"

namespace zl {

namespace gui {
class SearchField;
}

inline constexpr std::size_t kMaxRecentSearches = 10;
inline constexpr Duration kRecentSearchDelay = std::chrono::milliseconds(500);

// An equal entry (case-sensitive) moves to the front; else the text goes in front and the
// eleventh entry drops out. An empty text is not recorded.
void RecordRecentSearch(Array& recent, std::string_view text);

// How the list follows a change of the search text from `last` to `text`.
enum class SearchFilterAction {
    kNone,          // the same text
    kNarrow,        // a longer text (or the first): only rows that stop matching go
    kAddOnly,       // a shorter text: only rows that start matching come
    kAddAndRemove,  // another text: both
    kReload,        // another text where the shown rows are not plain downloads
};
// `downloadsShown`: the shown containers include My Downloads, a user folder or a mixed view,
// or a remote host.
SearchFilterAction ChooseSearchFilterAction(std::string_view text, std::string_view last,
                                            bool downloadsShown);

struct SearchFieldContext {
    std::function<std::string()> lastSearchText;
    std::function<void(std::string)> setLastSearchText;
};

// Makes `text` the search text in force and adds or removes the main list's rows to match.
void FilterListBySearchText(const std::string& text, const SearchFieldContext& context);

// The item, its field made when the toolbar shows it. Null for an empty context.
std::shared_ptr<gui::ToolbarItem> CreateCustomToolbarItem(std::string identifier,
                                                          SearchFieldContext context);

// What the item class keeps for an item: its saved data (none: empty) and its field, null
// until the toolbar shows the item.
struct CustomToolbarItemData {
    std::string savedData;
    QPointer<gui::SearchField> searchField;
};

// The main toolbar's search field; null when the toolbar has no search item or does not show it.
gui::SearchField* GetSearchField(gui::Toolbar& mainToolbar);

}  // namespace zl
