// The main toolbar's search item and bandwidth slider: the recent-search and filter rules as
// tables, the recording delay on a manual clock, the list filtered as the user types in the
// real queue window, the field's menu and display rules, and the slider's steps through the
// application's command.
#include "mainwindow/main_toolbar.h"

#include <gtest/gtest.h>
#include <QImage>
#include <QListWidget>
#include <QMenu>
#include <QSlider>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>

#include "core/application.h"
#include "core/application_commands.h"
#include "core/preference_services.h"
#include "core/preferences.h"
#include "mainwindow/bandwidth_slider.h"
#include "mainwindow/toolbar_search.h"
#include "mainwindow/toolbox_helpers.h"
#include "platform/gui/search_field.h"
#include "platform/prefs/preferences.h"
#include "platform/runtime/clock.h"
#include "platform/runtime/main_thread.h"
#include "queue/bandwidth_limiter.h"
#include "tests/mainwindow/queue_window_fixture.h"

namespace zl {
namespace {

using namespace std::chrono_literals;

// Keeps the order given, so the tables below can compare whole lists with one check: for recent
// searches the order is part of the result, newest first.
Array Strings(std::initializer_list<const char*> texts) {
    Array array;
    for (const char* text : texts) {
        array.push_back(Value::String(text));
    }
    return array;
}

// Recording works on the list in place. A text already in it moves to the front, and a new one is
// put there.
TEST(RecentSearches, TheNewestComesFirstDuplicatesMoveAndTheEleventhDropsOut) {
    // A list at its limit of ten. Recording "new" pushes "9" out at the end, while "5" is already
    // there and only moves, so the length stays ten and "9" keeps its place.
    const Array ten = Strings({"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"});
    const struct {
        Array before;
        const char* text;
        Array after;
    } cases[] = {
        {{}, "iso", Strings({"iso"})},
        {Strings({"zip", "iso"}), "iso", Strings({"iso", "zip"})},
        {Strings({"zip", "iso", "mp3"}), "zip", Strings({"zip", "iso", "mp3"})},
        {Strings({"ISO"}), "iso", Strings({"iso", "ISO"})},  // case counts
        {Strings({"zip"}), "", Strings({"zip"})},            // nothing to record
        {ten, "new", Strings({"new", "0", "1", "2", "3", "4", "5", "6", "7", "8"})},
        {ten, "5", Strings({"5", "0", "1", "2", "3", "4", "6", "7", "8", "9"})},
    };
    for (const auto& c : cases) {
        // The table is constant and RecordRecentSearch changes the list it is handed, so each case
        // works on a copy.
        Array recent = c.before;
        RecordRecentSearch(recent, c.text);
        EXPECT_EQ(recent, c.after) << "'" << c.text << "'";
    }
}

// The rules compare the new text with the one last applied. "ab" after "a" can only take rows
// away, so the shown rows are narrowed; "a" after "ab" can only bring rows back. When neither
// begins the other, as with "x" after "ab", rows have to go both ways. The comparison minds case:
// "Ab" after "ab" counts as a different text, not as no change.
TEST(SearchFilter, ALongerTextNarrowsAShorterOneAddsAndOtherViewsReload) {
    using A = SearchFilterAction;
    const struct {
        const char* text;
        const char* last;
        // Matters only when rows may have to come back: with false, the cases that would add rows
        // reload the view instead. Narrowing and an unchanged text give the same action for either
        // value.
        bool downloads;
        A action;
    } cases[] = {
        {"a", "", true, A::kNarrow},          {"ab", "a", true, A::kNarrow},
        {"ab", "a", false, A::kNarrow},       {"a", "ab", true, A::kAddOnly},
        {"", "ab", true, A::kAddOnly},        {"x", "ab", true, A::kAddAndRemove},
        {"x", "ab", false, A::kReload},       {"a", "ab", false, A::kReload},
        {"ab", "ab", true, A::kNone},         {"", "", false, A::kNone},
        {"Ab", "ab", true, A::kAddAndRemove},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChooseSearchFilterAction(c.text, c.last, c.downloads), c.action)
            << "'" << c.last << "' -> '" << c.text << "' downloads " << c.downloads;
    }
}

// The limit as a percentage of the total, cut down to a whole number and then held between 1 and
// 100. 2621 of 131072 is 1.9997 percent and gives 1, while 2622 is 2.0004 percent and gives 2.
// 1310 comes to just under 1 percent and is raised to 1, as a limit of 0 or below is. A total of 0
// also gives 1, so it must not be divided by.
TEST(BandwidthSlider, ThePositionIsThePercentageTruncatedAndHeldInRange) {
    const struct {
        std::int32_t limit, total, value;
    } cases[] = {
        {65536, 131072, 50},   {0, 131072, 1},    {1310, 131072, 1},
        {2621, 131072, 1},     {2622, 131072, 2}, {131072, 131072, 100},
        {500000, 131072, 100}, {1000, 0, 1},      {-5, 131072, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BandwidthSliderValueFor(c.limit, c.total), c.value) << c.limit << "/" << c.total;
    }
}

// The window exists only after a test calls Build(), so settings, downloads, the clock and a
// stored toolbar that it should start with have to be in place before that call. Field() and
// Slider() need the window.
class MainToolbarTest : public QueueWindowTest {
  protected:
    void SetUp() override {
        QueueWindowTest::SetUp();
        // The recent searches live in the global settings and would otherwise carry over from one
        // test to the next.
        gSettings.recentSearches.clear();
    }
    void TearDown() override {
        gSettings.recentSearches.clear();
        QueueWindowTest::TearDown();
    }
    // Looked up in the toolbar on each call and not kept, so a test always works on the field the
    // toolbar has now. The tests that depend on its presence check for null first.
    gui::SearchField* Field() { return GetSearchField(*window_->Toolbar()); }
    QSlider* Slider() { return GetBandwidthSliderControl(*window_->Toolbar()); }
    // The names of the rows left by the filter, sorted here so that the expectations do not depend
    // on the order the list shows them in.
    std::vector<std::string> ShownNames() {
        std::vector<std::string> names;
        for (const std::uintptr_t row : window_->List().Items()) {
            names.push_back(ElementFromRow(row)->name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // Sends one key press per character, so the field reacts to every text on the way and not just
    // to the last one. An empty string sends nothing, which the recording test uses to let time
    // pass without a key.
    void Type(const char* keys) {
        for (const char* key = keys; *key; ++key) {
            QTest::keyClick(Field(), *key);
        }
    }
    // The toolbar's configuration stored as a user left it, so the next window shows it.
    void StoreToolbar(std::initializer_list<const char*> suffixes) {
        // The stored form holds full identifiers, so each short suffix is turned into one first,
        // and the order of the arguments is kept.
        Array identifiers;
        for (const char* suffix : suffixes) {
            identifiers.push_back(Value::String(MainToolbarIdentifier(suffix)));
        }
        Preferences().Set(std::string("HIToolbar Config ") + kMainToolbarIdentifier,
                          Value::MakeDictionary(
                              {{"TB Item Identifiers", Value::MakeArray(std::move(identifiers))},
                               {"TB Display Mode", Value::Int32(1)},
                               {"TB Size Mode", Value::Int32(2)}}));
    }
};

// Besides the default set, this checks that the search item follows the toolbar when its mode or
// size is changed later.
TEST_F(MainToolbarTest, AFirstStartShowsTheDefaultSetSmallWithTheSearchFieldLast) {
    Build();
    gui::Toolbar& toolbar = *window_->Toolbar();
    EXPECT_EQ(toolbar.Configuration().identifiers, MainToolbarDelegate().DefaultIdentifiers());
    EXPECT_EQ(toolbar.DisplaySize(), gui::ToolbarDisplaySize::kSmall);
    ASSERT_NE(Field(), nullptr);
    EXPECT_TRUE(Field()->IsSmall());
    EXPECT_EQ(Field()->placeholderText(), "Search");
    // The search item is the one with a view of its own, so its class at the back of the items
    // shows that it stands last.
    EXPECT_EQ(toolbar.Items().back()->className, kCustomToolbarItemClass);

    // With labels only there is no room for the field, so the item hides its view and is disabled.
    // Going back to icons and labels has to undo both.
    toolbar.SetDisplayMode(gui::ToolbarDisplayMode::kLabelOnly);
    gui::ToolbarItem* item = toolbar.ItemByIdentifier(MainToolbarIdentifier("searchItem"));
    EXPECT_FALSE(item->IsEnabled());
    EXPECT_FALSE(item->IsViewVisible());
    toolbar.SetDisplayMode(gui::ToolbarDisplayMode::kIconAndLabel);
    EXPECT_TRUE(item->IsEnabled());
    EXPECT_TRUE(item->IsViewVisible());
    toolbar.SetDisplaySize(gui::ToolbarDisplaySize::kNormal);
    EXPECT_FALSE(Field()->IsSmall());
}

// Every item of the Customize list reads as a name, and the Upload Folder item stands as the
// others do in each display mode.
TEST_F(MainToolbarTest, TheCustomiseListNamesEveryItemAndUploadFolderHasAnIcon) {
    Build();
    gui::Toolbar& toolbar = *window_->Toolbar();
    const auto dialog = toolbar.MakeCustomizeDialog();
    std::vector<std::string> names;
    // The object names of the dialog's two lists. Both are read, since an item can be named well
    // in one and badly in the other.
    for (const char* list : {"allowed", "current"}) {
        const auto* shown = dialog->findChild<QListWidget*>(list);
        ASSERT_NE(shown, nullptr);
        for (int row = 0; row < shown->count(); ++row) {
            names.push_back(shown->item(row)->text().toStdString());
            // An item without a label would show its raw identifier, which this prefix gives away.
            EXPECT_EQ(names.back().find("com.quarnel"), std::string::npos) << names.back();
        }
    }
    // Counted over both lists together.
    EXPECT_EQ(std::count(names.begin(), names.end(), "Search"), 2);

    // Both are inserted at the front, the second ahead of the first, so they stand side by side
    // and their geometry can be compared.
    ASSERT_TRUE(toolbar.InsertItem(MainToolbarIdentifier("OpenUploadFolderItem"), 0));
    ASSERT_TRUE(toolbar.InsertItem(MainToolbarIdentifier("OpenFolderItem"), 0));
    // Goes from the label to the action and from there to the widget the tool bar made for it. The
    // result is null when no action has the label or its widget is not a tool button.
    const auto button = [&](const char* label) -> QToolButton* {
        for (QAction* action : toolbar.Widget()->actions()) {
            if (action->text() == label) {
                return qobject_cast<QToolButton*>(toolbar.Widget()->widgetForAction(action));
            }
        }
        return nullptr;
    };
    QWidget* window = window_->Window()->Widget();
    window->show();
    for (const auto mode :
         {gui::ToolbarDisplayMode::kIconAndLabel, gui::ToolbarDisplayMode::kIconOnly}) {
        toolbar.SetDisplayMode(mode);
        // The new mode has to be laid out before positions are read; without this the checks would
        // see the geometry of the mode before.
        test::ProcessEvents();
        // Looked up again in each mode, so that no button from the previous mode is relied on.
        QToolButton* upload = button("Upload Folder");
        QToolButton* download = button("Download Folder");
        ASSERT_TRUE(upload && download);
        EXPECT_FALSE(upload->icon().isNull());
        EXPECT_EQ(upload->toolButtonStyle(), download->toolButtonStyle());
        // The same height from the same top: icons and labels on one line.
        EXPECT_EQ(upload->geometry().top(), download->geometry().top());
        EXPECT_EQ(upload->sizeHint().height(), download->sizeHint().height());
        if (mode == gui::ToolbarDisplayMode::kIconOnly) {
            EXPECT_EQ(upload->toolButtonStyle(), Qt::ToolButtonIconOnly);
            // A label still taking up room in icon-only mode would make this button wider than its
            // neighbour.
            EXPECT_LE(upload->sizeHint().width(), download->sizeHint().width());
        }
    }
    window->hide();
    // The first start's toolbar again, for the windows built after this one.
    toolbar.UseDefaultSet();
    // The loop above ended in icon-only mode, so the mode is set back along with the set of items.
    toolbar.SetDisplayMode(gui::ToolbarDisplayMode::kDefault);
    toolbar.SetDisplaySize(gui::ToolbarDisplaySize::kSmall);
}

// Each icon of the first start's toolbar is a badge with a white glyph on it, Start's too.
TEST_F(MainToolbarTest, EveryIconOfTheDefaultSetShowsItsGlyph) {
    Build();
    QToolBar* bar = window_->Toolbar()->Widget();
    // Counts the icons looked at, so that a toolbar without any cannot pass by skipping the loop's
    // checks.
    int icons = 0;
    for (const QToolButton* button : bar->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly)) {
        // The overflow button belongs to Qt and carries no badge, and buttons without an icon have
        // nothing to look at.
        if (button->icon().isNull() || button->objectName() == "qt_toolbar_ext_button") {
            continue;
        }
        ++icons;
        const QImage image = button->icon().pixmap(64, 64).toImage();
        int glyph = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // A glyph pixel is nearly opaque and bright in all three channels, which is why
                // the smallest one is tested: 255, 255, 200 is a light yellow whose smallest
                // channel is 200, so it is not counted.
                glyph += pixel.alpha() > 200 &&
                         std::min({pixel.red(), pixel.green(), pixel.blue()}) > 220;
            }
        }
        // Out of up to 4096 pixels in a 64 by 64 picture more than 64 must be white, so a few
        // bright edge pixels do not pass for a glyph.
        EXPECT_GT(glyph, 64) << button->text().toStdString();
    }
    EXPECT_GE(icons, 10);
}

// At the default window width nothing goes to the overflow menu and no label is cut.
TEST_F(MainToolbarTest, TheDefaultSetAndItsSearchFieldFitTheDefaultWidth) {
    // Has to be set before Build(), as the window takes its size from here.
    gSettings.mainWindow = {20, 20, 760, 420};
    Build();
    QWidget* window = window_->Window()->Widget();
    window->show();
    test::ProcessEvents();
    // Stops the test if the window came out at another width, since the checks below would then
    // say nothing about 760.
    ASSERT_EQ(window->width(), 760);
    QToolBar* bar = window_->Toolbar()->Widget();
    const auto* overflow = bar->findChild<QToolButton*>("qt_toolbar_ext_button");
    // Qt keeps this button in the tool bar even when everything fits, so its visibility is what
    // tells, not its presence.
    ASSERT_NE(overflow, nullptr);
    EXPECT_FALSE(overflow->isVisible());
    ASSERT_NE(Field(), nullptr);
    EXPECT_TRUE(Field()->isVisible());
    EXPECT_GE(Field()->width(), gui::kSearchFieldMinimumWidth);
    for (const QToolButton* button : bar->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly)) {
        if (button != overflow) {
            EXPECT_TRUE(button->isVisible()) << button->text().toStdString();
            // The size hint is the room the whole label needs; a narrower button would cut it.
            EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
        }
    }
    window->hide();
}

