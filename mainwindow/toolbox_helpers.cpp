#include "mainwindow/toolbox_helpers.h"

#include <QApplication>
#include <QMessageBox>
#include <QMimeData>
#include <QStyle>
#include <QUrl>
#include <map>
#include <string>

#include "platform/gui/icons.h"

namespace zl {
namespace {

std::map<std::string, QIcon, std::less<>>& IconCache() {
    static std::map<std::string, QIcon, std::less<>> cache;
    return cache;
}

std::any* CustomItemObject(gui::Toolbar& toolbar, const char* identifier, const char* className) {
    gui::ToolbarItem* item = toolbar.ItemByIdentifier(identifier);
    if (!item || item->className != className || !item->instanceData.has_value()) {
        return nullptr;
    }
    return &item->instanceData;
}

QMessageBox::Icon IconOf(AlertType type) {
    switch (type) {
        case AlertType::kStop:
            return QMessageBox::Critical;
        case AlertType::kNote:
            return QMessageBox::Information;
        case AlertType::kCaution:
            return QMessageBox::Warning;
        case AlertType::kPlain:
            break;
    }
    return QMessageBox::NoIcon;
}

}  // namespace

OSStatus GetWindowControl(gui::Window* window, std::int32_t number, QWidget*& out) {
    out = nullptr;
    if (!window) {
        return errInvalidWindowRef;
    }
    return window->GetControlByID({gui::kControlSignature, number}, out);
}

int RunFormattedAlert(AlertType type, std::string_view format,
                      const std::vector<gui::FormatArg>& args) {
    QMessageBox alert(IconOf(type), QStringLiteral("Zephlow"),
                      QString::fromStdString(gui::FormatString(format, args)), QMessageBox::Ok);
    alert.setTextFormat(Qt::PlainText);
    alert.exec();
    return kAlertOKButton;
}

OSStatus GetIconForExtension(std::string_view fileName, QIcon& out) {
    const std::size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos) {
        out = gui::IconForExtension({});
        return out.isNull() ? fnfErr : noErr;
    }
    const std::string_view extension = fileName.substr(dot + 1);
    auto& cache = IconCache();
    if (auto found = cache.find(extension); found != cache.end()) {
        out = found->second;
        return noErr;
    }
    out = gui::IconForExtension(extension);
    if (out.isNull()) {
        return fnfErr;
    }
    cache.emplace(std::string(extension), out);
    return noErr;
}

bool IsExtensionIconCached(std::string_view extension) {
    return IconCache().find(extension) != IconCache().end();
}

OSStatus ClearMenuMarks(gui::Menu* menu) {
    if (!menu) {
        return paramErr;
    }
    for (int i = 1; i <= menu->ItemCount(); ++i) {
        menu->Item(i)->checked = false;
    }
    return noErr;
}

void AppendMenuSeparator(gui::Menu& menu) {
    const gui::MenuItem* last = menu.Item(menu.ItemCount());
    if (last && !last->separator) {
        menu.AppendSeparatorItem();
    }
}

bool IsTextDrag(const QMimeData& drag) {
    return drag.hasText();
}

bool IsFileDrag(const QMimeData& drag) {
    const auto urls = drag.urls();
    return std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
}

OSStatus RegisterBundleIcon(FourCharCode creator, FourCharCode type, std::string_view name,
                            QIcon& out) {
    const OSStatus status = gui::RegisterIconFile(creator, type, name);
    out = status == noErr ? gui::IconFor(creator, type) : QIcon();
    return status;
}

std::int32_t GetAppearanceType(const gui::Window& queueWindow) {
    return queueWindow.IsMetal() ? kAppearanceMetal : kAppearanceAqua;
}

void ToggleAppearance(
    gui::Window& queueWindow, gui::Menu* menuBar,
    const std::function<void(std::string_view, std::int32_t)>& setAppIntegerPreference) {
    const bool toMetal = !queueWindow.IsMetal();
    queueWindow.SetMetal(toMetal);
    if (menuBar) {
        menuBar->SetCommandTitle(
            kSwitchAppearanceCommand,
            gui::LocalizedString(toMetal ? "Switch Appearance to Aqua"
                                         : "Switch Appearance to brushed metal"));
    }
    if (setAppIntegerPreference) {
        setAppIntegerPreference("appearance type", toMetal ? kAppearanceMetal : kAppearanceAqua);
    }
}

std::any* GetBandwidthToolbarItem(gui::Toolbar& mainToolbar) {
    return CustomItemObject(mainToolbar, kBandwidthToolbarItem, kSliderToolbarItemClass);
}

std::any* GetSearchToolbarItem(gui::Toolbar& mainToolbar) {
    return CustomItemObject(mainToolbar, kSearchToolbarItem, kCustomToolbarItemClass);
}

}  // namespace zl
