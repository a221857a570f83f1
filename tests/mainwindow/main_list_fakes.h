#pragma once

// Fakes of the pieces the main list's menu and drops reach: upload rows and the uploads made,
// and the send-file picker.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/seams/not_built.h"

namespace zl::test {

class UploadRowsFake : public NotBuiltSharing {
  public:
    void CreateUpload(const UploadTarget& target) override {
        created.push_back(target.file.filename().string() + " to " + target.address + " as " +
                          target.user + "/" + target.password +
                          (target.rendezvous ? " (Bonjour)" : ""));
    }
    std::optional<UploadRow> UploadRowValues(std::uintptr_t row) const override {
        const auto found = uploads.find(row);
        return found == uploads.end() ? std::nullopt : std::optional(found->second);
    }
    std::vector<std::string> created;
    std::map<std::uintptr_t, UploadRow> uploads;
};

class SendWindowsFake : public NotBuiltCocoaWindows {
  public:
    void ShowSendFileWindow(const std::vector<std::filesystem::path>& files) override {
        sent.push_back(files);
    }
    std::vector<std::vector<std::filesystem::path>> sent;
};

}  // namespace zl::test
