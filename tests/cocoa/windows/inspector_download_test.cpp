// An inspector open on a real download from nginx on loopback, its events handled by the
// application's event loop in this process: the block map fills as the download runs and is
// whole at the end.
#include <gtest/gtest.h>
#include <QImage>

#include <chrono>
#include <memory>

#include "cocoa/block_map_plan.h"
#include "cocoa/download_inspector.h"
#include "queue/block_map.h"
#include "queue/download_events.h"
#include "queue/scheduler.h"
#include "queue/start_download.h"
#include "tests/platform/gui/gui_test_environment.h"
#include "tests/queue/queue_fixture.h"
#include "tests/support/files.h"
#include "tests/support/nginx.h"

namespace zl {
namespace {

using namespace std::chrono_literals;
using test::RunMainLoopUntil;

// Compares the inspector's block map partway through a real, slowed download with the map left at
// the end. SetUp installs the services, the event handler and the start function the queue needs;
// the test then runs the main loop until the element is finished and its thread controller gone.
// TearDown waits for the active count to reach zero before it takes the start function away.
// GreenSquares reads progress from rendered pixels, so the drawing is tested along with the data
// behind it.
class InspectorDownloadTest : public test::QueueTest {
  protected:
    void SetUp() override {
        QueueTest::SetUp();
        ServiceSet services = NullServices();
        services.Install(windows_);
        services.Install(std::make_shared<DownloadInspectorService>());
        InstallServices(services);
        ASSERT_EQ(InstallDownloadEventHandler(), noErr);
        InstallStartQueueItem();
        DownloadStartSettings settings;
        settings.timings.progressInterval = 50ms;
        settings.isNetworkReachable = [] { return true; };
        SetDownloadStartSettings(settings);
    }
    void TearDown() override {
        EXPECT_TRUE(RunMainLoopUntil([] { return gActiveDownloadCount == 0; }));
        SetStartQueueItem(nullptr);
        test::ProcessEvents();
        QueueTest::TearDown();
    }
};

// The squares of the map that are drawn green, counted on the rendered view.
int GreenSquares(QWidget* view) {
    const QImage image = test::Grab(view);
    // Just the rows and columns of the plan are used here, so it needs the view's size and no
    // blocks.
    const BlockMapPlan plan = PlanBlockMap(view->width(), view->height(), 0, nullptr);
    int green = 0;
    for (int row = 0; row < plan.rows; ++row) {
        for (int column = 0; column < plan.columns; ++column) {
            // Samples the middle of the square, so its edges do not count.
            const QRgb pixel = image.pixel(column * kBlockMapSquareSize + kBlockMapSquareSize / 2,
                                           row * kBlockMapSquareSize + kBlockMapSquareSize / 2);
            green += pixel == QColor(Qt::green).rgb() ? 1 : 0;
        }
    }
    return green;
}

TEST_F(InspectorDownloadTest, TheBlockMapFillsAsTheDownloadRunsAndIsWholeAtTheEnd) {
    test::Nginx nginx;
    test::Nginx::Options throttled;
    // nginx limits the rate of each connection: four connections share 1 MiB, 256 KiB apiece, and
    // at 128 KiB a second that takes two seconds.
    throttled.serverDirectives = "    limit_rate 128k;\n";  // about two seconds in all
    ASSERT_TRUE(nginx.Start(throttled));
    const std::size_t size = 1024 * 1024;
    test::WriteWholeFile(nginx.WebRoot() / "big.bin", test::RandomBytes(size, 5));
    AddURLOptions options;
    options.connections = 4;
    DownloadQueueElement& element = Add(nginx.Url("/big.bin"), options);
    ASSERT_EQ(StartQueueItem(element), noErr);
    DownloadInspectorService inspectors;
    inspectors.ShowDownloadInspector(element.uid);
    QWidget* window = DownloadInspectorWindow(element);
    ASSERT_NE(window, nullptr);
    auto* view = window->findChild<QWidget*>(kBlockMapViewName);
    ASSERT_NE(view, nullptr);
    const int squares =
        (view->width() / kBlockMapSquareSize) * (view->height() / kBlockMapSquareSize);
    ASSERT_GT(squares, 0);

    int partway = -1;
    ASSERT_TRUE(RunMainLoopUntil([&] {
        // Taken once, the first time the loop sees some data but less than half. If that moment
        // never comes, partway stays -1 and the check after the loop fails.
        if (partway < 0 && element.blockMap && SumRangeLengths(*element.blockMap) > 0 &&
            SumRangeLengths(*element.blockMap) < static_cast<std::int64_t>(size) / 2) {
            partway = GreenSquares(view);
        }
        // The finished status alone does not end the wait; the controller must be gone too.
        return element.status == ElementStatus::kFinished && !element.threadController;
    }));
    EXPECT_GE(partway, 0);
    EXPECT_LT(partway, squares);
    EXPECT_EQ(GreenSquares(view), squares);
    EXPECT_EQ(DownloadInspectorWindow(element), window);
}

}  // namespace
}  // namespace zl
