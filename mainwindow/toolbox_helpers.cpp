/*
 * Collects helpers that the windows share: alerts, menus, drags, icons, file URLs and toolbar
 * lookups. Most stand alone, but a few build on each other. The Open With menu scans desktop
 * entries folder by folder, filters them by MIME type and hands each match to AddOpenWithMenuItem.
 * Icons go through two separate routes: a cache filled on demand by file extension, and a
 * registration under creator and type codes, which must have run before code such as the splitter
 * asks for its icon.
 */
#include "mainwindow/toolbox_helpers.h"
#include "mainwindow/icon_ids.h"
#include "platform/files/standard_folders.h"

#include <QApplication>
#include <QMessageBox>
#include <QMimeData>
#include <QMimeDatabase>
#include <QStyle>
#include <QUrl>
#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>

#include "platform/desktop/desktop_entry.h"
#include "platform/gui/icons.h"
#include "platform/gui/modal_dialog.h"
#include "platform/gui/window.h"

namespace zl {
namespace {

// The one cache behind both GetIconForExtension and IsExtensionIconCached, made on first use. A
// missing extension is looked up as an empty string, and a null icon is reported to the cache as
// fnfErr.
ExtensionIconCache<QIcon>& IconCache() {
    static ExtensionIconCache<QIcon> cache(
        [](std::optional<std::string_view> extension, QIcon& icon) {
            icon = gui::IconForExtension(extension.value_or(std::string_view()));
            return icon.isNull() ? fnfErr : noErr;
        });
    return cache;
}

// Gives null unless the item is in the toolbar, has the expected class and carries data. The
// pointer leads into the item itself, so it must not be kept beyond the item's life.
std::any* CustomItemObject(gui::Toolbar& toolbar, const char* identifier, const char* className) {
    gui::ToolbarItem* item = toolbar.ItemByIdentifier(identifier);
    if (!item || item->className != className || !item->instanceData.has_value()) {
        return nullptr;
    }
    return &item->instanceData;
}

// The user's folder comes first, and that order matters: BuildOpenWithMenu keeps the first entry
// it meets under each file name.
std::vector<std::filesystem::path> ApplicationFolders() {
    std::vector<std::filesystem::path> folders;
    const char* home = std::getenv("XDG_DATA_HOME");
    if (home && *home) {
        folders.emplace_back(std::filesystem::path(home) / "applications");
    }
    for (const std::filesystem::path& data : SystemDataFolders()) {
        folders.push_back(data / "applications");
    }
    return folders;
}

bool ListsMimeType(const std::string& types, const std::string& wanted) {
    std::size_t start = 0;
    while (start < types.size()) {
        // Without a further semicolon, find gives npos and min turns it into the end of the
        // string. In "text/html;text/plain" the first entry ends at 9, the second runs from 10 to
        // 20 and matches "text/plain" as a whole; part of an entry does not count.
        const std::size_t semicolon = std::min(types.find(';', start), types.size());
        if (types.compare(start, semicolon - start, wanted) == 0 &&
            semicolon - start == wanted.size()) {
            return true;
        }
        start = semicolon + 1;
    }
    return false;
}

// An alert stands over the window the user was working in, not the floater, else over the
// window the alerts belong to (the window manager keeps it above its parent); with none it is
// centred on the screen.
QWidget* AlertParent() {
    QWidget* active = QApplication::activeWindow();
    if (active && !IsFloatingWindow(active)) {
        return active;
    }
    const gui::Window* owner = gui::AlertOwner();
    return owner && !IsFloatingWindow(owner->Widget()) ? owner->Widget() : nullptr;
}

QMessageBox::Icon IconOf(AlertType type) {
    switch (type) {
        case AlertType::Stop:
            return QMessageBox::Critical;
        case AlertType::Note:
            return QMessageBox::Information;
        case AlertType::Caution:
            return QMessageBox::Warning;
        case AlertType::Plain:
            break;
    }
    return QMessageBox::NoIcon;
}

}  // namespace

Rect16 Rect16FromRect(const QRect& rect) {
    // QRect's bottom() and right() are the last points inside, while Rect16 gets the edges just
    // past them. A rectangle at x 10, y 20, 100 wide and 50 high has bottom() 69 and right() 109,
    // and gives 20, 10, 70, 110. Coordinates must fit in 16 bits.
    return Rect16{static_cast<std::int16_t>(rect.top()), static_cast<std::int16_t>(rect.left()),
                  static_cast<std::int16_t>(rect.bottom() + 1),
                  static_cast<std::int16_t>(rect.right() + 1)};
}

bool IsFloatingWindow(const QWidget* widget) {
    const gui::Window* window = gui::Window::Of(widget);
    // Only the window's own widget counts: a control inside a floating window gives false.
    return window && window->Widget() == widget && window->IsFloating();
}

OSStatus GetWindowControl(gui::Window* window, std::int32_t number, QWidget*& out) {
    // Cleared first, so a null window leaves the caller with a null control, not an old pointer.
    out = nullptr;
    if (!window) {
        return errInvalidWindowRef;
    }
    return window->GetControlByID({gui::kControlSignature, number}, out);
}

int RunModalAlert(AlertType type, std::string_view format,
                  const std::vector<gui::FormatArg>& args) {
    QMessageBox alert(IconOf(type), QStringLiteral("Zephlow"),
                      QString::fromStdString(gui::FormatString(format, args)), QMessageBox::Ok,
                      AlertParent());
    // Arguments such as file names may hold angle brackets, which Qt's automatic detection could
    // take for markup and not show as written.
    alert.setTextFormat(Qt::PlainText);
    // Blocks until the alert is closed. OK is its single button, so the result is the same however
    // it was dismissed.
    alert.exec();
    return kAlertOKButton;
}

OSStatus GetIconForExtension(std::string_view fileName, QIcon& out) {
    return IconCache().GetIconForExtension(fileName, out);
}

bool IsExtensionIconCached(std::string_view extension) {
    return IconCache().IsCached(extension);
}

OSStatus ClearMenuMarks(gui::Menu* menu) {
    if (!menu) {
        return paramErr;
    }
    // Menu items are numbered from 1, so the last one has the number ItemCount().
    for (int i = 1; i <= menu->ItemCount(); ++i) {
        menu->Item(i)->checked = false;
    }
    return noErr;
}

void AppendMenuSeparator(gui::Menu& menu) {
    const gui::MenuItem* last = menu.Item(menu.ItemCount());
    // Adds nothing after another separator or when there is no last item, so callers can ask for
    // one before each group without knowing whether the group above was empty.
    if (last && !last->separator) {
        menu.AppendSeparatorItem();
    }
}

void BuildOpenWithMenu(const std::filesystem::path& file, gui::Menu& menu) {
    static const QMimeDatabase database;
    // An application must list this exact type name; parent types and aliases are not tried.
    const std::string type =
        database.mimeTypeForFile(QString::fromStdString(file.string())).name().toStdString();
    std::set<std::string> seen;  // an entry in a user folder hides the system's of that name
    for (const auto& folder : ApplicationFolders()) {
        std::error_code ec;
        std::vector<std::filesystem::path> entries;
        // With the error code passed, a folder that does not exist yields no entries instead of
        // throwing, and the scan goes on to the next one.
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
            if (entry.path().extension() == ".desktop") {
                entries.push_back(entry.path());
            }
        }
        // A directory is read in no fixed order; sorting by path keeps the menu the same from one
        // opening to the next.
        std::sort(entries.begin(), entries.end());
        for (const auto& entry : entries) {
            // The name is claimed before the entry is read or judged. A user's entry marked Hidden
            // therefore also keeps the system's entry of the same name out of the menu.
            if (!seen.insert(entry.filename().string()).second) {
                continue;
            }
            const auto keys = ReadDesktopEntry(entry);
            const auto types = keys.find("MimeType");
            auto isTrue = [&keys](const char* key) {
                const auto found = keys.find(key);
                return found != keys.end() && found->second == "true";
            };
            if (types == keys.end() || !ListsMimeType(types->second, type) || isTrue("NoDisplay") ||
                isTrue("Hidden")) {
                continue;
            }
            AddOpenWithMenuItem(entry, menu);
        }
    }
}

