// The Cocoa-side windows offscreen: the error log, About, the bandwidth graph and the download
// inspector with its block map.
#include <gtest/gtest.h>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QWidget>
#include <memory>

#include "cocoa/about_window.h"
#include "cocoa/bandwidth_window.h"
#include "cocoa/download_inspector.h"
#include "cocoa/error_log_window.h"
#include "core/log.h"
#include "tests/support/null_services.h"
#include "core/services.h"
#include "platform/gui/command_status.h"
#include "platform/gui/controls.h"
#include "platform/gui/window.h"
#include "queue/block_map.h"
#include "queue/download_element.h"
#include "tests/platform/gui/gui_test_environment.h"
#include "tests/support/files.h"

namespace zl {
namespace {

std::filesystem::path Reference(const char* name) {
    return std::filesystem::path(ZL_TEST_SOURCE_ROOT) / "tests/cocoa/data/reference" /
           (std::string(name) + ".png");
}

// Runs the windows offscreen with the log and inspector services installed and empty queue tables.
// Nothing downloads: tests put an element into the table by hand and look at what the windows show
// of it.
class CocoaWindowsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ServiceSet services = NullServices();
        services.Install(std::make_shared<ErrorLogWindowService>());
        services.Install(std::make_shared<DownloadInspectorService>());
        InstallServices(services);
        ResetQueueTables();
    }
    void TearDown() override {
        // Elements go first, then pending events run, and the services are exchanged last, so
        // whatever those events call still finds the ones the test used.
        ResetQueueTables();
        test::ProcessEvents();
        InstallServices(NullServices());
    }

    // The uid is always 7, so a second call in one test would replace the first element and leave
    // its reference dangling.
    DownloadQueueElement& AddElement(std::int64_t size, std::int64_t progress) {
        auto element = std::make_unique<DownloadQueueElement>();
        element->uid = 7;
        element->name = "archive.tar.gz";
        element->fileSize = size;
        element->progress = progress;
        element->status = ElementStatus::kDownloading;
        // Taken before the move. Moving the unique_ptr hands over the pointer only, so the object
        // stays where it is and the reference holds while the table keeps the element.
        DownloadQueueElement& added = *element;
        gDownloadElements.With([&](ElementTable& table) { table[7] = std::move(element); });
        return added;
    }
};

TEST_F(CocoaWindowsTest, TheErrorLogShowsTheLogSoFarAndEveryEntryAfter) {
    // Logged before the window exists, so it can only appear if the window takes over the earlier
    // entries when it is made.
    AddLogMessage(false, "Application startup successful\r");
    ErrorLogWindowService service;
    service.CreateErrorLogWindow();
    gui::Window* window = ErrorLogWindowForTesting();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->IsVisible());  // made hidden at start-up

    // Arrives while the window is made but hidden, and has to be there once it is shown.
    AddLogMessage(true, "The file could not be created\r");
    service.ShowErrorLogWindow();
    EXPECT_TRUE(window->IsVisible());
    const auto* text = qobject_cast<QPlainTextEdit*>(window->GetControl(1));
    ASSERT_NE(text, nullptr);
    const std::string shown = text->toPlainText().toStdString();
    // The closing \r of a message shows as a line break, with an empty line after it. Entries
    // logged with true get the prefix "Error occured:".
    const auto first = shown.find("\nApplication startup successful\n\n");
    const auto second = shown.find("\nError occured:The file could not be created\n\n");
    EXPECT_NE(first, std::string::npos) << shown;
    EXPECT_NE(second, std::string::npos) << shown;
    EXPECT_LT(first, second);

    // Its close button only hides it: the log lives until the application quits.
    qobject_cast<QPushButton*>(window->GetControl(2))->click();
    test::ProcessEvents();
    EXPECT_EQ(ErrorLogWindowForTesting(), window);
    EXPECT_FALSE(window->IsVisible());
}

