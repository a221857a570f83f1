// The queue window and the floater together: closing the floater while the queue window is put
// away brings the queue window back, so the application never ends up with no window at all.
#include <gtest/gtest.h>
#include <QWidget>

#include "mainwindow/floater_window.h"
#include "platform/gui/dock_tile.h"
#include "tests/mainwindow/queue_window_fixture.h"

namespace zl {
namespace {

class QueueWindowAndFloater : public QueueWindowTest {
  protected:
    void AddPieces(ServiceSet& services) override { services.Install(floater_); }
    void TearDown() override {
        floater_->ReleaseFloaterWindow();
        QueueWindowTest::TearDown();
    }
    std::shared_ptr<FloaterWindowService> floater_ = std::make_shared<FloaterWindowService>();
};

TEST_F(QueueWindowAndFloater, ClosingTheLastShownWindowBringsTheQueueWindowBack) {
    ASSERT_FALSE(gui::DockTile::Instance().HasTrayIcon());
    gSettings.hideOnStartup = true;
    Build();
    floater_->ShowFloaterWindow();
    ASSERT_FALSE(window_->IsQueueWindowVisible());

    // Made again (as a commit of the preferences does): it was never closed.
    floater_->ShowFloaterWindow();
    test::ProcessEvents();
    EXPECT_FALSE(window_->IsQueueWindowVisible());

    // Another window still shows: the application is reachable through it.
    QWidget other;
    other.show();
    floater_->ReleaseFloaterWindow();
    test::ProcessEvents();
    EXPECT_FALSE(window_->IsQueueWindowVisible());
    other.hide();

    // Toggled away (Ctrl+F) and closed by its box, each the last window shown.
    for (const bool byCloseBox : {false, true}) {
        SCOPED_TRACE(byCloseBox ? "close box" : "toggled");
        floater_->ShowFloaterWindow();
        window_->HideQueueWindow();
        test::ProcessEvents();
        ASSERT_FALSE(window_->IsQueueWindowVisible());
        if (byCloseBox) {
            floater_->Floater()->Widget()->close();
        } else {
            floater_->ReleaseFloaterWindow();
        }
        test::ProcessEvents();
        EXPECT_FALSE(floater_->IsFloaterOpen());
        EXPECT_TRUE(window_->IsQueueWindowVisible());
    }
}

}  // namespace
}  // namespace zl
