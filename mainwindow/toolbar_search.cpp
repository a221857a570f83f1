/*
 * Keeps the main list in step with the text of a toolbar search field and remembers past searches.
 * Typing, a recent search picked from the menu and cancelling all end in FilterListBySearchText,
 * which compares the new text with the last one, picks the cheapest change that suits and posts it
 * to the list. Recording is separate: it waits for a pause in typing, or happens at once on accept
 * or a menu choice. The field's handlers share one FieldState, which holds the access to the
 * search text in force and the pending timer.
 */
#include "mainwindow/toolbar_search.h"

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <algorithm>
#include <limits>

#include "core/containers.h"
#include "core/main_list_changes.h"
#include "core/preferences.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "mainwindow/toolbox_helpers.h"
#include "platform/gui/painter.h"
#include "platform/gui/search_field.h"
#include "platform/strings/localized_strings.h"
#include "queue/container_view.h"
#include "queue/download_element.h"

namespace zl {
namespace {

bool DownloadsShown() {
    return IsContainerShown(kMyDownloadsContainer) || IsFolderOrMixedViewShown() ||
           IsHostContainerShown();
}

void ScrollToLastRows(MainList& list) {
    // The scroll bar stops at its end.
    list.ScrollMainListTo(std::numeric_limits<std::int32_t>::max());
}

// Works on the rows now in the list, whatever their kind, so it also serves containers that show
// no downloads. Rows are gathered first and posted as one change after the loop.
void Narrow(MainList& list, const std::string& text) {
    std::vector<std::uintptr_t> leaving;
    for (const std::uintptr_t row : list.AllMainListRows()) {
        if (!RowMatchesSearchText(row, text)) {
            leaving.push_back(row);
        }
    }
    if (!leaving.empty()) {
        PostMainListChange(MainListChange::RowsRemoved(std::move(leaving)));
    }
    ScrollToLastRows(list);
}

// Only downloads come and go; a text that got shorter at its end can only bring rows back.
void AddAndRemove(MainList& list, const std::string& text, const std::string& last, bool removing) {
    std::vector<std::uintptr_t> coming;
    std::vector<std::uintptr_t> leaving;
    // Goes through the items of the shown containers, not the list's rows: a row filtered out
    // earlier is no longer in the list and could not be found there.
    for (const std::uintptr_t row : CopyShownItems()) {
        const DownloadQueueElement* element = ElementFromRow(row);
        if (!element) {
            continue;
        }
        const bool matches = ItemMatchesSearchText(*element, text);
        const bool matched = ItemMatchesSearchText(*element, last);
        // Only rows whose match changed between the two texts are posted. One that matches both is
        // already in the list, and adding it again would show it twice.
        if (matches && !matched) {
            coming.push_back(row);
        } else if (removing && matched && !matches) {
            leaving.push_back(row);
        }
    }
    if (!coming.empty()) {
        PostMainListChange(MainListChange::RowsAdded(0, std::move(coming)));
    }
    if (removing) {
        if (!leaving.empty()) {
            PostMainListChange(MainListChange::RowsRemoved(std::move(leaving)));
        }
        ScrollToLastRows(list);
    }
}

// Shared by the field's handlers and the item's makeView, so it outlives a single field. The timer
// stays null until the first key is typed.
struct FieldState {
    SearchFieldContext context;
    std::shared_ptr<RunLoopTimer> recordTimer;
};

// The 'Zepm' path: the text put in the field is a chosen search, recorded and filtered at once.
void ChooseSearch(gui::SearchField& field, const FieldState& state, const std::string& text) {
    // The text set here comes from the program, not from a key, so the steps KeyTyped would spread
    // over time are done directly below.
    field.SetText(text);
    // Read back: `text` may be an entry of the recent searches, which recording reorders.
    const std::string chosen = field.Text();
    RecordRecentSearch(gSettings.recentSearches, chosen);
    FilterListBySearchText(chosen, state.context);
    field.SetDescriptiveText(LocalizedString("Search"));
}

void KeyTyped(gui::SearchField& field, FieldState& state) {
    // Each key pushes the recording back: keys at 0 and 300 ms put it at 800 ms, so half-typed
    // words are not stored. The filtering below does not wait.
    if (state.recordTimer) {
        state.recordTimer->SetNextFireIn(kRecentSearchDelay);
    } else {
        QPointer<gui::SearchField> guarded(&field);
        state.recordTimer = RunLoop::Current().AddTimer(
            kRecentSearchDelay, Duration::zero(), [guarded](RunLoopTimer&) {
                if (guarded) {
                    RecordRecentSearch(gSettings.recentSearches, guarded->Text());
                }
            });
    }
    FilterListBySearchText(field.Text(), state.context);
}

void BuildRecentSearchesMenu(QMenu& menu, gui::SearchField& field,
                             const std::shared_ptr<FieldState>& state) {
    menu.addAction(QString::fromStdString(LocalizedString("Recent Searches")))->setEnabled(false);
    QPointer<gui::SearchField> guarded(&field);
    const Array& recent = gSettings.recentSearches;
    for (std::size_t index = 0; index < recent.size() && index < kMaxRecentSearches; ++index) {
        const std::string* text = recent[index].AsString();
        QAction* item = menu.addAction(QString::fromStdString(text ? *text : std::string()));
        // Captures the position, not the text, and looks it up again when chosen. If the list has
        // shrunk since, or the entry is no string, nothing happens.
        QObject::connect(item, &QAction::triggered, &menu, [guarded, state, index] {
            const Array& now = gSettings.recentSearches;
            const std::string* chosen = index < now.size() ? now[index].AsString() : nullptr;
            if (!guarded || !chosen) {
                return;
            }
            ChooseSearch(*guarded, *state, *chosen);
        });
    }
    menu.addSeparator();
    QAction* clear =
        menu.addAction(QString::fromStdString(LocalizedString("Clear Recent Searches")));
    QObject::connect(clear, &QAction::triggered, &menu, [] { gSettings.recentSearches.clear(); });
    menu.setFont(gui::ThemeFontOf(gui::ThemeFont::kSmallSystem));
}

gui::SearchField* MakeSearchField(QWidget* parent, const std::shared_ptr<FieldState>& state) {
    // A new field is empty, so the text in force must be too. With "ab" left over, typing "a"
    // would count as shortening and only add rows instead of narrowing.
    state->context.setLastSearchText({});
    auto* field = new gui::SearchField(parent);
    field->SetDescriptiveText(LocalizedString("Search"));
    field->setMinimumWidth(150);
    field->setMaximumWidth(250);
    field->SetMenuBuilder(
        [field, state](QMenu& menu) { BuildRecentSearchesMenu(menu, *field, state); });
    field->SetKeyHandler([field, state] { KeyTyped(*field, *state); });
    field->SetAcceptHandler(
        [field] { RecordRecentSearch(gSettings.recentSearches, field->Text()); });
    // Cancelling chooses the empty text, which is not recorded. After a search for "ab" it brings
    // back the hidden downloads, or reloads the list where other rows are shown.
    field->SetCancelHandler([field, state] { ChooseSearch(*field, *state, {}); });
    // The pending recording goes with the field; a field made later arms a timer of its own.
    QObject::connect(field, &QObject::destroyed, [state] {
        if (state->recordTimer) {
            state->recordTimer->Invalidate();
            state->recordTimer.reset();
        }
    });
    return field;
}

}  // namespace

void RecordRecentSearch(Array& recent, std::string_view text) {
    if (text.empty()) {
        return;
    }
    const auto same = std::find_if(recent.begin(), recent.end(), [text](const Value& entry) {
        const std::string* stored = entry.AsString();
        return stored && *stored == text;
    });
    if (same != recent.end()) {
        // Moves the found entry to the front and shifts those before it down by one: with a, b, c
        // stored, recording c gives c, a, b. The length stays the same.
        std::rotate(recent.begin(), same, same + 1);
        return;
    }
    recent.insert(recent.begin(), Value::String(std::string(text)));
    if (recent.size() > kMaxRecentSearches) {
        recent.resize(kMaxRecentSearches);
    }
}

SearchFilterAction ChooseSearchFilterAction(std::string_view text, std::string_view last,
                                            bool downloadsShown) {
    if (text == last) {
        return SearchFilterAction::kNone;
    }
    // Tested before downloadsShown because narrowing needs only the rows already listed. From "fo"
    // to "foo" narrows; with downloads shown, "foo" to "fo" only adds, and "foo" to "bar" adds and
    // removes.
    if (last.empty() || text.starts_with(last)) {
        return SearchFilterAction::kNarrow;
    }
    if (!downloadsShown) {
        return SearchFilterAction::kReload;
    }
    return last.starts_with(text) ? SearchFilterAction::kAddOnly
                                  : SearchFilterAction::kAddAndRemove;
}

void FilterListBySearchText(const std::string& text, const SearchFieldContext& context) {
    const std::string last = context.lastSearchText();
    const SearchFilterAction action = ChooseSearchFilterAction(text, last, DownloadsShown());
    if (action == SearchFilterAction::kNone) {
        return;
    }
    // Stored before the list changes: the reload is passed no text, and the next call compares
    // against this one.
    context.setLastSearchText(text);
    MainList& list = Service<MainList>();
    switch (action) {
        case SearchFilterAction::kNarrow:
            Narrow(list, text);
            break;
        case SearchFilterAction::kAddOnly:
        case SearchFilterAction::kAddAndRemove:
            AddAndRemove(list, text, last, action == SearchFilterAction::kAddAndRemove);
            break;
        case SearchFilterAction::kReload:
            ReloadMainList();
            break;
        case SearchFilterAction::kNone:
            break;
    }
    PostMainListChange(MainListChange::CountChanged());
}

std::shared_ptr<gui::ToolbarItem> CreateCustomToolbarItem(std::string identifier,
                                                          SearchFieldContext context) {
    if (!context.lastSearchText || !context.setLastSearchText) {
        return nullptr;
    }
    auto item = std::make_shared<gui::ToolbarItem>(std::move(identifier));
    item->className = kCustomToolbarItemClass;
    auto data = std::make_shared<CustomToolbarItemData>();
    // GetSearchField casts to exactly this shared_ptr type. Storing another type here would make
    // it return null.
    item->instanceData = data;
    item->helpText = LocalizedString("Search");
    auto state = std::make_shared<FieldState>(FieldState{std::move(context), nullptr});
    item->makeView = [state, data](QWidget* parent) {
        // Each new view replaces the remembered field. As a QPointer it turns null by itself when
        // the toolbar deletes the field.
        data->searchField = MakeSearchField(parent, state);
        return data->searchField.data();
    };
    return item;
}

gui::SearchField* GetSearchField(gui::Toolbar& mainToolbar) {
    const std::any* object = GetSearchToolbarItem(mainToolbar);
    const auto* data =
        object ? std::any_cast<std::shared_ptr<CustomToolbarItemData>>(object) : nullptr;
    return data && *data ? (*data)->searchField.data() : nullptr;
}

}  // namespace zl
