#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace zl {

// The return code of an alert's first button; the next ones count up from it.
inline constexpr int kAlertFirstButtonReturn = 1000;

// An informational alert as a sheet on `window`: the message and the button titles (the first
// is the default) go through the string table; `ended`, when given, gets the return code of the
// button pressed. The sheet goes away with its window.
void ShowInformationalAlertSheet(QWidget* window, std::string_view message,
                                 const std::vector<std::string>& buttons = {"OK"},
                                 std::function<void(int returnCode)> ended = {});

}  // namespace zl
