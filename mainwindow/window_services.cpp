/*
 * Carries out the core's requests for alerts, icons, menus, the clipboard, the save dialog and
 * window activation, using Qt and the gui layer. The class has no data of its own: command states,
 * the menu bar and the Dock tile live in shared instances, so any object of this class acts on the
 * same ones. Texts arrive finished and are passed on as arguments of a "%@" format.
 */
#include "mainwindow/window_services.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QWidget>

#include "core/log.h"
#include "core/seams/windows.h"
#include "mainwindow/icon_ids.h"
#include "mainwindow/menu_bar.h"
#include "mainwindow/quit_warning.h"
#include "mainwindow/standard_alert.h"
#include "mainwindow/toolbox_helpers.h"
#include "platform/gui/command_status.h"
#include "platform/gui/dock_tile.h"
#include "platform/gui/icons.h"
#include "platform/gui/menu_bar.h"
#include "platform/gui/window.h"

namespace zl {

// Missing artwork is logged and does not stop the start. Registration has to come first, because
// the Dock tile's picture is then looked up among the registered icons; if that lookup gives a
// null icon, the tile is left alone.
void MainWindowServices::RegisterIcons() {
    if (const int missing = RegisterApplicationIcons(); missing > 0) {
        AddLogMessage(true, std::to_string(missing) + " application icons could not be loaded.\r");
    }
    const QIcon appIcon = gui::IconFor(kAppCreator, kApplicationIcon);
    if (!appIcon.isNull()) {
        gui::DockTile::Instance().SetApplicationIcon(
            appIcon.pixmap(gui::DockTile::kSize, gui::DockTile::kSize).toImage());
    }
}

void MainWindowServices::RestoreDockTile() {
    gui::DockTile::Instance().RestoreImage();
}

void MainWindowServices::ShowStandardAlert(std::string_view text) {
    // The zl:: prefix is needed: inside the class the plain name finds this method and hides the
    // free function. With "%@" a text such as "50% done" is shown unchanged.
    zl::ShowStandardAlert(0, "%@", {std::string(text)});
}

void MainWindowServices::RunModalAlert(std::string_view text) {
    RunModalAlertOfType(AlertType::Stop, text);
}

void MainWindowServices::RunModalAlertOfType(AlertType type, std::string_view text) {
    zl::RunModalAlert(type, "%@", {std::string(text)});
}

// Asks for the keys held down at this moment, not those of the last event Qt handled, since a
// script can ask at any time. The result is a mask with the command bit or 0.
std::uint32_t MainWindowServices::CurrentKeyModifiers() const {
    constexpr std::uint32_t kCommandKey = 0x100;
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier) ? kCommandKey
                                                                                   : 0;
}

namespace {

// The active window, else the first shown one, passing over floating windows (the floater)
// while a document window is shown.
QWidget* WindowToBringForward() {
    QWidget* active = QApplication::activeWindow();
    if (active && !IsFloatingWindow(active)) {
        return active;
    }
    // An active floating window is kept as the fallback, ahead of the other floating ones. With
    // floater F active and document D visible, D is returned; without D it is F. The result is
    // null when no window is visible or active.
    QWidget* floating = active;
    for (QWidget* candidate : QApplication::topLevelWidgets()) {
        if (!candidate->isVisible()) {
            continue;
        }
        if (!IsFloatingWindow(candidate)) {
            return candidate;
        }
        floating = floating ? floating : candidate;
    }
    return floating;
}

}  // namespace

void MainWindowServices::BringApplicationToFront() {
    if (QWidget* window = WindowToBringForward()) {
        // Raising changes only the stacking order; activating asks for the keyboard focus as well.
        window->raise();
        window->activateWindow();
    }
}

std::optional<ScriptingWindows::PutFileChoice> MainWindowServices::RunPutFileDialog(
    std::string_view suggestedName, const std::optional<std::filesystem::path>& startFolder) {
    // Without a start folder this is the bare file name, so no folder is forced on the dialog.
    const std::filesystem::path start =
        startFolder.value_or(std::filesystem::path()) / std::string(suggestedName);
    // The dialog does not ask before an existing file is chosen, so the caller has to decide what
    // happens to that file.
    const QString chosen =
        QFileDialog::getSaveFileName(nullptr, QString(), QString::fromStdString(start.string()),
                                     QString(), nullptr, QFileDialog::DontConfirmOverwrite);
    // An empty name means the user cancelled.
    if (chosen.isEmpty()) {
        return std::nullopt;
    }
    const std::filesystem::path path = chosen.toStdString();
    // "/tmp/a.zip" is returned as folder "/tmp" and name "a.zip".
    return PutFileChoice{path.parent_path(), path.filename().string()};
}

void MainWindowServices::InstallMenuBar() {
    zl::InstallMenuBar();
}

void MainWindowServices::ShowQuitWhileReceivingWarning() {
    zl::ShowQuitWhileReceivingWarning();
}

// An empty string stands both for a command with no menu item and for an item without a title.
std::string MainWindowServices::MenuBarItemTitle(FourCharCode command) const {
    const gui::MenuItem* item = gui::MenuBar::Instance().FindCommand(command);
    return item ? item->title : std::string();
}

bool MainWindowServices::IsDocumentWindowInFront() const {
    const gui::Window* front = gui::Window::Of(QApplication::activeWindow());
    return front && !front->IsFloating();
}

void MainWindowServices::EnableCommand(FourCharCode command, bool enabled) {
    gui::CommandStatus::Instance().SetEnabled(command, enabled);
}

void MainWindowServices::SetCommandTitle(FourCharCode command, std::string_view title) {
    gui::CommandStatus::Instance().SetTitle(command, std::string(title));
}

void MainWindowServices::PutTextOnClipboard(std::string_view text) {
    // The length is passed along because a string_view need not end with a zero byte.
    QString clip = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    // The clipboard of other applications here breaks lines with LF.
    clip.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QApplication::clipboard()->setText(clip);
}

}  // namespace zl
