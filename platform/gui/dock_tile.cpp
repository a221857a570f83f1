/*
 * Keeps one square picture and shows it as the window icon and, where the desktop has a system
 * tray, as a tray icon. Every change of the picture ends in Show, which creates the tray icon the
 * first time it finds a tray. Menu and tray icon may come in either order, since both SetMenu and
 * Show call ConnectTray to join them.
 */
#include "platform/gui/dock_tile.h"

#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "platform/gui/main_thread_check.h"
#include "platform/gui/menu.h"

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
    // Painted onto a fresh transparent tile, so nothing of the former picture shows through where
    // the new one is transparent.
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
    // Without an application object the picture is only kept in image_; a later Show displays it.
    if (!qApp) {
        return;
    }
    const QIcon icon(QPixmap::fromImage(image_));
    QApplication::setWindowIcon(icon);
    if (tray_) {
        tray_->setIcon(icon);
    } else if (QSystemTrayIcon::isSystemTrayAvailable()) {
        tray_ = std::make_unique<QSystemTrayIcon>(icon);
        ConnectTray();
        tray_->show();
    }
}

void DockTile::SetMenu(std::function<std::shared_ptr<Menu>()> build,
                       std::function<void(FourCharCode command)> chosen) {
    AssertMainThread();
    menu_ = std::make_unique<QMenu>();
    QMenu* shown = menu_.get();
    // The model lives with the menu until it is rebuilt, so an open menu's items stay valid.
    auto model = std::make_shared<std::shared_ptr<Menu>>();
    // The old menu takes its connection with it when it is replaced, as the menu is the
    // connection's context object.
    QObject::connect(shown, &QMenu::aboutToShow, shown, [shown, model, build, chosen] {
        *model = build();
        if (*model) {
            (*model)->Realize(*shown, [chosen](const MenuItem& item) {
                // Command 0 means the item has none, and choosing it is not reported.
                if (item.command != 0 && chosen) {
                    chosen(item.command);
                }
            });
        }
    });
    ConnectTray();
}

void DockTile::ConnectTray() {
    if (!tray_) {
        return;
    }
    tray_->setContextMenu(menu_.get());
    // ConnectTray can run several times for one tray icon; without this a single click would call
    // clicked_ once for each run. The handler is read at the click, so it may be set or replaced
    // at any time.
    QObject::disconnect(tray_.get(), &QSystemTrayIcon::activated, nullptr, nullptr);
    QObject::connect(tray_.get(), &QSystemTrayIcon::activated, tray_.get(),
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger && clicked_) {
                             clicked_();
                         }
                     });
}

void DockTile::Shutdown() {
    // The tray icon goes before the menu it refers to.
    tray_.reset();
    menu_.reset();
}

}  // namespace zl::gui
