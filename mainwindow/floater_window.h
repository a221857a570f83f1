#pragma once

// The floater: a small window over the others with the running and queued counts, the speed and
// the running downloads' progress (filled by the queue's UpdateFloater). A double click in it
// brings the application forward, moving it keeps its place in "floater settings", and text
// dropped on it queues each of its lines.

#include <QPointer>
#include <QRect>
#include <cstdint>
#include <vector>

#include "core/seams/windows.h"

class QWidget;

namespace zl {

namespace gui {
class Window;
}

class FloaterWindowService : public FloaterWindow {
  public:
    void ShowFloaterWindow() override;
    void ReleaseFloaterWindow() override;
    std::optional<std::pair<std::int16_t, std::int16_t>> FloaterWindowPosition() const override;
    bool IsFloaterOpen() const override;
    void SetFloaterControlText(std::uint32_t controlID, std::string_view text) override;
    void SetFloaterControlValue(std::uint32_t controlID, std::int32_t value) override;
    void DrawFloaterControls() override;

    // The open floater, or null.
    gui::Window* Floater() const;

  private:
    QWidget* Control(std::uint32_t controlID) const;
    // Closes the floater without asking for another window to take its place.
    void Discard();
    void InstallHandlers(gui::Window& window);

    QPointer<QWidget> floater_;  // null while the floater is closed
};

// A click is the second of a double click when it comes within the double-click interval of the
// previous one (times in milliseconds, as unsigned counts that may wrap).
bool IsSecondClick(std::uint64_t previousClick, std::uint64_t now, std::uint64_t interval);

// A window whose content lies at `content` must be brought onto a screen when no screen's area
// (`screens`) meets it, or when the screen that shows most of it does not meet it within that
// screen's available area (`available`, in the same order).
bool NeedsBringingOnScreen(const QRect& content, const std::vector<QRect>& screens,
                           const std::vector<QRect>& available);

// Where the floater, its frame at `frame`, leaves every rectangle of `kept` in sight (the
// questions' frames, the menu bars and toolbars): where it is when it covers none, else the first
// screen corner (top right, top left, bottom right, bottom left of each available area in turn,
// its frame a margin inside that area) that covers none of them, else where it is.
QRect PlaceClearOf(const QRect& frame, const std::vector<QRect>& available,
                   const std::vector<QRect>& kept);

}  // namespace zl
