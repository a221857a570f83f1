#pragma once

#include "core/seams/sharing.h"
#include "platform/runtime/event_target.h"

namespace zl {

// The uploads as start-up, quit, the timers and the commands reach them. Whether the upload
// queue runs belongs to the queue: `app/` completes this piece with that.
class UploadService : public UploadQueue, public UploadCommands {
  public:
    void LoadUploadsArchive() override;
    void SaveUploadsArchive() override;
    void WaitForUploadsArchive() override;
    bool UploadsChanged() const override;
    void MarkUploadsChanged() override;
    void InitializeUploadTables() override;
    void InstallUploadEventHandler() override;
    void StartNextUpload() override;
    int CountWaitingUploads() const override;
    int RunningUploadCount() const override;
    void CancelAndRequeueActiveUploads() override;
    void RemoveCancelledUploads(bool ask) override;
    void ClearFinishedUploads() override;

    bool MoveUploadsInQueue(const std::vector<RowKey>& rows, std::int16_t steps) override;
    void RemoveFinishedUploads(bool ask) override;
    void ShowUploadLog(const RowKey& row) override;
    void CreateUpload(const UploadTarget& target) override;
    std::vector<std::filesystem::path> CollectReceivedFileURLs() const override;
    std::vector<ActiveUpload> CopyActiveUploads() const override;

  private:
    EventHandlerRef handler_;
};

}  // namespace zl
