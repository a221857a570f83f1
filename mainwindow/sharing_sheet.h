#pragma once

// The sharing sheet (nib "Sharing"): on the queue window, for one user folder, each sharing
// user with two boxes, may list the folder and may fetch its items. OK gives the users those
// rights; the folder is shared exactly while somebody may list it.

#include <cstdint>
#include <string_view>

namespace zl {

namespace gui {
class Window;
}

// Null when the nib is missing or the queue window is not made.
gui::Window* OpenSharingSheet(std::uint32_t folderUID, std::string_view folderName);

}  // namespace zl
