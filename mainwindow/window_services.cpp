#include "mainwindow/window_services.h"

#include "core/log.h"
#include "mainwindow/standard_alert.h"
#include "mainwindow/toolbox_helpers.h"
#include "platform/gui/dock_tile.h"
#include "platform/gui/icons.h"

namespace zl {

void MainWindowServices::RegisterIcons() {
    if (const int missing = RegisterApplicationIcons(); missing > 0) {
        AddLogMessage(true, std::to_string(missing) + " application icons could not be loaded.\r");
    }
    const QIcon appIcon = gui::IconFor(FourCC("Zeph"), FourCC("Zeph"));
    if (!appIcon.isNull()) {
        gui::DockTile::Instance().SetApplicationIcon(
            appIcon.pixmap(gui::DockTile::kSize, gui::DockTile::kSize).toImage());
    }
}

void MainWindowServices::RestoreDockTile() {
    gui::DockTile::Instance().RestoreImage();
}

void MainWindowServices::ShowStandardAlert(std::string_view text) {
    zl::ShowStandardAlert(0, "%@", {std::string(text)});
}

void MainWindowServices::RunModalAlert(std::string_view text) {
    zl::RunModalAlert(AlertType::Stop, "%@", {std::string(text)});
}

}  // namespace zl
