#pragma once

// A download's transfer log, shown live: the window takes the lines that came since it last
// showed the log (the queue sends it a refresh when the log changes from shown to not shown),
// stays scrolled to the end, and "Copy to email" opens a new mail message holding the log
// through the desktop's default mail client.

#include <cstdint>
#include <string>
#include <string_view>

namespace zl::gui {
class Window;
}

namespace zl {

inline constexpr std::int32_t kTransferLogEmailButton = 1;
inline constexpr std::int32_t kTransferLogText = 2;
// Where "Copy to email" addresses its message; the setting "support address" replaces it.
inline constexpr const char* kDefaultSupportAddress = "zephlow@quarnel.com";

// mailto:ADDRESS?subject=Transfer%20Log&body=LOG, the log's line ends as CR LF and every
// character that a mailto header value reserves percent-encoded in UTF-8.
std::string TransferLogMailURL(std::string_view address, std::string_view log);

// Opens a new log window for the download (an earlier one stays open but is no longer
// refreshed); null for an unknown UID or when the window cannot be made.
gui::Window* ShowTransferLogWindow(std::uint32_t uid);

}  // namespace zl
