#pragma once

// The disconnect confirmation (nib "discon"): before a connection to another computer goes, the
// user says whether the uploads to it are cancelled too, and may keep the answer. Modeless; the
// connection stays until a button is pressed.

#include <cstdint>
#include <optional>
#include <string>

namespace zl {

namespace gui {
class Window;
}

// For the connected host of that id (0 for a Bonjour computer) or the Bonjour service name.
gui::Window* OpenDisconnectConfirmation(std::uint32_t hostID,
                                        const std::optional<std::string>& serviceName);

}  // namespace zl
