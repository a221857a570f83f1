#pragma once

#include <sys/types.h>
#include <filesystem>

#include "platform/runtime/result_codes.h"

namespace zl {

// Renames or moves an item without ever replacing one that exists at `to`: dupFNErr (-48)
// when the name is taken, diffVolErr (-1303) across file systems.
OSStatus RenameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Swaps two items atomically (RENAME_EXCHANGE). unimpErr when the file system cannot.
OSStatus ExchangeAtomically(const std::filesystem::path& a, const std::filesystem::path& b);

// The device an item lies on, without following a final symbolic link.
OSStatus DeviceOfItem(const std::filesystem::path& item, dev_t& device);

// Whether anything (a dangling symbolic link included) exists at the path; errors other
// than "not found" are returned as they are.
OSStatus ItemExists(const std::filesystem::path& item, bool& exists);

}  // namespace zl