void AddOpenWithMenuItem(const std::filesystem::path& application, gui::Menu& menu) {
    const auto keys = ReadDesktopEntry(application);
    const auto name = keys.find("Name");
    // An entry with no name, or an empty one, is shown under its file name, such as
    // "editor.desktop", so no item is blank.
    gui::MenuItem& item = menu.AppendItem(name != keys.end() && !name->second.empty()
                                              ? name->second
                                              : application.filename().string());
    if (const auto icon = keys.find("Icon"); icon != keys.end()) {
        item.iconImage = QIcon::fromTheme(QString::fromStdString(icon->second));
    }
    // Keeps the path of the desktop entry with the item, since two applications may have the same
    // title.
    item.properties[{kAppCreator, kMenuItemURLProperty}] = application.string();
}

// Plain text itself: Qt's hasText() also counts a list of URLs, files included, as text.
bool IsTextDrag(const QMimeData& drag) {
    return drag.hasFormat(QStringLiteral("text/plain"));
}

bool IsFileDrag(const QMimeData& drag) {
    const auto urls = drag.urls();
    // One local file among the URLs is enough, so a drag may also carry web addresses;
    // LocalFilesOfURLs drops such ones. A drag without URLs gives false.
    return std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
}

std::optional<std::filesystem::path> LocalFileOfURL(const std::string& url) {
    const QUrl parsed(QString::fromStdString(url));
    if (!parsed.isLocalFile()) {
        return std::nullopt;
    }
    return std::filesystem::path(parsed.toLocalFile().toStdString());
}

