/*
 * Draws on the application's dock tile and reads single pixels back to see what is shown. The icon
 * must be set first, since badges are painted over it and restoring returns to it.
 */
#include "platform/gui/dock_tile.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QIcon>
#include <QPainter>

#include "tests/platform/gui/gui_test_environment.h"

namespace zl::gui {
namespace {

TEST(DockTile, BadgesGoOverTheIconAndRestoreClearsThem) {
    QImage icon(64, 64, QImage::Format_ARGB32);
    icon.fill(QColor(0, 0, 255));
    DockTile& tile = DockTile::Instance();
    tile.SetApplicationIcon(icon);
    // The 64-pixel icon is scaled up to the tile's fixed size of 128.
    EXPECT_EQ(tile.Image().size(), QSize(128, 128));
    EXPECT_EQ(QColor(tile.Image().pixel(10, 10)), QColor(0, 0, 255));

    // The red square covers x from 100 to 127 and y from 0 to 27, so pixel (110, 10) is inside it
    // and (10, 10) still shows the icon.
    tile.Draw([](QPainter& painter) { painter.fillRect(QRect(100, 0, 28, 28), Qt::red); });
    EXPECT_EQ(QColor(tile.Image().pixel(110, 10)), QColor(Qt::red));
    EXPECT_EQ(QColor(tile.Image().pixel(10, 10)), QColor(0, 0, 255));
    // The drawn badge must also reach the application's window icon, not just the tile's own
    // image.
    const QImage shown = QApplication::windowIcon().pixmap(128, 128).toImage();
    EXPECT_EQ(QColor(shown.pixel(110, 10)), QColor(Qt::red));

    tile.RestoreImage();
    EXPECT_EQ(QColor(tile.Image().pixel(110, 10)), QColor(0, 0, 255));
    tile.Shutdown();
}

}  // namespace
}  // namespace zl::gui
