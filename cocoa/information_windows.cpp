/*
 * Passes both commands on to free functions of the same names; `zl::` stops each method calling
 * itself.
 */
#include "cocoa/information_windows.h"

#include "cocoa/about_window.h"
#include "cocoa/bandwidth_window.h"

namespace zl {

void InformationWindowService::ShowAboutWindow() {
    zl::ShowAboutWindow();
}

void InformationWindowService::ShowBandwidthWindow(SpeedHistory& history) {
    zl::ShowBandwidthWindow(history);
}

}  // namespace zl