// Keeps the order but leaves out what is not a local file, so positions in the result need not
// line up with those in the input.
std::vector<std::filesystem::path> LocalFilesOfURLs(const std::vector<std::string>& urls) {
    std::vector<std::filesystem::path> files;
    for (const std::string& url : urls) {
        if (auto file = LocalFileOfURL(url)) {
            files.push_back(std::move(*file));
        }
    }
    return files;
}

OSStatus RegisterBundleIcon(FourCharCode creator, FourCharCode type, std::string_view name,
                            QIcon& out) {
    const OSStatus status = gui::RegisterIconFile(creator, type, name);
    // Set on failure too, to an empty icon, so a caller's earlier icon never survives a failed
    // registration.
    out = status == noErr ? gui::IconFor(creator, type) : QIcon();
    return status;
}

int RegisterApplicationIcons() {
    struct Entry {
        FourCharCode type;
        const char* name;
    };
    // Pairs each type code with the name its artwork is registered under. An icon added to the
    // program needs a row here before IconFor can find it under kAppCreator.
    static const Entry kIcons[] = {
        {kClearIcon, "clear"},
        {kRedIcon, "red"},
        {kGreenIcon, "green"},
        {kLowPriorityIcon, "prioLow"},
        {kNormalPriorityIcon, "prioNormal"},
        {kHighPriorityIcon, "prioHigh"},
        {kApplicationIcon, "zlicon"},
        {kBannerIcon, "banner"},
        {kCancelIcon, "cancel"},
        {kMyDownloadsIcon, "mydownloads"},
        {kRemoteIcon, "remote"},
        {kHistoryIcon, "history"},
        {kFiltersIcon, "filters"},
        {kRevealIcon, "reveal"},
        {kResumeIcon, "resume"},
        {kUploadArrowIcon, "uploadArrow"},
        {kRemoteHostIcon, "remoteIP"},
        {kConnectIcon, "connect"},
        {kBandwidthIcon, "bw"},
        {kFolderIcon, "folder"},
        {kAddIcon, "add"},
        {kDeleteIcon, "delete"},
        {kDownloadIcon, "download"},
        {kRendezvousIcon, "rendezvous"},
        {kEditIcon, "edit download"},
        {kLogIcon, "log"},
        {kSmallDeleteIcon, "delete_small"},
        {kDividerIcon, "divider"},
        {kSharedFolderIcon, "folder_shared"},
        {kToolbarAddFilesIcon, "toolbarAddFiles"},
        {kReceivedFilesIcon, "receivedfiles"},
        {kSmallDownloadIcon, "smallDownload"},
        {kToolbarStopIcon, "toolbarStop"},
        {kToolbarDownloadFolderIcon, "toolbarDownloadFolder"},
        {kToolbarDownloadIcon, "toolbarDownload"},
        {kToolbarEditIcon, "toolbarEdit"},
        {kToolbarLogIcon, "toolbarLog"},
        {kToolbarAddIcon, "toolbarAdd"},
        {kToolbarHoldIcon, "toolbarHold"},
        {kToolbarQueueIcon, "toolbarQueue"},
        {kToolbarRevealIcon, "toolbarReveal"},
        {kToolbarRemoveIcon, "toolbarRemove"},
        {kToolbarClearInactiveIcon, "toolbarClearInactive"},
        {kScheduleIcon, "schedule"},
        {kToolbarUploadIcon, "toolbarUpload"},
    };
    int failures = 0;
    for (const Entry& entry : kIcons) {
        QIcon icon;
        // A failure is counted and the loop goes on, so one missing image does not cost the
        // others. The result is 0 when all were registered.
        if (RegisterBundleIcon(kAppCreator, entry.type, entry.name, icon) != noErr) {
            ++failures;
        }
    }
    // The system's favourite-servers folder, which My Servers shows, has no artwork here.
    QIcon servers;
    if (RegisterBundleIcon(FourCC("macs"), FourCC("favs"), "connect", servers) != noErr) {
        ++failures;
    }
    return failures;
}

// The title is a key that is localized here, so the caller passes it untranslated. Without a menu
// bar only the window changes.
void ApplyQueueWindowAppearance(gui::Window& queueWindow, gui::Menu* menuBar, bool metal,
                                std::string_view switchItemTitle) {
    queueWindow.SetMetal(metal);
    if (menuBar) {
        menuBar->SetCommandTitle(kSwitchAppearanceCommand, gui::LocalizedString(switchItemTitle));
    }
}

std::any* GetBandwidthToolbarItem(gui::Toolbar& mainToolbar) {
    return CustomItemObject(mainToolbar, kBandwidthToolbarItem, kSliderToolbarItemClass);
}

// The object found here holds the shared CustomToolbarItemData that CreateCustomToolbarItem
// stored; GetSearchField unpacks it.
std::any* GetSearchToolbarItem(gui::Toolbar& mainToolbar) {
    return CustomItemObject(mainToolbar, kSearchToolbarItem, kCustomToolbarItemClass);
}

}  // namespace zl
