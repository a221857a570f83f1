// One QApplication for the whole test process, with a fixed style, font and palette so that
// rendered images do not depend on the machine's desktop settings; on the offscreen platform,
// or on an X display of its own for the tests built to run on one.
#include "tests/platform/gui/gui_test_environment.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QFont>
#include <QImage>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/gui/resources.h"
#include "tests/support/x_display.h"

namespace zl::test {
namespace {

class QtEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        // Static because QApplication keeps a reference to argc and the argv pointer for as long
        // as it lives, well past the end of this function.
        static int argc = 1;
        static char name[] = "gui_test";
        static char* argv[] = {name, nullptr};
        // A failed environment would only skip the tests.
        if (!StartXDisplayIfAsked()) {
            std::fprintf(stderr, "The X display did not start\n");
            std::exit(1);
        }
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // The platform plugin is chosen in this constructor, so the display and QT_QPA_PLATFORM
        // have to be settled above. The variable is set without overwriting: a value already in
        // the environment wins over offscreen.
        app_ = std::make_unique<QApplication>(argc, argv);
        QApplication::setStyle(QStyleFactory::create("Fusion"));
        QApplication::setPalette(QApplication::style()->standardPalette());
        QFont font("DejaVu Sans");
        // Pixels rather than points, because a point size would turn into a different pixel height
        // with the screen's resolution.
        font.setPixelSize(12);
        font.setHintingPreference(QFont::PreferNoHinting);
        QApplication::setFont(font);
        gui::SetResourcesFolder(std::filesystem::path(ZL_TEST_SOURCE_ROOT) / "resources");
    }
    void TearDown() override {
        app_.reset();
    }

  private:
    std::unique_ptr<QApplication> app_;
};

// Registered during static initialisation, before the tests are run; GoogleTest takes ownership of
// the object and deletes it.
[[maybe_unused]] auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

std::filesystem::path GuiTestData() {
    return std::filesystem::path(ZL_TEST_SOURCE_ROOT) / "tests/platform/gui/data";
}

QImage Grab(QWidget* widget) {
    widget->ensurePolished();
    return widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

bool MatchesReference(const QImage& actual, const std::filesystem::path& reference, int tolerance,
                      int maxOffPixels) {
    const std::string name = reference.stem().string();
    QImage expected(QString::fromStdString(reference.string()));
    // A null image means the file is missing or unreadable. Without the variable it goes on with a
    // size of 0 by 0, so a real image fails the size check below with 0 pixels counted.
    if (expected.isNull() && std::getenv("ZL_UPDATE_REFERENCES")) {
        std::filesystem::create_directories(reference.parent_path());
        actual.save(QString::fromStdString(reference.string()));
        return true;
    }
    expected = expected.convertToFormat(QImage::Format_ARGB32);
    // Both unpremultiplied: a premultiplied image's pixel() keeps the colours scaled by alpha.
    const QImage shown = actual.convertToFormat(QImage::Format_ARGB32);
    int off = 0;
    if (expected.size() == shown.size()) {
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x) {
                QRgb a = shown.pixel(x, y), e = expected.pixel(x, y);
                // Strictly greater: with a tolerance of 24 a channel 24 away passes and one 25
                // away counts. A pixel counts once however many channels differ, and alpha is not
                // compared.
                if (std::abs(qRed(a) - qRed(e)) > tolerance ||
                    std::abs(qGreen(a) - qGreen(e)) > tolerance ||
                    std::abs(qBlue(a) - qBlue(e)) > tolerance) {
                    ++off;
                }
            }
        }
    }
    if (expected.size() != actual.size() || off > maxOffPixels) {
        auto out = std::filesystem::current_path() / (name + ".actual.png");
        actual.save(QString::fromStdString(out.string()));
        ADD_FAILURE() << name << ": " << off << " pixels differ (actual image in " << out << ")";
        return false;
    }
    return true;
}

void WhenModalShows(std::function<void(QWidget* dialog)> act) {
    auto* poll = new QTimer(QCoreApplication::instance());
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act = std::move(act)] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog || !dialog->isVisible()) {
            return;
        }
        // Stopped before `act` runs, since `act` may run an event loop in which the timer would
        // fire again. The connection holds this lambda and `act` with it, so the timer is deleted
        // later, not here.
        poll->stop();
        poll->deleteLater();
        act(dialog);
    });
    poll->start(1);
}

void ProcessEvents() {
    // processEvents() alone does not deliver deferred deletions when no event loop is running, so
    // they are sent by hand; the second round takes those requested by the events handled in
    // between.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace zl::test
