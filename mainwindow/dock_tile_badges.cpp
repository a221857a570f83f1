/*
 * Draws the counts of downloads, uploads and received files on the Dock tile, either over the
 * tile's image or over a moving transfer graph. UpdateDockTile handles the plain image and steps
 * aside when the graph is on, because DrawDockGraph draws the badges itself. Each badge has its
 * own setting, and a count of zero draws nothing. Coordinates run upwards from the bottom left,
 * which DrawOnTile arranges before any drawing.
 */
#include "mainwindow/dock_tile_badges.h"

#include <QFont>
#include <cstdio>
#include <functional>
#include <string>

#include "core/preferences.h"
#include "core/seams/sharing.h"
#include "core/services.h"
#include "platform/gui/dock_tile.h"
#include "queue/download_element.h"

namespace zl {
namespace {

constexpr int kTileSize = gui::DockTile::kSize;
constexpr int kBarEnd = 108;

// The vertical place of a badge is fixed by its kind, so a missing one leaves a gap and the others
// do not move. The downloads are at the top and the received files at the bottom.
struct BadgeKind {
    const char* format;
    int barY;
    int textBaseline;
};
constexpr BadgeKind kDownloads{"D:%d", 108, 97};
constexpr BadgeKind kUploads{"U:%d", 64, 53};
constexpr BadgeKind kReceivedFiles{"R:%d", 20, 9};

void DrawBadge(gui::Painter& painter, const BadgeKind& kind, std::int16_t count) {
    if (count <= 0) {
        return;
    }
    // Sixteen bytes are ample: the largest count, as in "D:32767", takes seven characters and the
    // terminating null.
    char text[16];
    std::snprintf(text, sizeof text, kind.format, static_cast<int>(count));
    const BadgeLayout layout = BadgeLayoutFor(count);
    painter.StrokeLine(QPointF(layout.barStart, kind.barY), QPointF(kBarEnd, kind.barY),
                       {QColor::fromRgbF(0.6f, 0.6f, 0.6f, 0.6f), 40, true});
    QFont font("Geneva");
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(30);
    painter.DrawTextAt(text, QPointF(layout.textX, kind.textBaseline),
                       {font, Qt::white, Qt::white});
}

QColor ColorOf(const RGBColor& color, float alpha) {
    // The components have 16 bits, so 65535 stands for full intensity; 0x9000 is 36864 and gives
    // about 0.56.
    return QColor::fromRgbF(color.red / 65535.0f, color.green / 65535.0f, color.blue / 65535.0f,
                            alpha);
}

std::int16_t Count16(long count) {
    return static_cast<std::int16_t>(count);  // the low 16 bits, as the tile counts
}

// Draws on the tile with its origin at the bottom left, as the tile's drawings are laid out.
void DrawOnTile(const std::function<void(gui::Painter&)>& draw) {
    gui::DockTile::Instance().Draw([&draw](QPainter& qpainter) {
        gui::QtPainter painter(qpainter, nullptr);
        painter.SetFlippedOrigin(kTileSize);
        draw(painter);
    });
}

}  // namespace

BadgeLayout BadgeLayoutFor(int count) {
    // More digits need more room, so the positions move left while the bar's end stays at 108: a
    // count of 7 uses {80, 70}, 42 uses {60, 52} and 100 uses {50, 34}.
    if (count >= 100) {
        return {50, 34};
    }
    if (count >= 10) {
        return {60, 52};
    }
    return {80, 70};
}

void DrawDownloadsBadge(gui::Painter& painter, std::int16_t count) {
    DrawBadge(painter, kDownloads, count);
}

void DrawUploadsBadge(gui::Painter& painter, std::int16_t count) {
    DrawBadge(painter, kUploads, count);
}

void DrawReceivedFilesBadge(gui::Painter& painter, std::int16_t count) {
    DrawBadge(painter, kReceivedFiles, count);
}

void DrawDockBadges(gui::Painter& painter) {
    if (gSettings.displayJobsInDock) {
        DrawDownloadsBadge(painter, Count16(static_cast<long>(gActiveDownloads.size())));
    }
    if (gSettings.displayUploadCountInDock) {
        DrawUploadsBadge(painter, Count16(Service<UploadQueue>().RunningUploadCount()));
    }
    if (gSettings.displayReceivedFilesInDock) {
        DrawReceivedFilesBadge(painter, Count16(Service<SharingNetwork>().ReceivingCount()));
    }
}

void DrawDockGraph(gui::Painter& painter, DockGraph& graph) {
    // The vertical lines are 30 apart, so a phase of 30 would look the same as 0. The phase grows
    // by one per drawing, which moves the grid one unit to the left each time.
    if (graph.gridPhase > 29) {
        graph.gridPhase = 0;
    }
    // The background may be partly transparent, so without clearing, the previous graph would show
    // through.
    painter.ClearRect(QRectF(0, 0, kTileSize, kTileSize));
    painter.FillRect(QRectF(0, 0, kTileSize, kTileSize),
                     ColorOf(gSettings.dockBackground, gSettings.dockBackgroundAlpha));
    const QColor grid = ColorOf({0x9000, 0xA000, 0xAE00}, 1.0f);
    for (int x = kTileSize - graph.gridPhase; x >= 0; x -= 30) {
        painter.FillRect(QRectF(x, 0, 1, kTileSize), grid);
    }
    painter.FillRect(QRectF(0, 0, 2, kTileSize), grid);
    for (int i = 0; i < 5; ++i) {
        painter.FillRect(QRectF(1, i * kTileSize / 5, kTileSize, 1), Qt::black);
    }
    const QColor bars = ColorOf(gSettings.dockForeground, gSettings.dockForegroundAlpha);
    for (int i = 0; i < graph.count && i < kDockGraphSamples; ++i) {
        // Sample 0 is drawn in the rightmost column and later ones to its left, so sample 3 is at
        // kTileSize - 4. The loop is bounded by both the count and the array size.
        const qreal height = static_cast<qreal>(graph.samples[i]) * graph.scale;
        if (height > 0) {
            painter.FillRect(QRectF(kTileSize - 1 - i, 0, 1, height), bars);
        }
    }
    // The badges come last so that the bars do not cover them.
    DrawDockBadges(painter);
    ++graph.gridPhase;
}

void ShowDockGraph(DockGraph& graph) {
    DrawOnTile([&graph](gui::Painter& painter) { DrawDockGraph(painter, graph); });
}

void UpdateDockTile() {
    if (gSettings.displayGraphInDock) {
        return;
    }
    // The image is restored first; otherwise new counts would be drawn over the old ones, and a
    // badge whose count fell to zero would remain.
    gui::DockTile::Instance().RestoreImage();
    DrawOnTile(DrawDockBadges);
}

}  // namespace zl
