#pragma once

#include "core/seams/sharing.h"

namespace zl {

// The main list's rows that sharing owns: uploads, received files, favourites and the host
// rows, read from their tables on the main thread.
class SharingRowsService : public SharingRows {
  public:
    std::vector<std::uintptr_t> CopyContainerRows(std::uint32_t container) const override;
    std::optional<std::string> RowSearchName(const RowKey& row) const override;
    std::optional<UploadState> UploadRowState(const RowKey& row) const override;
    std::optional<UploadRow> UploadRowValues(const RowKey& key) const override;
    std::optional<ReceivedFileStatus> ReceivedRowStatus(const RowKey& row) const override;
    std::optional<std::string> ReceivedRowFile(const RowKey& row) const override;
    void StartUpload(const RowKey& row) override;
    void CancelUpload(const RowKey& row) override;
    void EnqueueUpload(const RowKey& row) override;
    void DequeueUpload(const RowKey& row) override;
    void RemoveUploadFromQueue(const RowKey& row) override;
    void CancelReceivedFile(const RowKey& row) override;
    void RemoveReceivedFile(const RowKey& row) override;
};

}  // namespace zl
