#pragma once

// Upload rows made up by a test: row -> what the main list shows of it. The rows answer by their
// key as the sharing rows service's do; `UploadRowOf(n)` makes the row of the nth.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/row_ids.h"
#include "tests/support/null_services.h"

namespace zl::test {

// Far above the uploads' own keys.
inline std::uintptr_t UploadRowOf(std::uint32_t n) {
    return RowIDOfKey({.kind = RowKind::kUpload, .id = 0x40000000 + n});
}

class UploadRowsFake : public NullSharing {
  public:
    std::optional<UploadRow> UploadRowValues(const RowKey& key) const override {
        const auto found =
            key.kind == RowKind::kUpload ? uploads.find(RowIDOfKey(key)) : uploads.end();
        return found == uploads.end() ? std::nullopt : std::optional(found->second);
    }
    std::map<std::uintptr_t, UploadRow> uploads;
};

}  // namespace zl::test
