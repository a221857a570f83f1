#pragma once

// The alerts the core asks of the windows, with texts the core has already formatted.

#include "core/services.h"

namespace zl {

class AlertWindowServices : public WindowServices {
  public:
    // The text is shown as it is: it is an argument, never a format.
    void ShowStandardAlert(std::string_view text) override;
    void RunModalAlert(std::string_view text) override;
};

}  // namespace zl
