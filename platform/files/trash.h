#pragma once

#include <filesystem>

#include "platform/runtime/result_codes.h"

namespace zl {

// Moves an item to the freedesktop.org Trash: the home trash ($XDG_DATA_HOME/Trash) when the
// item lies on the same file system, else "<top of its file system>/.Trash-<uid>". The item
// goes to files/ under a free name and info/ receives "<that name>.trashinfo" with its
// original path and deletion date, so file managers can restore it. `trashed` (optional)
// receives the item's path inside the trash.
OSStatus MoveToTrash(const std::filesystem::path& item, std::filesystem::path* trashed = nullptr);

}  // namespace zl
