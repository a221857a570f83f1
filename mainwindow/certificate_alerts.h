#pragma once

// A download's certificate questions (nib "SSL"): the server's certificate has no trusted root,
// or differs from the one accepted before. The alert names the host only, never a URL with
// credentials. Continue sends the answer to the waiting task (only while the download is
// still downloading), Stop (or closing the alert) signals the download's cancel source.

#include <cstdint>
#include <string>
#include <string_view>

namespace zl::gui {
class Window;
}

namespace zl {

inline constexpr std::int32_t kCertificateTextControl = 1;
inline constexpr std::int32_t kCertificateKeepCheckBox = 2;

// The host of the URL as the alert shows it; the URL itself when it has none.
std::string CertificateAlertHost(std::string_view url);

// Both show the alert without taking the focus from the user's window and return at once;
// several can be open, one per question. The window is returned for tests; null when the nib
// cannot be opened or its text cannot be read.
gui::Window* ShowUnknownRootCertificateAlert(std::uint32_t uid, std::string_view url);
gui::Window* ShowCertificateChangedAlert(std::uint32_t uid, std::string_view url);

}  // namespace zl