// Filtering happens at each key, with no delay. It finds the text anywhere in a name and ignores
// case, so ".ISO" finds alpha.iso and beta.iso.
TEST_F(MainToolbarTest, TheListFollowsTheTextAsItIsTypedShortenedReplacedAndCancelled) {
    for (const char* name : {"alpha.iso", "alpine.zip", "beta.iso", "gamma.tar"}) {
        Add(std::string("http://127.0.0.1/") + name);
    }
    Build();
    const std::vector<std::string> all{"alpha.iso", "alpine.zip", "beta.iso", "gamma.tar"};
    const struct {
        const char* keys;  // \b: backspace, \x01: select all
        std::vector<std::string> shown;
        const char* last;
    } steps[] = {
        {"a", all, "a"},
        {"l", {"alpha.iso", "alpine.zip"}, "al"},
        {"p", {"alpha.iso", "alpine.zip"}, "alp"},
        {"h", {"alpha.iso"}, "alph"},
        {"\b\b", {"alpha.iso", "alpine.zip"}, "al"},
        {"\x01.ISO", {"alpha.iso", "beta.iso"}, ".ISO"},  // neither text begins with the other
    };
    // The steps build on each other: each one starts from the text the step before left in the
    // field. Two backspaces after "alph" give "al" and bring alpine.zip back.
    for (const auto& step : steps) {
        for (const char* key = step.keys; *key; ++key) {
            if (*key == '\b') {
                QTest::keyClick(Field(), Qt::Key_Backspace);
            } else if (*key == '\x01') {
                // With everything selected, the next key replaces the text in one go: "al" becomes
                // "." and then grows to ".ISO" key by key.
                Field()->selectAll();
            } else {
                QTest::keyClick(Field(), *key);
            }
        }
        EXPECT_EQ(ShownNames(), step.shown) << step.keys;
        // The applied text is kept as typed, case included, because the next change is judged
        // against it.
        EXPECT_EQ(window_->MainListPiece()->LastSearchText(), step.last) << step.keys;
    }
    // The count shown in the window follows the filter as well as the rows do.
    EXPECT_EQ(gui::GetControlText(Control(28)), "2 items");

    // An arrow key changes nothing.
    QTest::keyClick(Field(), Qt::Key_Left);
    EXPECT_EQ(ShownNames(), (std::vector<std::string>{"alpha.iso", "beta.iso"}));

    Field()->ClickCancel();
    EXPECT_EQ(Field()->Text(), "");
    EXPECT_EQ(ShownNames(), all);
    EXPECT_EQ(gui::GetControlText(Control(28)), "4 items");
    // Filtering is immediate but recording waits for a pause, so none of the texts on the way has
    // become a recent search.
    EXPECT_TRUE(gSettings.recentSearches.empty());
}

