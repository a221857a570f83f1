#pragma once

// The Dock tile's counters and speed graph, drawn in the tile's own coordinates (128 points,
// origin at the bottom left). A counter is a grey pill with white text such as "D:3" at a fixed
// height: running downloads, running uploads, files being received. The plain tile shows them
// over the application icon; while "displaygraphindock" is on, the speed graph shows them over
// its bars instead. The tile is the window icon and the tray icon.

#include <cstdint>

#include "core/speed_history.h"
#include "platform/gui/painter.h"

namespace zl {

// Where a counter of n stands: its pill runs from barStart to x 108, its text starts at textX.
struct BadgeLayout {
    int barStart = 0;
    int textX = 0;
};
BadgeLayout BadgeLayoutFor(int count);

// Nothing for a count of 0 or below.
void DrawDownloadsBadge(gui::Painter& painter, std::int16_t count);
void DrawUploadsBadge(gui::Painter& painter, std::int16_t count);
void DrawReceivedFilesBadge(gui::Painter& painter, std::int16_t count);

// The counters the settings enable, with the application's counts.
void DrawDockBadges(gui::Painter& painter);

// The graph's background, grid, bars and counters, on a painter whose origin is already flipped;
// then the grid moves one pixel on.
void DrawDockGraph(gui::Painter& painter, DockGraph& graph);

// The tile drawn afresh from the graph (what the speed monitor calls for each sample while the
// graph is on).
void ShowDockGraph(DockGraph& graph);

// The plain tile: the application icon with the enabled counters; nothing while the graph is on.
void UpdateDockTile();

}  // namespace zl
