/*
 * Passes the core's alert requests on to the alert functions of the windows.
 */
#include "mainwindow/alert_services.h"

#include "mainwindow/standard_alert.h"
#include "mainwindow/toolbox_helpers.h"

namespace zl {

void AlertWindowServices::ShowStandardAlert(std::string_view text) {
    // The zl:: is needed, since the member of the same name hides the free function here.
    zl::ShowStandardAlert(0, "%@", {std::string(text)});
}

void AlertWindowServices::RunModalAlert(std::string_view text) {
    RunFormattedAlert(AlertType::kStop, "%@", {std::string(text)});
}

}  // namespace zl
