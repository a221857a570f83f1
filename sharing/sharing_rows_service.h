#pragma once

#include "core/seams/sharing.h"

namespace zl {

// The main list's rows that sharing owns: uploads, received files, favourites and the host
// rows, read from their tables on the main thread.
class SharingRowsService : public SharingRows {
  public:
    std::vector<std::uintptr_t> CopyContainerRows(std::uint32_t container) const override;
    std::optional<std::string> RowSearchName(std::uintptr_t row) const override;
    std::optional<UploadState> UploadRowState(std::uintptr_t row) const override;
    std::optional<std::string> UploadRowIdentifier(std::uintptr_t row) const override;
    std::optional<UploadRow> UploadRowValues(const RowKey& key) const override;
    std::optional<ReceivedFileStatus> ReceivedRowStatus(std::uintptr_t row) const override;
    std::optional<std::string> ReceivedRowFile(std::uintptr_t row) const override;
    void StartUpload(std::uintptr_t row) override;
    void CancelUpload(std::uintptr_t row) override;
    void EnqueueUpload(std::uintptr_t row) override;
    void DequeueUpload(std::uintptr_t row) override;
    void RemoveUploadFromQueue(std::uintptr_t row) override;
    void CancelReceivedFile(std::uintptr_t row) override;
    void RemoveReceivedFile(std::uintptr_t row) override;
};

}  // namespace zl