// Each key starts the wait anew. "a", "b" and "c" come 200 ms apart, and 499 ms after "c" there is
// still nothing, although 899 ms have passed since "a"; one more millisecond records "abc". The
// next 5 seconds add nothing, so the wait ends with one recording. "abcd" then goes in front of
// "abc" and does not replace it.
TEST_F(MainToolbarTest, ATextIsRecordedOnceHalfASecondAfterTheLastKey) {
    auto clock = std::make_shared<ManualClock>();
    // Set before Build(), so that the window works on the manual clock from the start.
    RunLoop::Main().SetClock(clock);
    Build();
    const struct {
        const char* keys;
        Duration then;
        Array recent;
    } steps[] = {
        {"a", 200ms, {}},           {"b", 200ms, {}},
        {"c", 499ms, {}},           {"", 1ms, Strings({"abc"})},
        {"", 5s, Strings({"abc"})}, {"d", 500ms, Strings({"abcd", "abc"})},
    };
    for (const auto& step : steps) {
        Type(step.keys);
        clock->Advance(step.then);
        // Advancing the clock only makes a timer due; it fires when the loop runs. A wait of 0 ms
        // keeps the test from really waiting.
        RunLoop::Main().RunOnce(0ms);
        EXPECT_EQ(gSettings.recentSearches, step.recent) << step.keys << " + " << step.then.count();
    }
    // A key that leaves the text as it was only arms the timer again.
    QTest::keyClick(Field(), Qt::Key_Home);
    clock->Advance(500ms);
    RunLoop::Main().RunOnce(0ms);
    EXPECT_EQ(gSettings.recentSearches, Strings({"abcd", "abc"}));
    // The main run loop is shared by all tests, and a clock that stands still would hold up the
    // timers of later ones.
    RunLoop::Main().SetClock(RealClock());
}

