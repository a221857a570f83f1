#pragma once

// The confirmation questions: the windows of the nib "confirm", run application-modal in the
// alert position with the one confirmation handler. OK confirms and, when the window has the
// Trash check box (control 1) and the caller counts it, reports whether it was ticked.

#include <string_view>

#include "core/seams/windows.h"
#include "platform/gui/modal_dialog.h"

namespace zl {

// The handler's rule on the answer of the run.
QueueDialogs::Confirmation ConfirmationFromAnswer(const gui::ModalAnswer& answer,
                                                  bool ignoreCheckBox);

// Runs the window of the nib "confirm" over the alert owner, with `message` (localized) in its
// control 2 when one is given. A window that cannot be made answers Cancel (and is logged), so
// nothing is removed unasked.
QueueDialogs::Confirmation RunConfirmation(std::string_view windowName,
                                           bool ignoreCheckBox = false,
                                           std::string_view message = {});

}  // namespace zl
