// The add-URL window offscreen with the real queue: what it offers, each way it can end, the
// mirror list it holds let go exactly once, and how it looks.
#include "mainwindow/add_url_window.h"

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QPointer>
#include <QWidget>
#include <algorithm>

#include "platform/gui/commands.h"
#include "platform/gui/controls.h"
#include "platform/gui/window.h"
#include "tests/platform/gui/gui_test_environment.h"
#include "tests/queue/queue_fixture.h"

namespace zl {
namespace {

constexpr std::int32_t kTargetPopup = 2;
constexpr char kHandedInURL[] = "http://mirror.example.org/pub/archive-2.4.tar.gz";

std::shared_ptr<const MirrorList> HandedIn(const std::string& text = kHandedInURL) {
    return std::make_shared<const MirrorList>(*CreateMirrorListFromText(text, std::nullopt));
}

std::vector<std::string> PopupTitles(QWidget* popup) {
    std::vector<std::string> titles;
    auto* combo = qobject_cast<QComboBox*>(popup);
    for (int i = 0; combo && i < combo->count(); ++i) {
        titles.push_back(combo->itemText(i).toStdString());
    }
    return titles;
}

// The pop-up item that stands for the download.
std::int32_t ItemOf(QWidget* popup, std::uint32_t uid) {
    for (std::int32_t item = 1; item <= static_cast<std::int32_t>(PopupTitles(popup).size());
         ++item) {
        if (gui::GetPopupItemKey(popup, item) == uid) {
            return item;
        }
    }
    ADD_FAILURE() << "no item for " << uid;
    return 1;
}

void Press(gui::Window& window, const char* command) {
    for (QAbstractButton* button : window.Widget()->findChildren<QAbstractButton*>()) {
        if (button->property(gui::kCommandProperty).toString() == command) {
            button->click();
            return;
        }
    }
    ADD_FAILURE() << "no button sends " << command;
}

class AddURLWindowTest : public test::QueueTest {
  protected:
    // Downloads in the states the window tells apart.
    void AddDownloads() {
        waiting = Add("http://a.example/waiting.zip").uid;
        Add("http://a.example/running.zip").status = ElementStatus::kDownloading;
        DownloadQueueElement& edited = Add("http://a.example/edited.zip");
        edited.status = ElementStatus::kFinished;
        edited.editing = true;
        Add("http://a.example/failed.zip").status = ElementStatus::kFailed;
    }
    std::uint32_t waiting = 0;
};

TEST_F(AddURLWindowTest, OffersTheDownloadsNotRunningAndNotBeingEdited) {
    AddDownloads();
    gui::Window* window = OpenAddURLWindow(HandedIn());
    ASSERT_NE(window, nullptr);
    std::vector<std::string> titles = PopupTitles(window->GetControl(kTargetPopup));
    ASSERT_FALSE(titles.empty());
    EXPECT_EQ(titles.front(), "New Download");
    std::sort(titles.begin() + 1, titles.end());  // in the collector's order, by UID
    EXPECT_EQ(titles, (std::vector<std::string>{"New Download", "failed.zip", "waiting.zip"}));
    EXPECT_EQ(gui::GetControlText(window->GetControl(1)), kHandedInURL);
    window->Release();
    test::ProcessEvents();
}

TEST_F(AddURLWindowTest, AURLWithALogInIsShownWithoutIt) {
    gui::Window* window = OpenAddURLWindow(HandedIn("ftp://alice:s3cret@files.example/a.iso"));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(gui::GetControlText(window->GetControl(1)), "ftp://files.example/a.iso");
    window->Release();
    test::ProcessEvents();
}

TEST_F(AddURLWindowTest, EachWayOfEndingAddsWhatTheUserChoseAndLetsTheListGoOnce) {
    enum class End { kOK, kCancel, kCloseBox };
    struct Case {
        const char* name;
        bool asMirror;  // of the waiting download, else a new download
        bool vanishes;
        End end;
        std::size_t newDownloads;
        bool mirrorAdded;
    };
    const Case cases[] = {
        {"a new download", false, false, End::kOK, 1, false},
        {"a mirror of the waiting download", true, false, End::kOK, 0, true},
        {"a mirror of a download removed meanwhile", true, true, End::kOK, 0, false},
        {"cancelled", true, false, End::kCancel, 0, false},
        {"closed with the close box", false, false, End::kCloseBox, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetQueueTables();
        ResetFolderTables();
        AddMissingStandardFolders();
        AddDownloads();
        const std::size_t before = gDownloadElements.Lock()->size();

        auto list = HandedIn();
        const std::weak_ptr<const MirrorList> held = list;
        gui::Window* window = OpenAddURLWindow(std::move(list));
        ASSERT_NE(window, nullptr);
        QPointer<QWidget> widget = window->Widget();
        EXPECT_FALSE(held.expired());  // the window keeps it while it is open
        QWidget* popup = window->GetControl(kTargetPopup);
        gui::SetControlValue(popup, c.asMirror ? ItemOf(popup, waiting) : 1);
        if (c.vanishes) {
            RemoveItemsFromContainers({waiting}, nullptr, true);
            ASSERT_EQ(FindElement(waiting), nullptr);
        }
        gQueueDirty = false;
        switch (c.end) {
            case End::kOK:
                Press(*window, "ok  ");
                break;
            case End::kCancel:
                Press(*window, "not!");
                break;
            case End::kCloseBox:
                widget->close();
                break;
        }
        test::ProcessEvents();

        EXPECT_TRUE(widget.isNull());
        EXPECT_TRUE(held.expired());
        const std::size_t after = gDownloadElements.Lock()->size();
        EXPECT_EQ(after + (c.vanishes ? 1 : 0), before + c.newDownloads);
        if (c.newDownloads > 0) {
            const DownloadQueueElement* added = FindElement(gQueueOrder.back());
            ASSERT_NE(added, nullptr);
            EXPECT_EQ(added->mirrors.front().url.Text(), kHandedInURL);
            EXPECT_TRUE(gQueueDirty);
        }
        if (const DownloadQueueElement* element = FindElement(waiting)) {
            EXPECT_EQ(element->mirrors.size(), c.mirrorAdded ? 2u : 1u);
            if (c.mirrorAdded) {
                EXPECT_EQ(element->mirrors.back().url.Text(), kHandedInURL);
            }
        }
    }
}

TEST_F(AddURLWindowTest, TheServiceOpensOneWindowPerURL) {
    AddURLWindowService service;
    const MirrorList mirrors = *HandedIn();
    service.ShowAddURLWindow(CopyMirrorListForSaving(mirrors));
    service.ShowAddURLWindow(CopyMirrorListForSaving(mirrors));
    int open = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == "AddURL" && widget->isVisible()) {
            ++open;
            gui::Window::Of(widget)->Release();
        }
    }
    EXPECT_EQ(open, 2);
    test::ProcessEvents();
}

TEST_F(AddURLWindowTest, LooksAsAUserSeesIt) {
    AddDownloads();
    gui::Window* window = OpenAddURLWindow(HandedIn());
    ASSERT_NE(window, nullptr);
    const QImage image = test::Grab(window->Widget());
    std::filesystem::create_directories("screenshots");
    image.save("screenshots/add_url.png");
    EXPECT_TRUE(test::MatchesReference(image, std::filesystem::path(ZL_TEST_SOURCE_ROOT) /
                                                  "tests/mainwindow/data/reference/add_url.png"));
    window->Release();
    test::ProcessEvents();
}

}  // namespace
}  // namespace zl
