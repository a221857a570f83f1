#pragma once

// A transfer log in a read-only text view, followed as it grows. The logs break their lines
// with CR (a request or reply head with CR LF); the view breaks them with newlines and stays
// scrolled to the end.

#include <cstddef>
#include <string_view>

#include "platform/runtime/four_char_code.h"
#include "platform/runtime/result_codes.h"

class QPlainTextEdit;

namespace zl::gui {

inline constexpr const char* kNoTransferInformation = "No transfer information to display.";

// The whole log, or the placeholder while it is empty; answers how many bytes of it it shows.
std::size_t ShowWholeLog(QPlainTextEdit& view, std::string_view log);

// What came after the `shown` bytes the view already holds. With none shown (or more than the
// log has: it was begun again) the whole log replaces what the view held. Answers the bytes
// shown now.
std::size_t ShowLogTail(QPlainTextEdit& view, std::string_view log, std::size_t shown);

// The Edit menu over a log window: Copy and Close on, the editing commands off.
OSStatus LogViewCommandStatus(FourCharCode command);
// Copy takes the view's selection rather than passing on to the application's Copy.
OSStatus ProcessLogViewCommand(QPlainTextEdit& view, FourCharCode command);

}  // namespace zl::gui