TEST_F(CocoaWindowsTest, TheBandwidthWindowDrawsAFixedHistoryAndScrollsWithNewSamples) {
    SpeedHistory history;
    for (int i = 0; i < 400; ++i) {
        // A fixed formula, so the picture comes out the same on each run. Sample 0 is 2000 and
        // sample 399 is 2000 + 1263 + 1200 = 4463; none can exceed 2000 + 1499 + 1200 = 4699.
        history.samples[static_cast<size_t>(i)] = 2000 + (i * 37) % 1500 + (i / 60) * 200;
    }
    history.current = 2048;
    history.mean300 = 3000;
    history.mean900 = 2500;
    history.gridPhase = 12;
    ShowBandwidthWindow(history);
    QWidget* window = OpenBandwidthWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(history.bandwidthWindow.has_value());
    // The graph takes one column per pixel of the window's width less 80.
    EXPECT_EQ(history.graphColumns, window->width() - 80);
    EXPECT_TRUE(test::MatchesReference(test::Grab(window), Reference("bandwidth_window")));

    // Opening again brings the same window forward.
    ShowBandwidthWindow(history);
    EXPECT_EQ(OpenBandwidthWindow(), window);

    // A sample far above the peak refits the graph; the bars scroll left.
    AddSpeedSample(history, 9000);
    test::ProcessEvents();
    EXPECT_EQ(history.peak, 9000);
    EXPECT_TRUE(test::MatchesReference(test::Grab(window), Reference("bandwidth_window_peak")));

    // Closing clears bandwidthWindow in history, which is a local, so the window has to go before
    // the test returns.
    gui::Window::Of(window)->Release();
    test::ProcessEvents();
    EXPECT_EQ(OpenBandwidthWindow(), nullptr);
    EXPECT_FALSE(history.bandwidthWindow.has_value());
}

TEST_F(CocoaWindowsTest, TheInspectorShowsTheDownloadAndItsBlockMap) {
    DownloadQueueElement& element = AddElement(96 * 1024, 40 * 1024);
    // Pairs of start and length: the second length, 20480, is smaller than its start, 49252.
    // Together they cover 40960 bytes, the 40 KB given as progress. The extra 100 moves the second
    // block off a round boundary.
    element.blockMap = LongRangeArray{{0, 20 * 1024}, {48 * 1024 + 100, 20 * 1024}};
    DownloadInspectorService inspectors;
    inspectors.ShowDownloadInspector(element.uid);
    QWidget* window = DownloadInspectorWindow(element);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(gui::GetControlText(gui::Window::Of(window)->GetControl(3)), "96.0 KB");
    EXPECT_EQ(gui::GetControlText(gui::Window::Of(window)->GetControl(4)), "40.0 KB");
    EXPECT_TRUE(test::MatchesReference(test::Grab(window), Reference("download_inspector")));

    // Asking again brings the same window; removing the download closes it.
    inspectors.ShowDownloadInspector(element.uid);
    EXPECT_EQ(DownloadInspectorWindow(element), window);
    // Turns null when the widget is destroyed, which a plain pointer could not show.
    QPointer<QWidget> watched = window;
    inspectors.ReleaseDownloadInspector(element.uid);
    test::ProcessEvents();
    EXPECT_TRUE(watched.isNull());
    EXPECT_EQ(element.inspector, nullptr);
}

TEST_F(CocoaWindowsTest, AnInspectorReadsTheBlockStateFileOnceAndClosingClearsTheReference) {
    const auto folder = std::filesystem::temp_directory_path() / "x.bin.partial";
    std::filesystem::create_directories(folder);
    test::WriteWholeFile(folder / "x.bin", std::string(4000, 'a'));
    // The state file lies beside the data in the .partial folder and records one block: 4000 bytes
    // from offset 0.
    ASSERT_EQ(WriteBlockStateFile(folder / std::string(kBlockStateFileName), {{0, 4000}}, -1),
              noErr);
    DownloadQueueElement& element = AddElement(8000, 4000);
    // Only the file reference is set and blockMap is left empty, so the ranges found below must
    // have been read from the state file when the inspector opened.
    element.fileAlias = FileRef::Create(folder / "x.bin");
    DownloadInspectorService inspectors;
    inspectors.ShowDownloadInspector(element.uid);
    ASSERT_TRUE(element.blockMap.has_value());
    EXPECT_EQ(*element.blockMap, (LongRangeArray{{0, 4000}}));

    // Closed through the widget as a user would, not through ReleaseDownloadInspector; the
    // element's pointer has to be cleared this way too.
    DownloadInspectorWindow(element)->close();
    test::ProcessEvents();
    EXPECT_EQ(element.inspector, nullptr);
}

