#include "platform/gui/dock_tile.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace zl::gui {
namespace {
QImage Blank() {
    QImage image(DockTile::kSize, DockTile::kSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}
}  // namespace

DockTile& DockTile::Instance() {
    static DockTile tile;
    return tile;
}

DockTile::DockTile() : appIcon_(Blank()), image_(Blank()) {}
DockTile::~DockTile() = default;

void DockTile::SetApplicationIcon(const QImage& icon) {
    appIcon_ = icon.isNull()
                   ? Blank()
                   : icon.scaled(kSize, kSize, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                         .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    RestoreImage();
}

void DockTile::RestoreImage() {
    SetImage(appIcon_);
}

void DockTile::SetImage(const QImage& image) {
    QImage tile = Blank();
    QPainter painter(&tile);
    painter.drawImage(QRect(0, 0, kSize, kSize), image);
    painter.end();
    image_ = tile;
    Show();
}

void DockTile::Draw(const std::function<void(QPainter&)>& draw) {
    QPainter painter(&image_);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    draw(painter);
    painter.end();
    Show();
}

void DockTile::Show() {
    if (!qApp) {
        return;
    }
    const QIcon icon(QPixmap::fromImage(image_));
    QApplication::setWindowIcon(icon);
    if (!tray_ && QSystemTrayIcon::isSystemTrayAvailable()) {
        tray_ = std::make_unique<QSystemTrayIcon>();
        tray_->show();
    }
    if (tray_) {
        tray_->setIcon(icon);
    }
}

void DockTile::Shutdown() {
    tray_.reset();
}

}  // namespace zl::gui
