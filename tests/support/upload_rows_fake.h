#pragma once

// Upload rows made up by a test: row -> what the main list shows of it. The rows answer by their
// key as the sharing rows service's do.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "tests/support/null_services.h"

namespace zl::test {

class UploadRowsFake : public NullSharing {
  public:
    std::optional<std::string> UploadRowIdentifier(std::uintptr_t row) const override {
        const auto found = uploads.find(row);
        return found == uploads.end() ? std::nullopt : std::optional(found->second.identifier);
    }
    std::optional<UploadRow> UploadRowValues(const RowKey& key) const override {
        for (const auto& [row, upload] : uploads) {
            if (key.kind == RowKind::kUpload && upload.identifier == key.name) {
                return upload;
            }
        }
        return std::nullopt;
    }
    std::map<std::uintptr_t, UploadRow> uploads;
};

}  // namespace zl::test
