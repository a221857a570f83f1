#pragma once

// The toolbar model: items made on demand by a delegate from their identifiers, a default and an
// allowed set, display mode and size, and a configuration the owner stores in the preference
// named by ConfigPreferenceKey(). Realised as a QToolBar, with our own customise dialog.

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QToolBar>
#include <QWidget>
#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/prefs/preferences.h"
#include "platform/runtime/event_target.h"
#include "platform/runtime/four_char_code.h"
#include "platform/values/value.h"

namespace zl::gui {

inline constexpr char kToolbarSeparatorIdentifier[] = "com.apple.hitoolbox.toolbar.separator";
inline constexpr char kToolbarFlexibleSpaceIdentifier[] =
    "com.apple.hitoolbox.toolbar.flexiblespace";
inline constexpr char kToolbarCustomizeIdentifier[] = "com.apple.hitoolbox.toolbar.customize";

// The toolbox's values.
enum class ToolbarDisplayMode { kDefault = 0, kIconAndLabel = 1, kIconOnly = 2, kLabelOnly = 3 };
enum class ToolbarDisplaySize { kDefault = 0, kNormal = 1, kSmall = 2 };

class ToolbarItem {
  public:
    explicit ToolbarItem(std::string identifier) : identifier_(std::move(identifier)) {}

    const std::string& Identifier() const { return identifier_; }
    std::string label;
    std::string helpText;
    FourCharCode icon = 0;  // a registered icon of creator 'Zeph'
    QIcon iconImage;        // or an icon of its own
    FourCharCode command = 0;
    // Custom items: the class name and the object the class keeps for the item, and the widget
    // the item shows (made when the toolbar is realised).
    std::string className;
    std::any instanceData;
    std::function<QWidget*(QWidget* parent)> makeView;

    bool IsEnabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    // The widget of a custom item while the toolbar is on screen, else null.
    QWidget* View() const { return view_.data(); }
    // Hides or shows a custom item's widget in the toolbar.
    void SetViewVisible(bool visible);
    bool IsViewVisible() const { return viewVisible_; }

  private:
    friend class Toolbar;
    std::string identifier_;
    bool enabled_ = true;
    bool viewVisible_ = true;
    // The widget and its action live across rebuilds, so a search field keeps its text, a
    // slider its value, and both their connections.
    QPointer<QWidget> view_;
    QPointer<QAction> viewAction_;
    std::function<void()> changed_;
};

// The search item's size constraints, in pixels.
inline constexpr int kSearchFieldMinimumWidth = 150;
inline constexpr int kSearchFieldMaximumWidth = 250;

// The two kinds of custom item: a search field (SearchField) and a horizontal slider (QSlider).
std::shared_ptr<ToolbarItem> MakeSearchFieldItem(std::string identifier, std::string className);
std::shared_ptr<ToolbarItem> MakeSliderItem(std::string identifier, std::string className,
                                            int minimum, int maximum);

class ToolbarDelegate {
  public:
    virtual ~ToolbarDelegate() = default;
    virtual std::vector<std::string> DefaultIdentifiers() = 0;
    virtual std::vector<std::string> AllowedIdentifiers() = 0;
    // Null for an identifier it cannot build; the toolbar then goes without it.
    virtual std::shared_ptr<ToolbarItem> CreateItem(const std::string& identifier) = 0;
};

struct ToolbarConfig {
    std::vector<std::string> identifiers;
    ToolbarDisplayMode mode = ToolbarDisplayMode::kDefault;
    ToolbarDisplaySize size = ToolbarDisplaySize::kDefault;
    bool operator==(const ToolbarConfig&) const = default;
};

// The configuration as the preference keeps it: {"TB Item Identifiers": [...],
// "TB Display Mode": n, "TB Size Mode": n}. Nothing for a value that is not such a dictionary.
Value ToolbarConfigToValue(const ToolbarConfig& config);
std::optional<ToolbarConfig> ToolbarConfigFromValue(const Value& value);

enum class ToolbarNotification {
    kItemAdded,
    kItemRemoved,
    kDisplayModeChanged,
    kDisplaySizeChanged
};

class Toolbar {
  public:
    Toolbar(std::string identifier, ToolbarDelegate& delegate);
    ~Toolbar();
    Toolbar(const Toolbar&) = delete;
    Toolbar& operator=(const Toolbar&) = delete;

