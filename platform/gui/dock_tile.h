#pragma once

// The Dock tile stand-in: a 128x128 image shown as the application's window icon and, where the
// desktop has a system tray, as a tray icon. Drawing happens on top of the current image, the
// way badges go over the application icon.

#include <QImage>
#include <functional>
#include <memory>

#include "platform/runtime/four_char_code.h"

class QMenu;
class QPainter;
class QSystemTrayIcon;

namespace zl::gui {

class Menu;

class DockTile {
  public:
    static constexpr int kSize = 128;

    static DockTile& Instance();

    // The application's own icon, which RestoreImage() brings back.
    void SetApplicationIcon(const QImage& icon);
    void RestoreImage();
    void SetImage(const QImage& image);
    // Draws over the current image with (0, 0) at the top left of the tile, then shows it.
    void Draw(const std::function<void(QPainter&)>& draw);
    const QImage& Image() const { return image_; }
    bool HasTrayIcon() const { return tray_ != nullptr; }
    // The tray icon's menu, built afresh by `build` each time it opens (the Dock menu); a
    // chosen item's command goes to `chosen`.
    void SetMenu(std::function<std::shared_ptr<Menu>()> build,
                 std::function<void(FourCharCode command)> chosen);
    // A click on the tray icon.
    void SetClickHandler(std::function<void()> clicked) { clicked_ = std::move(clicked); }
    // The menu as the tray shows it (also without a tray, for tests); null before SetMenu.
    QMenu* TrayMenu() const { return menu_.get(); }
    // Drops the tray icon and its menu; the application calls it before its QApplication goes.
    void Shutdown();

  private:
    DockTile();
    ~DockTile();
    void Show();

    QImage appIcon_;
    QImage image_;
    void ConnectTray();

    std::unique_ptr<QSystemTrayIcon> tray_;
    std::unique_ptr<QMenu> menu_;
    std::function<void()> clicked_;
};

}  // namespace zl::gui