TEST_F(CocoaWindowsTest, AboutShowsTheVersionAndItsLinks) {
    QWidget* first = ShowAboutWindow();
    QWidget* second = ShowAboutWindow();
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, second);  // every request opens another
    gui::Window* window = gui::Window::Of(first);
    EXPECT_EQ(gui::GetControlText(window->GetControl(3)), "Zephlow 3 (3.0.11)");
    // The link's target is kept in a property of the control, so it can be checked without opening
    // it.
    EXPECT_EQ(window->GetControl(2)->property("zephURL").toString().toStdString(),
              std::string("mailto:") + ZL_MAKER_EMAIL);
    EXPECT_TRUE(test::MatchesReference(test::Grab(first), Reference("about_window")));
    gui::Window::Of(second)->Release();
    first->close();
    test::ProcessEvents();
}

TEST_F(CocoaWindowsTest, ErrorsWhileTheLogIsHiddenAreCountedInItsMenuItem) {
    // Reads the title from the status of the View command; an empty text stands for a title that
    // was never set.
    const auto title = [] {
        return gui::CommandStatus::Instance().State(FourCC("View")).title.value_or("");
    };
    AddLogMessage(true, "The keyring is not available\r");  // before the log window is made
    ErrorLogWindowService service;
    service.CreateErrorLogWindow();
    // The error logged before the window was made counts, and a single one takes the singular.
    EXPECT_EQ(title(), "View Log (1 new error)");
    // Not an error, so it leaves the count alone: with the next message it goes from 1 to 2, not
    // to 3.
    AddLogMessage(false, "Application startup successful\r");
    AddLogMessage(true, "The file could not be created\r");
    test::ProcessEvents();
    EXPECT_EQ(title(), "View Log (2 new errors)");
    AddLogMessage(true, "The share port is in use\r");
    test::ProcessEvents();
    EXPECT_EQ(title(), "View Log (3 new errors)");

    service.ShowErrorLogWindow();
    // Showing the log marks all errors as seen, and the title drops its count.
    EXPECT_EQ(title(), "View Log");
    AddLogMessage(true, "Seen as it comes\r");
    test::ProcessEvents();
    EXPECT_EQ(title(), "View Log") << "an error shown in the open log is not news";
    ErrorLogWindowForTesting()->Hide();
}

// Wholly on the screen and centred there, in whatever corner the window manager would put it.
void ExpectCentredOnTheScreen(QWidget* window, const char* name) {
    const QRect screen = window->screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(window->geometry())) << name;
    // Centres are whole pixels, so odd and even sizes can differ by one in each direction; two in
    // all are allowed.
    EXPECT_LE((window->geometry().center() - screen.center()).manhattanLength(), 2) << name;
}

TEST_F(CocoaWindowsTest, EachWindowOpensOnTheScreenAndTheGraphWhereItWasLeft) {
    DownloadQueueElement& element = AddElement(96 * 1024, 40 * 1024);
    DownloadInspectorService().ShowDownloadInspector(element.uid);
    ExpectCentredOnTheScreen(DownloadInspectorWindow(element), "inspector");
    ErrorLogWindowService log;
    log.CreateErrorLogWindow();
    log.ShowErrorLogWindow();
    ExpectCentredOnTheScreen(ErrorLogWindowForTesting()->Widget(), "error log");
    ErrorLogWindowForTesting()->Hide();
    QWidget* about = ShowAboutWindow();
    ExpectCentredOnTheScreen(about, "about");
    about->close();

    SpeedHistory history;
    ShowBandwidthWindow(history);
    QWidget* graph = OpenBandwidthWindow();
    ASSERT_NE(graph, nullptr);
    ExpectCentredOnTheScreen(graph, "bandwidth graph");
    // Moved off the centre, so a window that merely opened centred again would fail the comparison
    // below.
    const QRect left = graph->geometry().translated(-30, 25);
    graph->setGeometry(left);
    graph->close();
    test::ProcessEvents();
    // The first window must be gone; otherwise the next call would only bring it forward and prove
    // nothing about the remembered place.
    ASSERT_EQ(OpenBandwidthWindow(), nullptr);
    ShowBandwidthWindow(history);
    ASSERT_NE(OpenBandwidthWindow(), nullptr);
    EXPECT_EQ(OpenBandwidthWindow()->geometry(), left);
    // Closed before history, a local the window is tied to, goes out of scope.
    OpenBandwidthWindow()->close();
    test::ProcessEvents();
}

}  // namespace
}  // namespace zl