    const std::string& Identifier() const { return identifier_; }
    // "HIToolbar Config <identifier>".
    std::string ConfigPreferenceKey() const;

    // Builds the items of the saved configuration, or the default set when there is none.
    void Load(const std::optional<ToolbarConfig>& saved);
    // Loads from ConfigPreferenceKey() of the domain and saves every change there. Returns
    // whether a saved configuration existed.
    bool KeepConfigurationIn(PreferenceDomain& domain);
    ToolbarConfig Configuration() const;
    // Called with the new configuration after every change the user or the program makes.
    void SetConfigurationSaver(std::function<void(const ToolbarConfig&)> save) {
        save_ = std::move(save);
    }
    void SetNotificationHandler(std::function<void(ToolbarNotification, ToolbarItem*)> handler) {
        notify_ = std::move(handler);
    }
    // Where item commands go; the application target when unset.
    void SetCommandTarget(std::shared_ptr<EventTarget> target) { target_ = std::move(target); }

    const std::vector<std::shared_ptr<ToolbarItem>>& Items() const { return items_; }
    ToolbarItem* ItemByIdentifier(const std::string& identifier) const;
    // Enables or retitles every item that sends the command; false when none does.
    bool SetCommandEnabled(FourCharCode command, bool enabled);
    bool SetCommandLabel(FourCharCode command, const std::string& label);
    // False when the delegate cannot build the identifier. -1 appends.
    bool InsertItem(const std::string& identifier, int index = -1);
    void RemoveItem(int index);
    void MoveItem(int from, int to);
    void UseDefaultSet();

    ToolbarDisplayMode DisplayMode() const { return mode_; }
    void SetDisplayMode(ToolbarDisplayMode mode);
    ToolbarDisplaySize DisplaySize() const { return size_; }
    void SetDisplaySize(ToolbarDisplaySize size);

    std::vector<std::string> AllowedIdentifiers() const { return delegate_.AllowedIdentifiers(); }
    std::vector<std::string> DefaultIdentifiers() const { return delegate_.DefaultIdentifiers(); }

    // The toolbar on screen; rebuilt as the model changes.
    QToolBar* Widget();
    // The customise dialog, modal to the toolbar's window; returns when it closes.
    void RunCustomizeDialog();
    // The dialog without running it, for tests (the caller owns it).
    std::unique_ptr<QWidget> MakeCustomizeDialog();
    // The toolbar's own menu, shown on a right-click: the display modes, the small size,
    // "Customize Toolbar…", and the owner's show-or-hide command when it has one.
    std::unique_ptr<QMenu> MakeContextMenu();
    // The command that shows or hides the toolbar, titled by the command status registry.
    void SetVisibilityCommand(FourCharCode command) { visibilityCommand_ = command; }

  private:
    std::shared_ptr<ToolbarItem> Make(const std::string& identifier);
    void Changed();
    void Rebuild();
    void Notify(ToolbarNotification what, ToolbarItem* item);

    std::string identifier_;
    ToolbarDelegate& delegate_;
    std::vector<std::shared_ptr<ToolbarItem>> items_;
    ToolbarDisplayMode mode_ = ToolbarDisplayMode::kDefault;
    ToolbarDisplaySize size_ = ToolbarDisplaySize::kDefault;
    std::function<void(const ToolbarConfig&)> save_;
    std::function<void(ToolbarNotification, ToolbarItem*)> notify_;
    std::shared_ptr<EventTarget> target_;
    // The window that shows the toolbar may delete it first; else the toolbar deletes it.
    QPointer<QToolBar> widget_;
    std::shared_ptr<void> statusWatch_;
    FourCharCode visibilityCommand_ = 0;
};

}  // namespace zl::gui
