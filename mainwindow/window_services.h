#pragma once

// What the core asks of the windows, as far as the window layer stands today: the alerts (with
// texts the core has already formatted), the application's icons and its Dock tile.

#include "core/services.h"

namespace zl {

class MainWindowServices : public WindowServices {
  public:
    void RegisterIcons() override;
    void RestoreDockTile() override;
    // The text is shown as it is: it is an argument, never a format.
    void ShowStandardAlert(std::string_view text) override;
    void RunModalAlert(std::string_view text) override;
};

}  // namespace zl
