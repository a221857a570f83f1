// The Dock tile: the counters' geometry on the recording painter, the plain tile left alone
// while the graph is on, and the tile for a known graph and counts, and the plain tile over the
// application icon, compared with their references.
#include "mainwindow/dock_tile_badges.h"

#include <gtest/gtest.h>
#include <cmath>
#include <filesystem>

#include "core/preferences.h"
#include "tests/support/null_services.h"
#include "core/services.h"
#include "platform/gui/dock_tile.h"
#include "queue/download_element.h"
#include "tests/platform/gui/gui_test_environment.h"

namespace zl {
namespace {

std::filesystem::path Reference(const std::string& name) {
    return std::filesystem::path(ZL_TEST_SOURCE_ROOT) / "tests/mainwindow/data/reference" /
           (name + ".png");
}

class Counts : public NullSharing {
  public:
    int RunningUploadCount() const override { return uploads; }
    int ReceivingCount() const override { return receiving; }
    int uploads = 0;
    int receiving = 0;
};

class DockTileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ServiceSet services = NullServices();
        services.Install(counts_);
        InstallServices(services);
        gSettings = PreferenceSettings{};
        gActiveDownloads.clear();
    }
    void TearDown() override {
        InstallServices(NullServices());
        gActiveDownloads.clear();
        gui::DockTile::Instance().Shutdown();
    }
    // The tile's application icon, one colour; as the tile keeps it.
    QImage UseIcon(QColor color) {
        QImage icon(128, 128, QImage::Format_ARGB32_Premultiplied);
        icon.fill(color);
        gui::DockTile::Instance().SetApplicationIcon(icon);
        return icon;
    }
    void RunningDownloads(int count) {
        gActiveDownloads.assign(static_cast<std::size_t>(count), 1);
    }
    std::shared_ptr<Counts> counts_ = std::make_shared<Counts>();
};

TEST_F(DockTileTest, EachCounterHasItsHeightAndItsWidthFollowsTheDigits) {
    using Draw = void (*)(gui::Painter&, std::int16_t);
    const struct {
        Draw draw;
        std::int16_t count;
        std::vector<std::string> operations;
    } cases[] = {
        {DrawDownloadsBadge,
         5,
         {"line 80,108 108,108 width 40 round #99999999",
          "textat 'D:5' 70,97 30px #ffffff stroke #ffffff"}},
        {DrawUploadsBadge,
         10,
         {"line 60,64 108,64 width 40 round #99999999",
          "textat 'U:10' 52,53 30px #ffffff stroke #ffffff"}},
        {DrawReceivedFilesBadge,
         150,
         {"line 50,20 108,20 width 40 round #99999999",
          "textat 'R:150' 34,9 30px #ffffff stroke #ffffff"}},
        {DrawDownloadsBadge,
         99,
         {"line 60,108 108,108 width 40 round #99999999",
          "textat 'D:99' 52,97 30px #ffffff stroke #ffffff"}},
        {DrawUploadsBadge, 0, {}},
        {DrawReceivedFilesBadge, -2, {}},
    };
    for (const auto& c : cases) {
        gui::RecordingPainter painter;
        c.draw(painter, c.count);
        EXPECT_EQ(painter.Operations(), c.operations) << c.count;
    }
}

TEST_F(DockTileTest, OnlyTheEnabledCountersAboveZeroAreDrawn) {
    RunningDownloads(5);
    counts_->receiving = 3;
    gSettings.displayReceivedFilesInDock = false;
    gui::RecordingPainter painter;
    DrawDockBadges(painter);
    EXPECT_EQ(painter.Operations(),
              (std::vector<std::string>{"line 80,108 108,108 width 40 round #99999999",
                                        "textat 'D:5' 70,97 30px #ffffff stroke #ffffff"}));
}

TEST_F(DockTileTest, WhileTheGraphIsOnThePlainTileIsLeftAlone) {
    const gui::DockTile& tile = gui::DockTile::Instance();
    const QImage icon = UseIcon(QColor(20, 90, 160));
    RunningDownloads(2);
    gSettings.displayGraphInDock = true;
    UpdateDockTile();
    EXPECT_EQ(tile.Image(), icon);

    gSettings.displayGraphInDock = false;
    UpdateDockTile();
    EXPECT_NE(tile.Image(), icon);
    RunningDownloads(0);
    UpdateDockTile();  // a counter that dropped to 0 disappears
    EXPECT_EQ(tile.Image(), icon);
}

TEST_F(DockTileTest, TheGraphWithItsGridBarsAndCounters) {
    DockGraph graph;
    for (int i = 0; i < 160; ++i) {
        const double wave = 0.5 + 0.5 * std::sin(i / 9.0);
        AddDockGraphSample(graph, static_cast<std::int32_t>(400 + 1200 * wave * (i % 40) / 40),
                           true);
    }
    graph.gridPhase = 7;
    RunningDownloads(3);
    counts_->uploads = 12;
    counts_->receiving = 150;
    ShowDockGraph(graph);
    EXPECT_EQ(graph.gridPhase, 8);
    const QImage& image = gui::DockTile::Instance().Image();
    // The newest sample's bar stands at the right edge, from the bottom up, redder than the
    // background above it.
    const int newest = static_cast<int>(graph.samples[0] * graph.scale);
    ASSERT_GT(newest, 10);
    ASSERT_LT(newest, 100);
    EXPECT_GT(QColor(image.pixel(127, 127 - newest / 2)).red(),
              QColor(image.pixel(127, 127 - newest - 8)).red() + 20);
    EXPECT_TRUE(test::MatchesReference(image, Reference("dock_tile_graph")));
}

TEST_F(DockTileTest, ThePlainTileShowsTheCountersOverTheIcon) {
    UseIcon(QColor(40, 110, 190));
    RunningDownloads(4);
    counts_->uploads = 27;
    UpdateDockTile();
    EXPECT_TRUE(
        test::MatchesReference(gui::DockTile::Instance().Image(), Reference("dock_tile_badges")));
}

}  // namespace
}  // namespace zl