TEST_F(MainToolbarTest, TheMenuOffersTheRecentSearchesAndPickingOneFiltersAtOnce) {
    for (const char* name : {"alpha.iso", "beta.zip", "gamma.tar"}) {
        Add(std::string("http://127.0.0.1/") + name);
    }
    Build();
    // Opens the menu anew on each call, so it reflects the recent searches of that moment.
    // Separators read as "-", and disabled items are marked "(off)".
    auto texts = [this] {
        std::vector<std::string> items;
        for (QAction* action : Field()->OpenedMenu()->actions()) {
            items.push_back(action->isSeparator() ? "-"
                                                  : action->text().toStdString() +
                                                        (action->isEnabled() ? "" : " (off)"));
        }
        return items;
    };
    EXPECT_EQ(texts(),
              (std::vector<std::string>{"Recent Searches (off)", "-", "Clear Recent Searches"}));

    gSettings.recentSearches = Strings({"zip", "tar", "iso"});
    EXPECT_EQ(texts(), (std::vector<std::string>{"Recent Searches (off)", "zip", "tar", "iso", "-",
                                                 "Clear Recent Searches"}));
    // Index 0 is the heading, so 3 is the third search, "iso". Picking it fills the field, filters
    // the list and moves it to the front of the recent searches without the half-second wait.
    Field()->OpenedMenu()->actions()[3]->trigger();
    EXPECT_EQ(Field()->Text(), "iso");
    EXPECT_EQ(gSettings.recentSearches, Strings({"iso", "zip", "tar"}));
    EXPECT_EQ(ShownNames(), (std::vector<std::string>{"alpha.iso"}));

    // The last item clears the recent searches.
    Field()->OpenedMenu()->actions().back()->trigger();
    EXPECT_TRUE(gSettings.recentSearches.empty());
}

