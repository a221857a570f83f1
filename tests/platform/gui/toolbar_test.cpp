/*
 * Builds toolbars from a delegate that names the default and allowed items and creates each by
 * identifier. Load turns a configuration, or the default set, into items and Qt actions; later
 * edits go through the Toolbar object, which reports them, saves them and updates the QToolBar.
 * The tests follow that path through preferences, commands, a window that is destroyed first and
 * the customize dialog. Several of them read the QToolBar again after an edit, because a rebuild
 * can replace its actions.
 */
#include "platform/gui/toolbar.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QToolBar>
#include <list>

#include "platform/gui/commands.h"
#include "platform/gui/controls.h"
#include "platform/gui/icons.h"
#include "platform/gui/resources.h"
#include "platform/runtime/main_thread.h"
#include "tests/platform/gui/gui_test_environment.h"

namespace zl::gui {
namespace {

// Knows four buildable identifiers of its own. "hidden" is buildable but is in neither the default
// nor the allowed set, which lets a test name it in a saved configuration.
class Delegate : public ToolbarDelegate {
  public:
    std::vector<std::string> DefaultIdentifiers() override {
        return {"add", "stop", kToolbarSeparatorIdentifier, kToolbarFlexibleSpaceIdentifier,
                "search"};
    }
    std::vector<std::string> AllowedIdentifiers() override {
        return {"add", "stop", kToolbarCustomizeIdentifier, "search", "slider"};
    }
    // Returns null for an identifier it does not know, separators and spaces included, so the
    // toolbar has to supply those itself. "hidden" gets the same label and command as "stop".
    std::shared_ptr<ToolbarItem> CreateItem(const std::string& identifier) override {
        auto item = std::make_shared<ToolbarItem>(identifier);
        if (identifier == "add" || identifier == "stop" || identifier == "hidden") {
            item->label = identifier == "add" ? "Add" : "Stop";
            item->command = identifier == "add" ? FourCC("New ") : FourCC("StoD");
        } else if (identifier == "search") {
            return MakeSearchFieldItem(identifier, "custom");
        } else if (identifier == "slider") {
            return MakeSliderItem(identifier, "slider", 0, 100);
        } else {
            return nullptr;
        }
        return item;
    }
};

std::vector<std::string> Identifiers(const Toolbar& toolbar) {
    return toolbar.Configuration().identifiers;
}

TEST(Toolbar, DefaultSetSavedConfigurationAndUnknownItems) {
    Delegate delegate;
    Toolbar toolbar("com.example.toolbar", delegate);
    EXPECT_EQ(toolbar.ConfigPreferenceKey(), "HIToolbar Config com.example.toolbar");
    // Without a saved configuration the default set is used.
    toolbar.Load(std::nullopt);
    EXPECT_EQ(Identifiers(toolbar), delegate.DefaultIdentifiers());

    ToolbarConfig saved{
        {"stop", "gone", "hidden"}, ToolbarDisplayMode::kLabelOnly, ToolbarDisplaySize::kSmall};
    toolbar.Load(saved);
    // An item outside both sets is still built when a configuration names it.
    EXPECT_EQ(Identifiers(toolbar), (std::vector<std::string>{"stop", "hidden"}));
    EXPECT_EQ(toolbar.DisplayMode(), ToolbarDisplayMode::kLabelOnly);
    EXPECT_EQ(toolbar.Widget()->toolButtonStyle(), Qt::ToolButtonTextOnly);
    EXPECT_EQ(toolbar.Widget()->iconSize(), QSize(24, 24));
}

TEST(Toolbar, TheConfigurationLivesInItsPreference) {
    Delegate delegate;
    {
        Toolbar toolbar("com.example.toolbar", delegate);
        // False means that no configuration was stored yet. The toolbar is filled all the same,
        // since RemoveItem(0) takes out "add" and the other four defaults are found again below.
        EXPECT_FALSE(toolbar.KeepConfigurationIn(Preferences()));
        toolbar.RemoveItem(0);
        toolbar.SetDisplaySize(ToolbarDisplaySize::kSmall);
        // The changes are written out before the first toolbar goes, and the second must find them
        // under the same key.
        ASSERT_EQ(Preferences().Synchronize(), noErr);
    }
    Toolbar again("com.example.toolbar", delegate);
    EXPECT_TRUE(again.KeepConfigurationIn(Preferences()));
    EXPECT_EQ(Identifiers(again),
              (std::vector<std::string>{"stop", kToolbarSeparatorIdentifier,
                                        kToolbarFlexibleSpaceIdentifier, "search"}));
    EXPECT_EQ(again.DisplaySize(), ToolbarDisplaySize::kSmall);
    // A value of the wrong type gives no configuration at all, whereas a dictionary with odd
    // entries is still read: the number 3 is skipped and mode 99 falls back to the default.
    EXPECT_FALSE(ToolbarConfigFromValue(Value::String("not a configuration")));
    const auto odd = ToolbarConfigFromValue(Value::MakeDictionary(
        {{"TB Item Identifiers", Value::MakeArray({Value::Int32(3), Value::String("add")})},
         {"TB Display Mode", Value::Int32(99)}}));
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->identifiers, (std::vector<std::string>{"add"}));
    EXPECT_EQ(odd->mode, ToolbarDisplayMode::kDefault);
}

TEST(Toolbar, ChangesAreReportedAndSaved) {
    Delegate delegate;
    Toolbar toolbar("tb", delegate);
    toolbar.Load(std::nullopt);
    std::vector<ToolbarConfig> saved;
    std::vector<std::string> told;
    toolbar.SetConfigurationSaver([&](const ToolbarConfig& config) { saved.push_back(config); });
    toolbar.SetNotificationHandler([&](ToolbarNotification what, ToolbarItem* item) {
        // Each entry is the notification's number followed by the item's identifier, if there is
        // one. "1stop" is thus the removal and "0stop" the insertion, while the mode and size
        // changes carry no item.
        told.push_back(std::to_string(static_cast<int>(what)) + (item ? item->Identifier() : ""));
    });
    toolbar.RemoveItem(1);
    EXPECT_EQ(toolbar.ItemByIdentifier("stop"), nullptr);
    EXPECT_TRUE(toolbar.InsertItem("stop", 1));
    EXPECT_NE(toolbar.ItemByIdentifier("stop"), nullptr);
    // An item that cannot be created changes nothing, so this call adds neither a notice nor a
    // save. That is why four are expected from five calls.
    EXPECT_FALSE(toolbar.InsertItem("nothing"));
    toolbar.SetDisplayMode(ToolbarDisplayMode::kIconOnly);
    toolbar.SetDisplaySize(ToolbarDisplaySize::kSmall);
    EXPECT_EQ(told, (std::vector<std::string>{"1stop", "0stop", "2", "3"}));
    ASSERT_EQ(saved.size(), 4u);
    EXPECT_EQ(saved.back(), toolbar.Configuration());
}

TEST(Toolbar, ItemsSendTheirCommandsAndFollowTheirEnabledState) {
    Delegate delegate;
    Toolbar toolbar("tb", delegate);
    toolbar.Load(std::nullopt);
    QToolBar* bar = toolbar.Widget();
    std::vector<FourCharCode> commands;
    EventHandlerRef handler;
    InstallCommandHandler(
        MainEventTarget(),
        [&](FourCharCode command) {
            commands.push_back(command);
            return noErr;
        },
        handler);
    QAction* add = bar->actions().at(0);
    EXPECT_EQ(add->text(), "Add");
    // The toolbar has no window here, and the command still reaches the handler on the
    // application's target.
    add->trigger();
    EXPECT_EQ(commands, (std::vector<FourCharCode>{FourCC("New ")}));

    EXPECT_TRUE(toolbar.SetCommandEnabled(FourCC("New "), false));
    EXPECT_FALSE(add->isEnabled());
    // A command that no item carries is reported as false.
    EXPECT_FALSE(toolbar.SetCommandEnabled(FourCC("None"), false));
    EXPECT_TRUE(toolbar.SetCommandLabel(FourCC("StoD"), "Halt"));
    // The action is fetched again by position, as the earlier pointer may not survive an update.
    EXPECT_EQ(bar->actions().at(1)->text(), "Halt");
    add = bar->actions().at(0);
    ToolbarItem* search = toolbar.ItemByIdentifier("search");
    ASSERT_NE(search->View(), nullptr);
    search->SetEnabled(false);
    EXPECT_FALSE(search->View()->isEnabled());
    // A rebuild keeps the state.
    toolbar.SetDisplayMode(ToolbarDisplayMode::kIconOnly);
    // The disabled state belongs to the item and not to its action, so it has to be applied again
    // to whatever the rebuild creates. The same holds for the view of the search field.
    EXPECT_FALSE(bar->actions().at(0)->isEnabled());
    EXPECT_FALSE(toolbar.ItemByIdentifier("search")->View()->isEnabled());
}

TEST(Toolbar, CustomItemsKeepTheirWidgetsAcrossChangesAndTheWindowMayGoFirst) {
    Delegate delegate;
    Toolbar toolbar("tb", delegate);
    toolbar.Load(std::nullopt);
    auto window = std::make_unique<QMainWindow>();
    window->addToolBar(toolbar.Widget());
    auto* search = qobject_cast<QLineEdit*>(toolbar.ItemByIdentifier("search")->View());
    ASSERT_NE(search, nullptr);
    search->setText("iso");
    int edits = 0;
    // The counter is connected before the rebuilds. One edit counted after them shows that the
    // same widget, with its connections, is still in use.
    QObject::connect(search, &QLineEdit::textChanged, [&edits] { ++edits; });
    toolbar.SetDisplayMode(ToolbarDisplayMode::kLabelOnly);
    toolbar.InsertItem("add");
    EXPECT_EQ(toolbar.ItemByIdentifier("search")->View(), search);
    EXPECT_EQ(search->text(), "iso");
    search->setText("zip");
    EXPECT_EQ(edits, 1);
    // The window deletes its toolbar; the toolbar object does not delete it again.
    window.reset();
    // The item must notice that its widget was deleted with the window and give null instead of a
    // stale pointer.
    EXPECT_EQ(toolbar.ItemByIdentifier("search")->View(), nullptr);
}

TEST(Toolbar, AsItLooksOnScreen) {
    SetResourcesFolder(std::filesystem::path(ZL_TEST_SOURCE_ROOT) / "resources");
    RegisterIconFile(kControlSignature, FourCC("_TAd"), "toolbarAdd");
    RegisterIconFile(kControlSignature, FourCC("_TSt"), "toolbarStop");
    // Adds icons to the base delegate's items. Each one other than "add" gets the stop icon, and
    // the null result for unknown identifiers is passed through untouched.
    struct Icons : Delegate {
        std::shared_ptr<ToolbarItem> CreateItem(const std::string& identifier) override {
            auto item = Delegate::CreateItem(identifier);
            if (item) {
                item->icon = identifier == "add" ? FourCC("_TAd") : FourCC("_TSt");
            }
            return item;
        }
    } delegate;
    Toolbar toolbar("tb", delegate);
    toolbar.Load(ToolbarConfig{{"add", "stop", kToolbarFlexibleSpaceIdentifier, "search"},
                               ToolbarDisplayMode::kIconAndLabel,
                               ToolbarDisplaySize::kSmall});
    QToolBar* bar = toolbar.Widget();
    bar->resize(360, 60);
    bar->show();
    EXPECT_TRUE(
        test::MatchesReference(test::Grab(bar), test::GuiTestData() / "reference/toolbar.png"));
}

TEST(Toolbar, TheCustomizeDialogEditsTheModel) {
    Delegate delegate;
    Toolbar toolbar("tb", delegate);
    toolbar.Load(std::nullopt);
    auto dialog = toolbar.MakeCustomizeDialog();
    auto* allowed = dialog->findChild<QListWidget*>("allowed");
    auto* current = dialog->findChild<QListWidget*>("current");
    // The five allowed rows follow AllowedIdentifiers, so row 4 is "slider" and row 1 is "stop".
    ASSERT_EQ(allowed->count(), 5);
    EXPECT_EQ(current->count(), 5);
    current->setCurrentRow(0);
    allowed->setCurrentRow(4);
    // The new item goes in after the selected row: with row 0 selected, "slider" lands at index 1.
    // The model is changed at once, without the dialog being closed.
    dialog->findChild<QPushButton*>("add")->click();
    EXPECT_EQ(current->count(), 6);
    EXPECT_EQ(Identifiers(toolbar)[1], "slider");
    dialog->findChild<QPushButton*>("remove")->click();
    EXPECT_EQ(current->count(), 5);
    allowed->setCurrentRow(1);
    dialog->findChild<QPushButton*>("add")->click();
    EXPECT_EQ(Identifiers(toolbar)[1], "stop");
    current->setCurrentRow(0);
    // Row 0 is "add", so its removal brings "stop" to the front.
    dialog->findChild<QPushButton*>("remove")->click();
    EXPECT_EQ(Identifiers(toolbar).front(), "stop");
    dialog->findChild<QPushButton*>("down")->click();
    EXPECT_EQ(Identifiers(toolbar)[1], "stop");
    dialog->findChild<QComboBox*>("mode")->setCurrentIndex(2);
    EXPECT_EQ(toolbar.DisplayMode(), ToolbarDisplayMode::kLabelOnly);
    dialog->findChild<QPushButton*>("defaults")->click();
    // Restoring the defaults undoes all the edits made above.
    EXPECT_EQ(Identifiers(toolbar), delegate.DefaultIdentifiers());
}

}  // namespace
}  // namespace zl::gui
