// The floater offscreen with the real queue tables: its figures, its clicks, its remembered
// place and opacity, text dropped on it, and how it looks.
#include "mainwindow/floater_window.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QScreen>
#include <QWidget>

#include "core/preferences.h"
#include "core/services.h"
#include "mainwindow/toolbox_helpers.h"
#include "platform/gui/controls.h"
#include "platform/gui/window.h"
#include "platform/prefs/preferences.h"
#include "queue/scheduler.h"
#include "tests/platform/gui/gui_test_environment.h"
#include "tests/queue/queue_fixture.h"

namespace zl {
namespace {

constexpr std::int32_t kProgress = 1;
constexpr std::int32_t kSpeed = 2;
constexpr std::int32_t kRunning = 3;
constexpr std::int32_t kQueued = 4;

// The application brought forward, as the floater drives it.
class FloaterWindows : public test::RecordingWindows {
  public:
    void BringApplicationToFront() override { ++broughtForward; }
    void ReopenQueueWindow() override { ++reopened; }
    int reopened = 0;
    int broughtForward = 0;
};

class FloaterTest : public test::QueueTest {
  protected:
    void SetUp() override {
        QueueTest::SetUp();
        ServiceSet services = InstalledServices();
        services.Install(windows_);
        services.Install(floater_);
        InstallServices(services);
        ASSERT_EQ(RegisterApplicationIcons(), 0);
    }
    void TearDown() override {
        floater_->ReleaseFloaterWindow();
        test::ProcessEvents();
        QueueTest::TearDown();
    }

    gui::Window& Open() {
        floater_->ShowFloaterWindow();
        gui::Window* window = floater_->Floater();
        EXPECT_NE(window, nullptr);
        return *window;
    }
    QWidget* Control(std::int32_t id) { return floater_->Floater()->GetControl(id); }

    void Running(std::int64_t size, std::int64_t done, float rate = 0) {
        AddRunning("http://a.example/f" + std::to_string(size), size, done).rate = rate;
    }

