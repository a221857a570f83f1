#pragma once

// The Dock tile stand-in: a 128x128 image shown as the application's window icon and, where the
// desktop has a system tray, as a tray icon. Drawing happens on top of the current image, the
// way badges go over the application icon.

#include <QImage>
#include <functional>
#include <memory>

class QPainter;
class QSystemTrayIcon;

namespace zl::gui {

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
    // Drops the tray icon; the application calls it before its QApplication goes.
    void Shutdown();

  private:
    DockTile();
    ~DockTile();
    void Show();

    QImage appIcon_;
    QImage image_;
    std::unique_ptr<QSystemTrayIcon> tray_;
};

}  // namespace zl::gui
