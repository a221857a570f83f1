#pragma once

// The item IDs of the main list's rows. A key is given a number of its own the first time a row
// of it is asked for and keeps it; an ID stands for its record only through its key, so the row
// of a record that has gone is found gone rather than read. Any thread.

#include <cstdint>

#include "core/row_key.h"

namespace zl {

std::uintptr_t RowIDOfKey(const RowKey& key);
// Kind kNone for no row or an ID never handed out.
RowKey KeyOfRowID(std::uintptr_t row);

}  // namespace zl