TEST_F(MainToolbarTest, ShowingAnotherContainerEmptiesTheField) {
    Add("http://127.0.0.1/alpha.iso");
    Build();
    Type("zz");
    // No name contains "zz", so the empty list shows that the filter was in force before it is
    // cleared.
    EXPECT_TRUE(ShownNames().empty());
    window_->MainListPiece()->ClearSearchField();
    EXPECT_EQ(Field()->Text(), "");
    // The applied text must go along with the field's. If "zz" stayed, the next text typed would
    // be judged against a filter that is no longer there.
    EXPECT_EQ(window_->MainListPiece()->LastSearchText(), "");
}

// Runs the slider through the application's real command handler, while the test itself reads the
// limiter's queue, so it can see what was sent.
class BandwidthSliderTest : public MainToolbarTest {
  protected:
    void SetUp() override {
        MainToolbarTest::SetUp();
        gDownloadLimiterQueue = MessageQueue::Create();
        gui::InstallCommandHandler(MainEventTarget(), ProcessApplicationCommand, handler_);
        // Stored before the window is built, so that its toolbar contains the slider.
        StoreToolbar({"AddItem", "bandwidthItem"});
        // A setting the slider does not own. It has to survive each store, which shows that limit,
        // total and status are merged into the dictionary and do not replace it.
        Preferences().Set("Bandwidth settings",
                          Value::MakeDictionary({{"connection type", Value::Int32(3)}}));
    }
    void TearDown() override {
        handler_ = {};
        gDownloadLimiterQueue.reset();
        MainToolbarTest::TearDown();
    }
    // The stored settings are read back by the tests, so the preference services have to be
    // installed for them.
    void AddPieces(ServiceSet& services) override {
        services.Install(std::make_shared<PreferenceCoreServices>());
    }
    // Takes one message off the queue without waiting. An empty queue and a message of another
    // kind both give nullopt, and in the second case the message is gone from the queue.
    std::optional<std::intptr_t> LimitSent() {
        QueueMessage message;
        if (gDownloadLimiterQueue->Wait(message, Duration::zero()) != noErr ||
            message.p3 != kLimiterSetLimit) {
            return std::nullopt;
        }
        return message.p1;
    }
    EventHandlerRef handler_;
};

