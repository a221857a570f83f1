// What the queue window stores of itself at quit: its look, its place, its toolbar and the
// search field's bounds, each read back from the preferences file.
#include <gtest/gtest.h>
#include <QWidget>

#include "core/toolbox_helpers.h"
#include "mainwindow/main_toolbar.h"
#include "mainwindow/toolbar_search.h"
#include "platform/gui/search_field.h"
#include "platform/prefs/preferences.h"
#include "tests/mainwindow/queue_window_fixture.h"

namespace zl {
namespace {

Value StoredAfterRestart(std::string_view key) {
    EXPECT_EQ(Preferences().Synchronize(), noErr);
    return PreferenceDomain(kApplicationDomain, PreferenceScope::CurrentUserAnyHost).Copy(key);
}

TEST_F(QueueWindowTest, QuitStoresTheLookAndTheSearchFieldsBounds) {
    Build();
    for (const bool metal : {true, false}) {
        window_->ApplyQueueWindowAppearance(metal, "Switch Appearance");
        window_->SaveWindowState();
        EXPECT_EQ(StoredAfterRestart("use metal").AsBoolean(), metal);
    }

    // The default set with its field, whatever an earlier window stored.
    window_->Toolbar()->UseDefaultSet();
    window_->Toolbar()->SetDisplayMode(gui::ToolbarDisplayMode::kIconAndLabel);
    gui::SearchField* field = GetSearchField(*window_->Toolbar());
    ASSERT_NE(field, nullptr);
    const QRect shown(field->mapTo(window_->Window()->Widget(), QPoint(0, 0)), field->size());
    ASSERT_GT(shown.width(), 0);
    window_->SaveSearchFieldBounds();
    Rect16 read{};
    ASSERT_TRUE(LoadRectPreference(read, "searchBounds"));
    EXPECT_EQ(read.left, shown.left());
    EXPECT_EQ(read.top, shown.top());
    EXPECT_EQ(read.right, shown.right() + 1);
    EXPECT_EQ(read.bottom, shown.bottom() + 1);
    EXPECT_TRUE(StoredAfterRestart("searchBounds").AsDictionary());
    window_->Toolbar()->SetDisplayMode(gui::ToolbarDisplayMode::kDefault);
}

TEST_F(QueueWindowTest, WithoutASearchFieldQuitKeepsTheBoundsReadAtStart) {
    gSettings.searchBounds = Rect16{5, 6, 27, 180};
    Build();
    gui::Toolbar& toolbar = *window_->Toolbar();
    while (!toolbar.Items().empty()) {
        toolbar.RemoveItem(0);
    }
    ASSERT_EQ(GetSearchField(toolbar), nullptr);
    window_->SaveSearchFieldBounds();
    Rect16 read{};
    ASSERT_TRUE(LoadRectPreference(read, "searchBounds"));
    EXPECT_EQ(read.top, 5);
    EXPECT_EQ(read.left, 6);
    EXPECT_EQ(read.bottom, 27);
    EXPECT_EQ(read.right, 180);
    toolbar.UseDefaultSet();  // the stored set the next windows start with
}

}  // namespace
}  // namespace zl
