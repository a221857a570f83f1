/*
 * Turns a list of identifiers into toolbar items and keeps a Qt toolbar, the stored configuration
 * and the owner's handler in step with it. Load fills the list; later edits, whether from the
 * program, the customise dialog or the context menu, go through the same methods, which change the
 * model, then call Changed to rebuild and save, and then notify where a notification exists. Until
 * Widget is first called there is no bar and Rebuild does nothing, so the model can be loaded and
 * edited beforehand. Clicks go out as commands, and enabled states and titles come back through
 * the command status registry.
 */
#include "platform/gui/toolbar.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>
#include <set>

#include "platform/gui/command_status.h"
#include "platform/gui/commands.h"
#include "platform/gui/controls.h"
#include "platform/gui/icons.h"
#include "platform/gui/localized_strings.h"
#include "platform/gui/menu.h"
#include "platform/gui/search_field.h"
#include "platform/runtime/main_thread.h"

namespace zl::gui {
namespace {

QString ToQ(const std::string& text) {
    return QString::fromStdString(text);
}

// These identifiers are built by the toolbar itself, so the delegate is not asked to create them.
bool IsStandardItem(const std::string& identifier) {
    return identifier == kToolbarSeparatorIdentifier ||
           identifier == kToolbarFlexibleSpaceIdentifier ||
           identifier == kToolbarCustomizeIdentifier;
}

std::string StandardLabel(const std::string& identifier) {
    if (identifier == kToolbarSeparatorIdentifier) {
        return LocalizedString("Separator");
    }
    if (identifier == kToolbarFlexibleSpaceIdentifier) {
        return LocalizedString("Flexible Space");
    }
    // Reached for the customise item, and for any other identifier too, so callers check
    // IsStandardItem first.
    return LocalizedString("Customize");
}

// Four fifths of the application's font, as the small toolbar's labels are of the system font.
QFont SmallLabelFont() {
    QFont font = QApplication::font();
    constexpr double kScale = 0.8;
    // A font set in points reports a pixel size of -1 and is scaled in points below. The added 0.5
    // rounds to the nearest pixel: 16 gives 12.8 + 0.5 = 13.3, cut to 13.
    if (font.pixelSize() > 0) {
        font.setPixelSize(static_cast<int>(font.pixelSize() * kScale + 0.5));
    } else {
        font.setPointSizeF(font.pointSizeF() * kScale);
    }
    return font;
}

}  // namespace

void ToolbarItem::SetViewVisible(bool visible) {
    // Remembered even without a widget, because Rebuild applies it when the view is put in the
    // bar.
    viewVisible_ = visible;
    if (viewAction_) {
        // A widget inside a QToolBar is hidden through its action; the bar's layout manages the
        // widget's own visibility.
        viewAction_->setVisible(visible);
    }
}

void ToolbarItem::SetEnabled(bool enabled) {
    enabled_ = enabled;
    // Set by Rebuild to pass the state on to the widget or action now on the bar. Before the first
    // rebuild it is empty, and Rebuild reads the stored flag instead.
    if (changed_) {
        changed_();
    }
}

std::shared_ptr<ToolbarItem> MakeSearchFieldItem(std::string identifier, std::string className) {
    auto item = std::make_shared<ToolbarItem>(std::move(identifier));
    item->className = std::move(className);
    // Runs when the toolbar is realised, not here, so the item can exist and be saved without any
    // widget.
    item->makeView = [](QWidget* parent) {
        auto* field = new SearchField(parent);
        field->SetDescriptiveText(LocalizedString("Search"));
        field->setMinimumWidth(kSearchFieldMinimumWidth);
        field->setMaximumWidth(kSearchFieldMaximumWidth);
        return field;
    };
    return item;
}

std::shared_ptr<ToolbarItem> MakeSliderItem(std::string identifier, std::string className,
                                            int minimum, int maximum) {
    auto item = std::make_shared<ToolbarItem>(std::move(identifier));
    item->className = std::move(className);
    // The range is captured by value because the slider is made long after this function has
    // returned.
    item->makeView = [minimum, maximum](QWidget* parent) {
        auto* slider = new QSlider(Qt::Horizontal, parent);
        slider->setRange(minimum, maximum);
        slider->setMinimumWidth(100);
        return slider;
    };
    return item;
}

Value ToolbarConfigToValue(const ToolbarConfig& config) {
    Array identifiers;
    for (const auto& identifier : config.identifiers) {
        identifiers.push_back(Value::String(identifier));
    }
    // The modes are stored as the enum's numbers, so renumbering the enumerators would change the
    // meaning of saved configurations.
    return Value::MakeDictionary({
        {"TB Item Identifiers", Value::MakeArray(std::move(identifiers))},
        {"TB Display Mode", Value::Int32(static_cast<std::int32_t>(config.mode))},
        {"TB Size Mode", Value::Int32(static_cast<std::int32_t>(config.size))},
    });
}

std::optional<ToolbarConfig> ToolbarConfigFromValue(const Value& value) {
    const Dictionary* keys = value.AsDictionary();
    if (!keys) {
        return std::nullopt;
    }
    const auto found = keys->find("TB Item Identifiers");
    // A missing key and a value that is not an array both give null, and the whole configuration
    // is then rejected. An empty array is accepted and means an empty toolbar.
    const Array* identifiers = found == keys->end() ? nullptr : found->second.AsArray();
    if (!identifiers) {
        return std::nullopt;
    }
    ToolbarConfig config;
    for (const Value& identifier : *identifiers) {
        // Entries that are not strings are skipped and the rest keep their order.
        if (const std::string* text = identifier.AsString()) {
            config.identifiers.push_back(*text);
        }
    }
    auto number = [keys](const char* key) {
        const auto entry = keys->find(key);
        // A missing or non-integer entry reads as 0, which is kDefault in both enums, so it does
        // not spoil the identifiers.
        return entry == keys->end() ? 0 : entry->second.AsInteger().value_or(0);
    };
    const auto mode = number("TB Display Mode");
    const auto size = number("TB Size Mode");
    // Checked before the cast so that only declared enumerators get in: a stored 2 becomes
    // kIconOnly, while 7 or -1 becomes kDefault.
    config.mode = mode >= 0 && mode <= 3 ? static_cast<ToolbarDisplayMode>(mode)
                                         : ToolbarDisplayMode::kDefault;
    config.size = size >= 0 && size <= 2 ? static_cast<ToolbarDisplaySize>(size)
                                         : ToolbarDisplaySize::kDefault;
    return config;
}

Toolbar::Toolbar(std::string identifier, ToolbarDelegate& delegate)
    : identifier_(std::move(identifier)), delegate_(delegate) {
    // Items follow the one command status registry, as the menu bar does.
    statusWatch_ =
        CommandStatus::Instance().Watch([this](FourCharCode command, const CommandState& state) {
            // A state may carry an enabled flag, a title, both or neither; what it leaves out
            // stays as it is on the items.
            if (state.enabled) {
                SetCommandEnabled(command, *state.enabled);
            }
            if (state.title) {
                SetCommandLabel(command, *state.title);
            }
        });
}

Toolbar::~Toolbar() {
    // Items are shared and may outlive the toolbar, so their links to its widgets and actions are
    // cut here.
    for (auto& item : items_) {
        item->changed_ = nullptr;
        item->view_ = nullptr;
        item->viewAction_ = nullptr;
    }
    // A bar with a parent is left for that parent to delete. The QPointer is null if this has
    // already happened.
    if (widget_ && !widget_->parent()) {
        delete widget_.data();
    }
}

std::string Toolbar::ConfigPreferenceKey() const {
    return "HIToolbar Config " + identifier_;
}

std::shared_ptr<ToolbarItem> Toolbar::Make(const std::string& identifier) {
    if (IsStandardItem(identifier)) {
        auto item = std::make_shared<ToolbarItem>(identifier);
        item->label = StandardLabel(identifier);
        return item;
    }
    // May be null, which Load skips and InsertItem reports as false.
    return delegate_.CreateItem(identifier);
}

void Toolbar::Load(const std::optional<ToolbarConfig>& saved) {
    items_.clear();
    // A saved configuration with no identifiers still counts as saved and gives an empty bar, not
    // the default set.
    const auto identifiers = saved ? saved->identifiers : delegate_.DefaultIdentifiers();
    for (const auto& identifier : identifiers) {
        // An identifier that cannot be built is dropped from the model, so the next save no longer
        // lists it.
        if (auto item = Make(identifier)) {
            items_.push_back(std::move(item));
        }
    }
    mode_ = saved ? saved->mode : ToolbarDisplayMode::kDefault;
    size_ = saved ? saved->size : ToolbarDisplaySize::kDefault;
    // Rebuild rather than Changed: loading is not an edit and must not write the configuration
    // back.
    Rebuild();
}

bool Toolbar::KeepConfigurationIn(PreferenceDomain& domain) {
    const auto saved = ToolbarConfigFromValue(domain.Copy(ConfigPreferenceKey()));
    Load(saved);
    // The domain is captured by reference and has to outlive the saver. This takes the same single
    // slot as SetConfigurationSaver, so whichever is set last gets the changes.
    save_ = [&domain, key = ConfigPreferenceKey()](const ToolbarConfig& config) {
        domain.Set(key, ToolbarConfigToValue(config));
    };
    return saved.has_value();
}

ToolbarConfig Toolbar::Configuration() const {
    ToolbarConfig config;
    for (const auto& item : items_) {
        config.identifiers.push_back(item->Identifier());
    }
    config.mode = mode_;
    config.size = size_;
    return config;
}

ToolbarItem* Toolbar::ItemByIdentifier(const std::string& identifier) const {
    for (const auto& item : items_) {
        // The same identifier can appear more than once, as separators often do; the first one is
        // returned.
        if (item->Identifier() == identifier) {
            return item.get();
        }
    }
    return nullptr;
}

bool Toolbar::SetCommandEnabled(FourCharCode command, bool enabled) {
    bool found = false;
    for (const auto& item : items_) {
        // Zero means the item sends no command, so a request for command 0 matches nothing instead
        // of every such item.
        if (item->command == command && command != 0) {
            item->SetEnabled(enabled);
            found = true;
        }
    }
    return found;
}

bool Toolbar::SetCommandLabel(FourCharCode command, const std::string& label) {
    bool found = false;
    for (const auto& item : items_) {
        if (item->command == command && command != 0) {
            item->label = label;
            found = true;
        }
    }
    if (found) {
        // One rebuild after all matches, since button texts are set only there. Labels are not
        // part of the configuration, so nothing is saved.
        Rebuild();
    }
    return found;
}

bool Toolbar::InsertItem(const std::string& identifier, int index) {
    auto item = Make(identifier);
    if (!item) {
        return false;
    }
    // Any index outside the list appends: with three items, -1 and 9 both become 3. An index equal
    // to the size is already the end.
    const int at = index < 0 || index > static_cast<int>(items_.size())
                       ? static_cast<int>(items_.size())
                       : index;
    // Taken before the move below empties the shared pointer; the list then keeps the item alive.
    ToolbarItem* raw = item.get();
    items_.insert(items_.begin() + at, std::move(item));
    // The bar is rebuilt before the notification, so on a realised toolbar the handler already
    // finds a custom item's View().
    Changed();
    Notify(ToolbarNotification::kItemAdded, raw);
    return true;
}

void Toolbar::RemoveItem(int index) {
    // Also covers the -1 that the dialog's list gives when no row is selected.
    if (index < 0 || index >= static_cast<int>(items_.size())) {
        return;
    }
    // Kept alive until the handlers have seen it go.
    std::shared_ptr<ToolbarItem> item = items_[index];
    items_.erase(items_.begin() + index);
    item->changed_ = nullptr;
    // The handler thus sees an item without a view. The widget itself goes in the rebuild, which
    // deletes actions whose items have left the list.
    item->view_ = nullptr;
    Changed();
    Notify(ToolbarNotification::kItemRemoved, item.get());
}

void Toolbar::MoveItem(int from, int to) {
    const int count = static_cast<int>(items_.size());
    if (from < 0 || from >= count || to < 0 || to >= count || from == to) {
        return;
    }
    auto item = items_[from];
    items_.erase(items_.begin() + from);
    // The target is the item's final position, counted after the erase: moving 0 to 2 in A, B, C
    // leaves B, C, and inserting at 2 gives B, C, A.
    items_.insert(items_.begin() + to, std::move(item));
    Changed();
}

void Toolbar::UseDefaultSet() {
    // Goes through RemoveItem and InsertItem so that each item is announced and saved one by one.
    // Taking the last item each time means the others do not shift.
    while (!items_.empty()) {
        RemoveItem(static_cast<int>(items_.size()) - 1);
    }
    for (const auto& identifier : delegate_.DefaultIdentifiers()) {
        InsertItem(identifier);
    }
}

void Toolbar::SetDisplayMode(ToolbarDisplayMode mode) {
    // kDefault and kIconAndLabel look the same on the bar but compare unequal, so going from one
    // to the other is saved and announced.
    if (mode == mode_) {
        return;
    }
    mode_ = mode;
    Changed();
    Notify(ToolbarNotification::kDisplayModeChanged, nullptr);
}

void Toolbar::SetDisplaySize(ToolbarDisplaySize size) {
    if (size == size_) {
        return;
    }
    size_ = size;
    Changed();
    Notify(ToolbarNotification::kDisplaySizeChanged, nullptr);
}

void Toolbar::Notify(ToolbarNotification what, ToolbarItem* item) {
    if (notify_) {
        notify_(what, item);
    }
}

void Toolbar::Changed() {
    // Every edit of items, mode or size ends here. The saver is given the whole configuration, not
    // the difference.
    Rebuild();
    if (save_) {
        save_(Configuration());
    }
}

QToolBar* Toolbar::Widget() {
    // True on the first call, and again if a window has deleted the bar; the model survives and
    // fills the new one.
    if (!widget_) {
        widget_ = new QToolBar(ToQ(identifier_));  // owned as the member says
        widget_->setObjectName(ToQ(identifier_));
        widget_->setMovable(false);
        // Its own menu in place of the window's list of bars.
        widget_->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(widget_.data(), &QToolBar::customContextMenuRequested, widget_.data(),
                         [this](const QPoint& where) {
                             const auto menu = MakeContextMenu();
                             // exec blocks until the menu closes, so the menu lives through the
                             // handling of the choice and is destroyed afterwards.
                             menu->exec(widget_->mapToGlobal(where));
                         });
        Rebuild();
    }
    return widget_.data();
}

void Toolbar::Rebuild() {
    if (!widget_) {
        return;
    }
    QToolBar* bar = widget_.data();
    // The actions belong to the toolbar; those of custom items still shown are put back.
    std::set<QAction*> kept;
    // Only custom items set viewAction_. Keeping those actions keeps their widgets, with the text
    // or value they hold.
    for (const auto& item : items_) {
        if (item->viewAction_) {
            kept.insert(item->viewAction_.data());
        }
    }
    // A copy of the list, because removeAction changes the bar's own while the loop runs.
    const auto old = bar->actions();
    for (QAction* action : old) {
        // Kept actions are taken off as well, so that adding them again below puts them in the
        // order of items_.
        bar->removeAction(action);
        if (!kept.count(action)) {
            delete action;  // a widget action takes its item's widget with it
        }
    }
    // kDefault falls through to text under the icon, the same as kIconAndLabel.
    bar->setToolButtonStyle(mode_ == ToolbarDisplayMode::kIconOnly ? Qt::ToolButtonIconOnly
                            : mode_ == ToolbarDisplayMode::kLabelOnly
                                ? Qt::ToolButtonTextOnly
                                : Qt::ToolButtonTextUnderIcon);
    const bool small = size_ == ToolbarDisplaySize::kSmall;
    const int iconSize = small ? 24 : 32;
    bar->setIconSize(QSize(iconSize, iconSize));
    // Small labels, as the small size has them: the default set with its search field then
    // fits the default window width.
    bar->setFont(small ? SmallLabelFont() : QFont());
    for (const auto& shared : items_) {
        ToolbarItem* item = shared.get();
        const std::string& id = item->Identifier();
        if (id == kToolbarSeparatorIdentifier) {
            bar->addSeparator();
            continue;
        }
        if (id == kToolbarFlexibleSpaceIdentifier) {
            // An empty widget with an expanding policy takes the spare width and pushes later
            // items to the far end. It has no state to keep, so each rebuild makes a new one.
            auto* space = new QWidget(bar);
            space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            bar->addWidget(space);
            continue;
        }
        if (item->makeView) {
            // Null the first time, and after the bar that owned the action was deleted; the view
            // is then made anew.
            if (item->viewAction_) {
                bar->addAction(item->viewAction_);
            } else {
                item->view_ = item->makeView(bar);
                item->viewAction_ = bar->addWidget(item->view_);
            }
            item->viewAction_->setVisible(item->viewVisible_);
            item->view_->setToolTip(ToQ(item->helpText));
            item->view_->setEnabled(item->IsEnabled());
            // The raw pointer is enough because the item owns this function; a shared pointer here
            // would make the item keep itself alive. The view is checked because Qt may have
            // deleted it first.
            item->changed_ = [item] {
                if (item->view_) {
                    item->view_->setEnabled(item->IsEnabled());
                }
            };
            continue;
        }
        QAction* action = bar->addAction(ToQ(item->label));
        action->setToolTip(ToQ(item->helpText.empty() ? item->label : item->helpText));
        // The item's own image wins over the registered icon.
        action->setIcon(item->iconImage.isNull() ? IconFor(kControlSignature, item->icon)
                                                 : item->iconImage);
        action->setEnabled(item->IsEnabled());
        // Set again on each rebuild, since the action it captures is deleted by the next one.
        item->changed_ = [item, action] { action->setEnabled(item->IsEnabled()); };
        // Tested before the command, so the customise item opens the dialog whatever command it
        // carries.
        if (id == kToolbarCustomizeIdentifier) {
            QObject::connect(action, &QAction::triggered, bar, [this] { RunCustomizeDialog(); });
        } else if (item->command != 0) {
            const FourCharCode command = item->command;
            QObject::connect(action, &QAction::triggered, bar, [this, command] {
                // The target is read at the click, so a later SetCommandTarget applies without a
                // rebuild.
                SendCommand(command, target_ ? target_ : MainEventTarget());
            });
        }
    }
}

// The controls act on the toolbar at once, so there is an OK button but no Cancel. The handlers
// capture the toolbar, so the dialog must be destroyed before it.
std::unique_ptr<QWidget> Toolbar::MakeCustomizeDialog() {
    auto dialog = std::make_unique<QDialog>(widget_ ? widget_->window() : nullptr);
    dialog->setWindowTitle(ToQ(LocalizedString("Customize Toolbar")));
    auto* layout = new QVBoxLayout(dialog.get());
    auto* lists = new QHBoxLayout;
    // Widgets made here without a parent are adopted by the dialog through its layouts and deleted
    // with it.
    auto* allowed = new QListWidget;
    // Object names let callers find the controls whatever language their texts are in.
    allowed->setObjectName("allowed");
    auto* current = new QListWidget;
    current->setObjectName("current");
    lists->addWidget(allowed);
    auto* buttons = new QVBoxLayout;
    auto* add = new QPushButton(ToQ(LocalizedString("Add")));
    add->setObjectName("add");
    auto* remove = new QPushButton(ToQ(LocalizedString("Remove")));
    remove->setObjectName("remove");
    auto* up = new QPushButton(ToQ(LocalizedString("Move Up")));
    up->setObjectName("up");
    auto* down = new QPushButton(ToQ(LocalizedString("Move Down")));
    down->setObjectName("down");
    auto* defaults = new QPushButton(ToQ(LocalizedString("Use Default Set")));
    defaults->setObjectName("defaults");
    for (auto* button : {add, remove, up, down, defaults}) {
        buttons->addWidget(button);
    }
    buttons->addStretch();
    lists->addLayout(buttons);
    lists->addWidget(current);
    layout->addLayout(lists);
    auto* options = new QHBoxLayout;
    auto* mode = new QComboBox;
    mode->setObjectName("mode");
    mode->addItems({ToQ(LocalizedString("Icon & Text")), ToQ(LocalizedString("Icon Only")),
                    ToQ(LocalizedString("Text Only"))});
    auto* small = new QComboBox;
    small->setObjectName("size");
    small->addItems({ToQ(LocalizedString("Regular Size")), ToQ(LocalizedString("Small Size"))});
    options->addWidget(new QLabel(ToQ(LocalizedString("Show"))));
    options->addWidget(mode);
    options->addWidget(small);
    options->addStretch();
    layout->addLayout(options);
    auto* done = new QDialogButtonBox(QDialogButtonBox::Ok);
    layout->addWidget(done);
    QObject::connect(done, &QDialogButtonBox::accepted, dialog.get(), &QDialog::accept);

    // An item without a label (a search field) is listed by its help text.
    auto nameOf = [](const ToolbarItem& item) {
        return item.label.empty() ? item.helpText : item.label;
    };
    auto labelOf = [this, nameOf](const std::string& identifier) {
        if (IsStandardItem(identifier)) {
            return ToQ(StandardLabel(identifier));
        }
        // An item already on the bar is asked first, which avoids building one just for its name
        // and shows a label changed by SetCommandLabel.
        if (ToolbarItem* item = ItemByIdentifier(identifier); item && !nameOf(*item).empty()) {
            return ToQ(nameOf(*item));
        }
        // Built only to read its name and then dropped. If it cannot be built or has no name, the
        // identifier itself is shown.
        auto made = delegate_.CreateItem(identifier);
        return made && !nameOf(*made).empty() ? ToQ(nameOf(*made)) : ToQ(identifier);
    };
    for (const auto& identifier : delegate_.AllowedIdentifiers()) {
        auto* row = new QListWidgetItem(labelOf(identifier), allowed);
        // Rows show translated names, so the identifier travels with the row for the handlers to
        // read back.
        row->setData(Qt::UserRole, ToQ(identifier));
    }
    auto refill = [this, current, labelOf] {
        // Read before clear(), which resets the current row to -1.
        const int row = current->currentRow();
        current->clear();
        for (const auto& item : items_) {
            auto* entry = new QListWidgetItem(labelOf(item->Identifier()), current);
            entry->setData(Qt::UserRole, ToQ(item->Identifier()));
        }
        // Keeps the selection at the same position or moves it to the new last row: with row 2 of
        // three removed, min(2, 1) selects row 1. An empty list gives -1, no selection.
        current->setCurrentRow(std::min(row, current->count() - 1));
    };
    refill();
    // kDefault shows as the first entry and stays kDefault until another entry is picked, because
    // currentIndexChanged fires only on a change.
    mode->setCurrentIndex(mode_ == ToolbarDisplayMode::kIconOnly    ? 1
                          : mode_ == ToolbarDisplayMode::kLabelOnly ? 2
                                                                    : 0);
    small->setCurrentIndex(size_ == ToolbarDisplaySize::kSmall ? 1 : 0);

    QObject::connect(add, &QPushButton::clicked, dialog.get(), [this, allowed, current, refill] {
        if (QListWidgetItem* chosen = allowed->currentItem()) {
            // Inserts just below the selected row, or appends with -1 when nothing is selected.
            const int at = current->currentRow() < 0 ? -1 : current->currentRow() + 1;
            InsertItem(chosen->data(Qt::UserRole).toString().toStdString(), at);
            refill();
        }
    });
    QObject::connect(remove, &QPushButton::clicked, dialog.get(), [this, current, refill] {
        RemoveItem(current->currentRow());
        refill();
    });
    QObject::connect(up, &QPushButton::clicked, dialog.get(), [this, current, refill] {
        const int row = current->currentRow();
        // MoveItem refuses the -1 that the top row would give, and the max below then keeps row 0
        // selected.
        MoveItem(row, row - 1);
        refill();
        // refill keeps the position, not the item, so the selection has to be moved after it to
        // follow the item.
        current->setCurrentRow(std::max(0, row - 1));
    });
    QObject::connect(down, &QPushButton::clicked, dialog.get(), [this, current, refill] {
        const int row = current->currentRow();
        // On the last row the target equals the count and MoveItem does nothing; the min below
        // keeps that row selected.
        MoveItem(row, row + 1);
        refill();
        current->setCurrentRow(std::min(current->count() - 1, row + 1));
    });
    QObject::connect(defaults, &QPushButton::clicked, dialog.get(), [this, refill] {
        UseDefaultSet();
        refill();
    });
    QObject::connect(mode, &QComboBox::currentIndexChanged, dialog.get(), [this](int index) {
        SetDisplayMode(index == 1   ? ToolbarDisplayMode::kIconOnly
                       : index == 2 ? ToolbarDisplayMode::kLabelOnly
                                    : ToolbarDisplayMode::kIconAndLabel);
    });
    QObject::connect(small, &QComboBox::currentIndexChanged, dialog.get(), [this](int index) {
        // The choice is stored as kNormal, not kDefault, once the user returns to the regular
        // size.
        SetDisplaySize(index == 1 ? ToolbarDisplaySize::kSmall : ToolbarDisplaySize::kNormal);
    });
    return dialog;
}

std::unique_ptr<QMenu> Toolbar::MakeContextMenu() {
    auto menu = std::make_unique<QMenu>();
    // Action groups are exclusive by default, so one display mode is ticked at a time.
    auto* modes = new QActionGroup(menu.get());
    const std::pair<const char*, ToolbarDisplayMode> choices[] = {
        {"Icon & Text", ToolbarDisplayMode::kIconAndLabel},
        {"Icon Only", ToolbarDisplayMode::kIconOnly},
        {"Text Only", ToolbarDisplayMode::kLabelOnly},
    };
    for (const auto& [title, mode] : choices) {
        QAction* action = menu->addAction(MenuItemText(LocalizedString(title)));
        action->setCheckable(true);
        // kDefault has no entry of its own and is ticked as the mode it looks like.
        const bool current = mode_ == mode || (mode == ToolbarDisplayMode::kIconAndLabel &&
                                               mode_ == ToolbarDisplayMode::kDefault);
        action->setChecked(current);
        modes->addAction(action);
        QObject::connect(action, &QAction::triggered, menu.get(),
                         [this, chosen = mode] { SetDisplayMode(chosen); });
    }
    menu->addSeparator();
    QAction* small = menu->addAction(MenuItemText(LocalizedString("Use Small Size")));
    small->setCheckable(true);
    small->setChecked(size_ == ToolbarDisplaySize::kSmall);
    QObject::connect(small, &QAction::triggered, menu.get(), [this](bool checked) {
        SetDisplaySize(checked ? ToolbarDisplaySize::kSmall : ToolbarDisplaySize::kNormal);
    });
    menu->addSeparator();
    QObject::connect(menu->addAction(MenuItemText(LocalizedString("Customize Toolbar…"))),
                     &QAction::triggered, menu.get(), [this] { RunCustomizeDialog(); });
    // Without a command the entry is left out. The title is read whenever a menu is built, so it
    // follows the registry, with "Hide Toolbar" used while no title is set.
    if (visibilityCommand_ != 0) {
        const FourCharCode command = visibilityCommand_;
        const std::string title = CommandStatus::Instance().State(command).title.value_or(
            LocalizedString("Hide Toolbar"));
        QObject::connect(
            menu->addAction(MenuItemText(title)), &QAction::triggered, menu.get(),
            [this, command] { SendCommand(command, target_ ? target_ : MainEventTarget()); });
    }
    return menu;
}

void Toolbar::RunCustomizeDialog() {
    auto dialog = MakeCustomizeDialog();
    // Set before exec, which would otherwise make the dialog modal to the whole application.
    dialog->setWindowModality(Qt::WindowModal);
    // The cast holds because MakeCustomizeDialog creates a QDialog behind the QWidget pointer.
    static_cast<QDialog*>(dialog.get())->exec();
}

}  // namespace zl::gui
