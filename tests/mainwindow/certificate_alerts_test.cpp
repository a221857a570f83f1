// The certificate questions of a download over https, answered in their alert: against nginx
// on loopback with self-signed certificates, the events handled by the application's loop in
// this process.
#include "mainwindow/certificate_alerts.h"

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QPointer>
#include <QTest>
#include <chrono>

#include "core/host_tables.h"
#include "mainwindow/dialog_services.h"
#include "platform/gui/controls.h"
#include "platform/gui/resources.h"
#include "platform/gui/window.h"
#include "queue/download_events.h"
#include "queue/scheduler.h"
#include "queue/start_download.h"
#include "tests/platform/gui/gui_test_environment.h"
#include "tests/queue/queue_fixture.h"
#include "tests/support/certificates.h"
#include "tests/support/files.h"
#include "tests/support/main_loop.h"
#include "tests/support/nginx.h"
#include "tests/support/sandbox.h"

namespace zl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::RunMainLoopUntil;

QWidget* OpenAlert(const char* name) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == name && widget->isVisible()) {
            return widget;
        }
    }
    return nullptr;
}

void Press(QWidget* alert, const char* button) {
    QTest::mouseClick(alert->findChild<QAbstractButton*>(button), Qt::LeftButton);
}

TEST(CertificateAlertHost, ShowsTheHostAndNeverALogIn) {
    EXPECT_EQ(CertificateAlertHost("https://ann:secret@files.example.com:8443/a?b"),
              "files.example.com");
    EXPECT_EQ(CertificateAlertHost("https://127.0.0.1/f.bin"), "127.0.0.1");
    EXPECT_EQ(CertificateAlertHost("not a url with secret"), "");
}

class CertificateAlertTest : public test::QueueTest {
  protected:
    void SetUp() override {
        QueueTest::SetUp();
        gui::SetResourcesFolder(fs::path(ZL_TEST_SOURCE_ROOT) / "resources");
        ServiceSet services = InstalledServices();
        services.Install(std::make_shared<QueueDialogsService>());
        InstallServices(services);
        ASSERT_EQ(InstallDownloadEventHandler(), noErr);
        InstallStartQueueItem();
        DownloadStartSettings settings;
        settings.isNetworkReachable = [] { return true; };
        SetDownloadStartSettings(settings);
        gSavedCertificates.Lock()->clear();
        test::LoopbackCertificates made;
        ASSERT_TRUE(test::MakeLoopbackCertificates(test::SandboxRoot(), made));
        first = made.first;
        second = made.second;
    }
    void TearDown() override {
        EXPECT_TRUE(RunMainLoopUntil([] { return gActiveDownloadCount == 0; }));
        SetStartQueueItem(nullptr);
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (gui::Window* window = gui::Window::Of(widget); window && widget->isVisible()) {
                window->Release();
            }
        }
        test::ProcessEvents();
        gSavedCertificates.Lock()->clear();
        QueueTest::TearDown();
    }
    bool StartServer(test::Nginx& nginx, const fs::path& certificate) {
        test::Nginx::Options options;
        options.certificate = certificate;
        options.key = fs::path(certificate).replace_extension(".key");
        if (!nginx.Start(options)) {
            return false;
        }
        test::WriteWholeFile(nginx.WebRoot() / "f.bin", std::string(5000, 'c'));
        return true;
    }
    // Starts a download of f.bin and answers the alert `name` with `button`, ticking its
    // check box first when asked; returns the download once it has ended.
    DownloadQueueElement& Answer(const test::Nginx& nginx, const char* name, const char* button,
                                 bool tick = false) {
        DownloadQueueElement& element = Add(nginx.Url("/f.bin"));
        EXPECT_EQ(StartQueueItem(element), noErr);
        QWidget* alert = nullptr;
        EXPECT_TRUE(RunMainLoopUntil([&] { return (alert = OpenAlert(name)) != nullptr; }));
        if (alert) {
            EXPECT_NE(QApplication::activeWindow(), alert);  // it takes no focus
            if (tick) {
                Press(alert, "keep");
            }
            Press(alert, button);
        }
        EXPECT_TRUE(RunMainLoopUntil(
            [&] { return !element.threadController && element.status != ElementStatus::kQueued; }));
        return element;
    }

    fs::path first;
    fs::path second;
};

TEST_F(CertificateAlertTest, ContinueFinishesTheDownloadAndStopStopsIt) {
    test::Nginx nginx;
    ASSERT_TRUE(StartServer(nginx, first));
    DownloadQueueElement& stopped = Answer(nginx, "SSLUnknownRoot", "cancel");
    EXPECT_EQ(stopped.status, ElementStatus::kCancelled);

    DownloadQueueElement& once = Answer(nginx, "SSLUnknownRoot", "ok");
    EXPECT_EQ(once.status, ElementStatus::kFinished);
    EXPECT_TRUE(gSavedCertificates.Lock()->empty());

    DownloadQueueElement& kept = Answer(nginx, "SSLUnknownRoot", "ok", true);
    EXPECT_EQ(kept.status, ElementStatus::kFinished);
    EXPECT_EQ(gSavedCertificates.Lock()->at("127.0.0.1"), test::CertificateDer(first));
}

TEST_F(CertificateAlertTest, AChangedCertificateAsksAgainAndContinuingKeepsTheNewOne) {
    gSavedCertificates.Lock()->insert_or_assign("127.0.0.1", test::CertificateDer(first));
    test::Nginx nginx;
    ASSERT_TRUE(StartServer(nginx, second));
    DownloadQueueElement& element = Answer(nginx, "SSLChanged", "ok");
    EXPECT_EQ(element.status, ElementStatus::kFinished);
    EXPECT_EQ(gSavedCertificates.Lock()->at("127.0.0.1"), test::CertificateDer(second));
}

TEST_F(CertificateAlertTest, AnAnswerForADownloadNoLongerWaitingOnlyClosesTheAlert) {
    gui::Window* window = ShowUnknownRootCertificateAlert(4711, "https://u:p@host.example/x");
    ASSERT_NE(window, nullptr);
    QPointer<QWidget> alert = window->Widget();
    const std::string text = gui::GetControlText(window->GetControl(kCertificateTextControl));
    EXPECT_NE(text.find("host.example"), std::string::npos) << text;
    EXPECT_EQ(text.find("^0"), std::string::npos);
    EXPECT_EQ(text.find("u:p"), std::string::npos);
    EXPECT_TRUE(window->GetControl(kCertificateKeepCheckBox)->isVisible());
    Press(alert, "ok");
    test::ProcessEvents();
    EXPECT_TRUE(alert.isNull());

    gui::Window* changed = ShowCertificateChangedAlert(4711, "https://host.example/x");
    QWidget* keep = changed->GetControl(kCertificateKeepCheckBox);
    EXPECT_FALSE(keep->isVisible());
    EXPECT_EQ(gui::GetControlValue(keep), 1);
    changed->Release();
}

TEST_F(CertificateAlertTest, Screenshot) {
    gui::Window* window = ShowUnknownRootCertificateAlert(1, "https://files.example.com/a.iso");
    ASSERT_NE(window, nullptr);
    const QImage image = test::Grab(window->Widget());
    EXPECT_TRUE(test::MatchesReference(
        image,
        fs::path(ZL_TEST_SOURCE_ROOT) / "tests/mainwindow/data/reference/SSLUnknownRoot.png"));
    window->Release();
}

}  // namespace
}  // namespace zl
