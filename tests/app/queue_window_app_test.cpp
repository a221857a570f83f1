// The whole application in this process on the offscreen platform, as app/main.cpp runs it, with
// its queue window: a URL that zlsend adds appears as a row of the main list, runs and finishes
// there while the window is on screen, its selected row's Start and Stop following it.
#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <optional>
#include <set>

#include "core/application.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "core/system_actions.h"
#include "platform/gui/command_status.h"
#include "queue/download_element.h"
#include "tests/app/whole_application.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/nginx.h"
#include "tests/support/sandbox.h"

namespace zl {
namespace {

namespace fs = std::filesystem;

// What the main list showed of the download, tick by tick, and what Start and Stop said of
// its row, selected from the moment it appeared.
struct Watched {
    std::set<ElementStatus> statuses;
    bool finishedWhileShown = false;
    bool selected = false;
    int downloadingTicks = 0;
    bool stopEnabledWhileDownloading = false;
    bool startEnabledWhileDownloading = false;
};

TEST(QueueWindowApp, AURLFromZlsendBecomesARowThatRunsAndFinishes) {
    test::Nginx nginx;
    // Slow enough that the list shows the download running for a few of its refreshes.
    test::Nginx::Options slow;
    slow.serverDirectives = "limit_rate 300k;";
    ASSERT_TRUE(nginx.Start(slow));
    const std::string bytes = test::RandomBytes(900000, 11);
    test::WriteWholeFile(nginx.WebRoot() / "watched.dat", bytes);

    test::ChildProcess sender;
    bool sent = false;
    Watched watched;
    QTimer observer;
    QObject::connect(&observer, &QTimer::timeout, [&] {
        if (!Service<QueueWindow>().IsQueueWindowVisible()) {
            return;
        }
        if (!sent) {
            sent = sender.Start({ZLSEND_BINARY, "ZeES", "AUrl",
                                 "----=text:" + nginx.Url("/watched.dat"), "Stqu=bool:true"},
                                test::SandboxRoot() / "zlsend.out");
            return;
        }
        for (const std::uintptr_t row : Service<MainList>().AllMainListRows()) {
            const DownloadQueueElement* element = ElementFromRow(row);
            if (!element || element->name != "watched.dat") {
                continue;
            }
            watched.statuses.insert(element->status);
            if (!watched.selected) {
                Service<MainList>().SelectOnlyMainListRow(row);
                watched.selected = true;
            }
            // From its second tick on, the command state has had its turn of the loop.
            if (element->status == ElementStatus::kDownloading && ++watched.downloadingTicks > 1) {
                const auto& status = gui::CommandStatus::Instance();
                watched.stopEnabledWhileDownloading |=
                    status.State(FourCC("StoD")).enabled.value_or(false);
                watched.startEnabledWhileDownloading |=
                    status.State(FourCC("StaD")).enabled.value_or(false);
            }
            if (element->status == ElementStatus::kFinished) {
                watched.finishedWhileShown = true;
                observer.stop();
                SendQuitToSelf();
            }
        }
    });
    test::RunWholeApplication([&] { observer.start(100); });

    EXPECT_TRUE(sent);
    EXPECT_TRUE(watched.statuses.count(ElementStatus::kDownloading));
    EXPECT_TRUE(watched.finishedWhileShown);
    EXPECT_TRUE(watched.stopEnabledWhileDownloading);
    EXPECT_FALSE(watched.startEnabledWhileDownloading);
    EXPECT_TRUE(test::ReadWholeFile(test::SandboxRoot() / "home" / "Downloads" / "watched.dat") ==
                bytes);
}

// A confirmation waits for its answer while a download runs to its end under it; a quit (what
// SIGTERM and "quit" ask for) then answers it with Cancel and quits in order.
TEST(QueueWindowApp, ADownloadFinishesAndAQuitEndsTheAppWhileAConfirmationWaits) {
    test::Nginx nginx;
    ASSERT_TRUE(nginx.Start());
    const std::string bytes = test::RandomBytes(3 << 20, 12);
    test::WriteWholeFile(nginx.WebRoot() / "under.dat", bytes);

    test::ChildProcess sender;
    bool asked = false;
    bool sent = false;
    bool finishedWhileAsked = false;
    bool quitRequested = false;
    std::optional<QueueDialogs::Confirmation> answer;
    QTimer observer;
    QObject::connect(&observer, &QTimer::timeout, [&] {
        // A question asked within start-up's short run holds start-up, the queue's start among
        // it, until it is answered.
        if (!Service<QueueWindow>().IsQueueWindowVisible() || !gStartupDone) {
            return;
        }
        if (!asked) {
            asked = true;
            QTimer::singleShot(
                0, [&] { answer = Service<QueueDialogs>().RunConfirmation("confirmTotal"); });
            return;
        }
        const bool asking = QApplication::activeModalWidget() != nullptr;
        if (!sent && asking) {
            sent = sender.Start({ZLSEND_BINARY, "ZeES", "AUrl",
                                 "----=text:" + nginx.Url("/under.dat"), "Stqu=bool:true"},
                                test::SandboxRoot() / "zlsend.out");
        }
        for (const std::uintptr_t row : Service<MainList>().AllMainListRows()) {
            const DownloadQueueElement* element = ElementFromRow(row);
            if (element && element->status == ElementStatus::kFinished && !quitRequested) {
                finishedWhileAsked = asking;
                quitRequested = true;
                RequestApplicationQuit();
            }
        }
    });
    test::RunWholeApplication([&] { observer.start(50); });

    EXPECT_TRUE(sent);
    EXPECT_TRUE(finishedWhileAsked);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->confirmed);
    EXPECT_TRUE(test::ReadWholeFile(test::SandboxRoot() / "home" / "Downloads" / "under.dat") ==
                bytes);
}

// A failed download's alert, never answered, is up when the application quits: the quit frees
// it with the application's other windows instead of leaving it to the end of the process.
TEST(QueueWindowApp, AFailedDownloadsAlertLeftOpenIsFreedAtQuit) {
    test::Nginx nginx;
    ASSERT_TRUE(nginx.Start());
    test::ChildProcess sender;
    bool sent = false;
    bool shown = false;
    QPointer<QWidget> alert;
    QTimer observer;
    QObject::connect(&observer, &QTimer::timeout, [&] {
        if (!Service<QueueWindow>().IsQueueWindowVisible() || !gStartupDone || shown) {
            return;
        }
        if (!sent) {
            sent = sender.Start({ZLSEND_BINARY, "ZeES", "AUrl",
                                 "----=text:" + nginx.Url("/gone.dat"), "Stqu=bool:true"},
                                test::SandboxRoot() / "zlsend.out");
        }
        for (QWidget* top : QApplication::topLevelWidgets()) {
            for (const QLabel* label : top->findChildren<QLabel*>()) {
                if (top->isVisible() && label->text().contains("error of type 404")) {
                    shown = true;
                    alert = top;
                    RequestApplicationQuit();
                    return;
                }
            }
        }
    });
    test::RunWholeApplication([&] { observer.start(50); });

    EXPECT_TRUE(sent);
    ASSERT_TRUE(shown);
    EXPECT_TRUE(alert.isNull());
}

}  // namespace
}  // namespace zl
