#pragma once

// About and the bandwidth graph, as the application's commands open them.

#include "core/seams/cocoa_windows.h"

namespace zl {

class InformationWindowService : public InformationWindows {
  public:
    void ShowAboutWindow() override;
    void ShowBandwidthWindow(SpeedHistory& history) override;
};

}  // namespace zl