    std::shared_ptr<FloaterWindows> windows_ = std::make_shared<FloaterWindows>();
    std::shared_ptr<FloaterWindowService> floater_ = std::make_shared<FloaterWindowService>();
};

// The speed is the running downloads' own, as their rows show it: the speed history's newest
// sample may be a second in which no stream read anything (a server that sends in bursts).
TEST_F(FloaterTest, ShowsCountsSpeedAndProgress) {
    struct Download {
        std::int64_t size, done;
        float rate;  // KB/s, as its row shows it
    };
    struct Case {
        const char* name;
        std::vector<Download> running;
        int queued;
        int progress;
        const char* speedText;
    };
    const Case cases[] = {
        {"nothing runs", {}, 0, 0, "0.0 k/s"},
        {"size not known yet", {{0, 500, 0.0f}}, 1, 0, "0.0 k/s"},
        {"999 of 1000 bytes", {{1000, 999, 1.5f}}, 0, 99, "1.5 k/s"},
        {"a second without reads at 100 KB/s", {{100000, 5000, 100.2f}}, 0, 5, "100.2 k/s"},
        {"unsized downloads count for nothing",
         {{1000, 1000, 1.0f}, {3000, 1000, 1.0f}, {0, 500, 0.5f}},
         2,
         50,
         "2.5 k/s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetQueueTables();
        ResetFolderTables();
        AddMissingStandardFolders();
        for (const auto& [size, done, rate] : c.running) {
            Running(size, done, rate);
        }
        for (int i = 0; i < c.queued; ++i) {
            Add("http://q.example/" + std::to_string(i));
        }
        Open();
        EXPECT_EQ(gui::GetControlValue(Control(kProgress)), c.progress);
        EXPECT_EQ(gui::GetControlText(Control(kSpeed)), c.speedText);
        EXPECT_EQ(gui::GetControlText(Control(kRunning)), std::to_string(c.running.size()));
        EXPECT_EQ(gui::GetControlText(Control(kQueued)), std::to_string(c.queued));
        // The queue timer's refresh follows the queue.
        Running(100, 100);
        UpdateFloater();
        EXPECT_EQ(gui::GetControlText(Control(kRunning)), std::to_string(c.running.size() + 1));
        floater_->ReleaseFloaterWindow();
        EXPECT_FALSE(floater_->IsFloaterOpen());
    }
}

TEST_F(FloaterTest, ASecondClickWithinTheDoubleClickTimeBringsTheApplicationForward) {
    const std::uint64_t interval = QApplication::doubleClickInterval();
    struct Case {
        const char* name;
        std::vector<std::uint64_t> clicks;  // milliseconds
        int broughtForward;
    };
    const Case cases[] = {
        {"one click", {1000}, 0},
        {"two quick clicks", {1000, 1000 + interval}, 1},
        {"a click after a pause", {1000, 1000 + interval + 1}, 0},
        {"three quick clicks", {1000, 1100, 1200}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        windows_->broughtForward = 0;
        windows_->reopened = 0;
        QWidget* floater = Open().Widget();
        for (const std::uint64_t at : c.clicks) {
            QMouseEvent press(QEvent::MouseButtonPress, QPointF(20, 20), QPointF(20, 20),
                              floater->mapToGlobal(QPointF(20, 20)), Qt::LeftButton, Qt::LeftButton,
                              Qt::NoModifier);
            press.setTimestamp(at);
            QApplication::sendEvent(Control(kRunning), &press);
        }
        EXPECT_EQ(windows_->broughtForward, c.broughtForward);
        // A closed main window comes back with it: with no Dock, this is a way back.
        EXPECT_EQ(windows_->reopened, c.broughtForward);
        floater_->ReleaseFloaterWindow();
    }
}

TEST_F(FloaterTest, PositionAndOpacityAreRememberedAcrossAReopenAndARestart) {
    gSettings.floater.windowAlpha = 0.6f;
    gui::Window& first = Open();
    first.SetBounds(QRect(QPoint(150, 170), first.Bounds().size()));
    test::ProcessEvents();
    EXPECT_EQ(floater_->FloaterWindowPosition(), (std::pair<std::int16_t, std::int16_t>(150, 170)));
    EXPECT_EQ(gSettings.floater.xpos, 150);
    EXPECT_EQ(gSettings.floater.ypos, 170);

    // The close box forgets the window; the place stays.
    first.Widget()->close();
    test::ProcessEvents();
    EXPECT_FALSE(floater_->IsFloaterOpen());
    EXPECT_EQ(floater_->FloaterWindowPosition(), std::nullopt);

    gui::Window& second = Open();
    EXPECT_EQ(second.Bounds().topLeft(), QPoint(150, 170));
    EXPECT_DOUBLE_EQ(second.Widget()->windowOpacity(), 0.6);

    // Quit stores it open, with its place; the next run opens it there.
    SaveFloaterSettings();
    ASSERT_EQ(Preferences().Synchronize(), noErr);
    floater_->ReleaseFloaterWindow();
    gSettings = PreferenceSettings{};
    LoadPreferences(false);
    EXPECT_TRUE(gSettings.showFloater);
    EXPECT_FLOAT_EQ(gSettings.floater.windowAlpha, 0.6f);
    gui::Window& afterRestart = Open();
    EXPECT_EQ(afterRestart.Bounds().topLeft(), QPoint(150, 170));
    EXPECT_DOUBLE_EQ(afterRestart.Widget()->windowOpacity(), 0.6);

    floater_->ReleaseFloaterWindow();
    SaveFloaterSettings();
    ASSERT_EQ(Preferences().Synchronize(), noErr);
    gSettings = PreferenceSettings{};
    LoadPreferences(false);
    EXPECT_FALSE(gSettings.showFloater);
}

TEST_F(FloaterTest, APlaceOnAScreenNoLongerAttachedComesBackOnScreen) {
    gSettings.floater.xpos = 3000;
    gSettings.floater.ypos = 2500;
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(available.contains(Open().Bounds()));
}

TEST(FloaterPlacement, OnlyAWindowNoScreenShowsIsBroughtBack) {
    const QRect left(0, 0, 1000, 800), right(1000, 0, 800, 600);
    const std::vector<QRect> screens = {left, right};
    const std::vector<QRect> available = {left.adjusted(0, 25, 0, 0), right};
    struct Case {
        const char* name;
        QRect content;
        bool bringBack;
    };
    const Case cases[] = {
        {"on the first screen", {100, 100, 230, 64}, false},
        {"mostly on the second screen", {950, 300, 230, 64}, false},
        {"where a detached screen was", {2000, 100, 230, 64}, true},
        {"in the first screen's menu bar only", {100, 0, 230, 20}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NeedsBringingOnScreen(c.content, screens, available), c.bringBack) << c.name;
    }
}

// Frames 230 x 88: a title bar of 24 over the content. A top panel takes the screen's first 28
// rows.
TEST(FloaterPlacement, AFloaterOverAQuestionStandsAsideInAScreenCorner) {
    const QRect available(0, 28, 1024, 740);
    const QRect sheet(282, 100, 460, 170), alert(362, 300, 300, 140);
    const QRect menuBar(132, 110, 760, 24), toolbar(132, 134, 760, 40);
    struct Case {
        const char* name;
        QRect frame;
        std::vector<QRect> kept;
        QRect place;
    };
    const Case cases[] = {
        {"nothing to keep in sight", {397, 352, 230, 88}, {}, {397, 352, 230, 88}},
        {"beside the questions", {40, 64, 230, 88}, {sheet, alert}, {40, 64, 230, 88}},
        {"over the set-up sheet", {397, 200, 230, 88}, {sheet}, {774, 48, 230, 88}},
        {"its title bar over the sheet's lower edge",
         {397, 250, 230, 88},
         {sheet},
         {774, 48, 230, 88}},
        {"over an alert, the top right taken",
         {397, 352, 230, 88},
         {alert, {700, 0, 324, 100}},
         {20, 48, 230, 88}},
        {"over the main window's menus, the top corners by its menus and toolbar",
         {40, 64, 230, 88},
         {sheet, menuBar, toolbar},
         {774, 660, 230, 88}},
        {"every corner taken", {397, 352, 230, 88}, {available}, {397, 352, 230, 88}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PlaceClearOf(c.frame, {available}, c.kept), c.place) << c.name;
    }
}

TEST_F(FloaterTest, DroppedTextQueuesEveryLineLongerThanFourCharacters) {
    QWidget* floater = Open().Widget();
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile("/tmp/some file")});
    QDragEnterEvent fileEnter(QPoint(10, 10), Qt::CopyAction, &files, Qt::LeftButton,
                              Qt::NoModifier);
    QApplication::sendEvent(floater, &fileEnter);
    EXPECT_FALSE(fileEnter.isAccepted());

    QMimeData text;
    text.setText("http://a.example/one.zip\nabc\nabcd\r\nftp://b.example/pub/two.iso");
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(floater, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(floater, &drop);

    std::vector<std::string> queued;
    for (const std::uint32_t uid : gQueueOrder) {
        const DownloadQueueElement* element = FindElement(uid);
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(element->status, ElementStatus::kQueued);
        queued.push_back(element->mirrors.front().url.Text());
    }
    EXPECT_EQ(queued, (std::vector<std::string>{"http://a.example/one.zip",
                                                "ftp://b.example/pub/two.iso"}));
    EXPECT_FALSE(gQueueRunning);  // queued, not started
    EXPECT_TRUE(gQueueDirty);
    EXPECT_EQ(windows_->changes.Count(MainListChange::What::kCountChanged), 1);
}

std::filesystem::path Reference(const std::string& name) {
    return std::filesystem::path(ZL_TEST_SOURCE_ROOT) / "tests/mainwindow/data/reference" /
           (name + ".png");
}

TEST_F(FloaterTest, LooksAsAUserSeesIt) {
    Running(4000, 1000, 200.0f);
    Running(6000, 3500, 112.5f);
    for (int i = 0; i < 5; ++i) {
        Add("http://q.example/" + std::to_string(i));
    }
    QWidget* floater = Open().Widget();
    const QImage image = test::Grab(floater);
    std::filesystem::create_directories("screenshots");
    image.save("screenshots/floater.png");
    EXPECT_TRUE(test::MatchesReference(image, Reference("floater")));

    // A text drag over it draws the drop frame.
    QMimeData text;
    text.setText("http://a.example/one.zip");
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(floater, &enter);
    const QImage dragged = test::Grab(floater);
    dragged.save("screenshots/floater_drag.png");
    EXPECT_TRUE(test::MatchesReference(dragged, Reference("floater_drag")));
}

}  // namespace
}  // namespace zl
