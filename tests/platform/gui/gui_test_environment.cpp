// One QApplication for the whole test process, with a fixed style, font and palette so that
// rendered images do not depend on the machine's desktop settings.
#include "tests/platform/gui/gui_test_environment.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <QApplication>
#include <QFont>
#include <QImage>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "platform/gui/resources.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"
#include "tests/support/wait_until.h"

namespace zl::test {
namespace {

// Whether a window manager has announced itself on the display's root window.
bool WindowManagerRuns() {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    bool runs = false;
    if (!xcb_connection_has_error(connection)) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        constexpr char kCheck[] = "_NET_SUPPORTING_WM_CHECK";
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 1, sizeof kCheck - 1, kCheck), nullptr);
        xcb_get_property_reply_t* property =
            atom && atom->atom != XCB_ATOM_NONE
                ? xcb_get_property_reply(connection,
                                         xcb_get_property(connection, 0, screen->root, atom->atom,
                                                          XCB_ATOM_WINDOW, 0, 1),
                                         nullptr)
                : nullptr;
        runs = property && xcb_get_property_value_length(property) > 0;
        std::free(property);
        std::free(atom);
    }
    xcb_disconnect(connection);
    return runs;
}

// A desktop of the test's own: an X server and a window manager, so that focus, activation and
// menus behave as a user meets them. Asked for by ZL_TEST_DESKTOP (see zl_add_test).
class Desktop {
  public:
    bool Start() {
        const auto sandbox = SandboxRoot();
        if (!server_.StartAndAwaitLine(
                {"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
                sandbox / "xvfb.out", "", std::chrono::seconds(30))) {
            return false;
        }
        // The display's number is the line of digits; the server's complaints share the file.
        std::string number;
        for (const std::string& line : FileLines(sandbox / "xvfb.out")) {
            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
                number = line;
            }
        }
        ::setenv("DISPLAY", (":" + number).c_str(), 1);
        // With a display and no session bus, the desktop libraries would start a bus through X.
        ::setenv("DBUS_SESSION_BUS_ADDRESS",
                 ("unix:path=" + (sandbox / "no-session-bus").string()).c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        return windowManager_.Start({"openbox", "--sm-disable"}, sandbox / "openbox.out") &&
               WaitUntil(WindowManagerRuns, std::chrono::seconds(30));
    }

  private:
    ChildProcess server_;
    ChildProcess windowManager_;
};

class QtEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "gui_test";
        static char* argv[] = {name, nullptr};
        if (std::getenv("ZL_TEST_DESKTOP")) {
            desktop_.emplace();
            ASSERT_TRUE(desktop_->Start()) << "no X server or window manager for the test";
        }
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        app_ = std::make_unique<QApplication>(argc, argv);
        QApplication::setStyle(QStyleFactory::create("Fusion"));
        QApplication::setPalette(QApplication::style()->standardPalette());
        QFont font("DejaVu Sans");
        font.setPixelSize(12);
        font.setHintingPreference(QFont::PreferNoHinting);
        QApplication::setFont(font);
        gui::SetResourcesFolder(std::filesystem::path(ZL_TEST_SOURCE_ROOT) / "resources");
    }
    void TearDown() override {
        app_.reset();
        desktop_.reset();
    }

  private:
    // Declared first, so that the application leaves the display before it goes.
    std::optional<Desktop> desktop_;
    std::unique_ptr<QApplication> app_;
};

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
        poll->stop();
        poll->deleteLater();
        act(dialog);
    });
    poll->start(1);
}

void ProcessEvents() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace zl::test