TEST_F(BandwidthSliderTest, MovingItSetsTheLimitTellsTheLimiterAndStoresTheSettings) {
    // Limiting on, with 65536 of a total of 131072, which puts the slider at 50.
    gSettings.bandwidth = {true, 65536, 131072};
    Build();
    ASSERT_NE(Slider(), nullptr);
    EXPECT_EQ(Slider()->value(), 50);
    EXPECT_TRUE(Slider()->isEnabled());
    EXPECT_EQ(window_->BandwidthSliderValue(), 50);

    const struct {
        int value;
        std::int32_t limit;
    } steps[] = {{25, 32768}, {1, 1310}, {100, 131072}};
    for (const auto& step : steps) {
        // Qt reports a value only when it changes, so each step has to differ from the one before.
        // The checks follow directly, since the command is carried out within this call.
        Slider()->setValue(step.value);
        EXPECT_EQ(gSettings.bandwidth.limit, step.limit) << step.value;
        EXPECT_EQ(LimitSent(), step.limit) << step.value;
        EXPECT_EQ(Preferences().Copy("Bandwidth settings"),
                  Value::MakeDictionary({{"connection type", Value::Int32(3)},
                                         {"limit", Value::Int32(step.limit)},
                                         {"total", Value::Int32(131072)},
                                         {"status", Value::Boolean(true)}}))
            << step.value;
    }
}

TEST_F(BandwidthSliderTest, WithLimitingOffItIsDimmedAndChangesNothing) {
    gSettings.bandwidth = {false, 0, 131072};
    Build();
    ASSERT_NE(Slider(), nullptr);
    EXPECT_EQ(Slider()->value(), 1);
    EXPECT_FALSE(Slider()->isEnabled());
    // A disabled slider can still be moved by code and still reports it, so it is the handling of
    // the move that must leave the limit, the queue and the stored settings alone.
    Slider()->setValue(40);
    EXPECT_EQ(gSettings.bandwidth.limit, 0);
    EXPECT_EQ(LimitSent(), std::nullopt);
    EXPECT_EQ(Preferences().Copy("Bandwidth settings"),
              Value::MakeDictionary({{"connection type", Value::Int32(3)}}));

    // The preferences turn limiting on: the slider follows without a command of its own.
    window_->SetBandwidthSlider(true, 30);
    EXPECT_TRUE(Slider()->isEnabled());
    EXPECT_EQ(Slider()->value(), 30);
    // Moving the slider this way must not send a limit, or a change made in the preferences would
    // come back as a second one.
    EXPECT_EQ(LimitSent(), std::nullopt);
}

}  // namespace
}  // namespace zl
