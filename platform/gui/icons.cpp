/*
 * Finds icons in two ways. A registry shared by the whole process maps a pair of creator and type
 * to an icon, filled from PNG files in the resources folder or directly by the caller. File-name
 * extensions go through the MIME database to the desktop's icon theme instead, with the style's
 * document icon as the last resort.
 */
#include "platform/gui/icons.h"

#include <QApplication>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QStyle>
#include <map>

#include "platform/gui/resources.h"

namespace zl::gui {
namespace {
std::map<std::pair<FourCharCode, FourCharCode>, QIcon>& Registry() {
    static std::map<std::pair<FourCharCode, FourCharCode>, QIcon> registry;
    return registry;
}
}  // namespace

OSStatus RegisterIconFile(FourCharCode creator, FourCharCode type, std::string_view name) {
    // A slash would reach into other folders, and an empty name would ask for a file called just
    // ".png".
    if (name.empty() || name.find('/') != std::string_view::npos) {
        return fnfErr;
    }
    const auto file = ResourcesFolder() / "icons" / (std::string(name) + ".png");
    const QString path = QString::fromStdString(file.string());
    if (!QFileInfo::exists(path)) {
        return fnfErr;
    }
    RegisterIcon(creator, type, QIcon(path));
    return noErr;
}

void RegisterIcon(FourCharCode creator, FourCharCode type, const QIcon& icon) {
    Registry()[{creator, type}] = icon;
}

QIcon IconFor(FourCharCode creator, FourCharCode type) {
    // Looked up with find, because the index operator would add an empty entry for an unknown
    // pair.
    auto found = Registry().find({creator, type});
    return found == Registry().end() ? QIcon() : found->second;
}

void UnregisterAllIcons() {
    Registry().clear();
}

QIcon IconForExtension(std::string_view extension) {
    static const QMimeDatabase database;
    // The extension "png" becomes the name "file.png"; only the name is matched, so no such file
    // has to exist.
    const QString name =
        QStringLiteral("file.") + QString::fromUtf8(extension.data(), extension.size());
    const QMimeType type =
        extension.empty() ? database.mimeTypeForName(QStringLiteral("application/octet-stream"))
                          : database.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    QIcon icon = QIcon::fromTheme(type.iconName());
    if (icon.isNull()) {
        icon = QIcon::fromTheme(type.genericIconName());
    }
    // Desktops without an icon theme still get a plain document.
    return icon.isNull() ? QApplication::style()->standardIcon(QStyle::SP_FileIcon) : icon;
}

}  // namespace zl::gui
