/*
 * Forwards the calls of the service interface to the plain functions and tables behind the
 * uploads. It keeps no upload data of its own; its one member is the handler reference passed on
 * at installation. Row keys and file paths from callers are turned into items and aliases here,
 * and those that name nothing are skipped without a report. The tables it reads belong to the main
 * thread, so its methods do too.
 */
#include "sharing/upload_service.h"

#include "sharing/received_files.h"
#include "sharing/upload_events.h"
#include "sharing/upload_items.h"
#include "sharing/uploads_archive.h"

namespace zl {

void UploadService::LoadUploadsArchive() {
    // The zl:: prefix picks the free function; without it the member would call itself without
    // end.
    zl::LoadUploadsArchive();
}

void UploadService::SaveUploadsArchive() {
    zl::SaveUploadsArchive();
}

void UploadService::WaitForUploadsArchive() {
    zl::WaitForUploadsArchive();
}

bool UploadService::UploadsChanged() const {
    return gUploadsChanged;
}

void UploadService::MarkUploadsChanged() {
    zl::MarkUploadsChanged();
}

void UploadService::InitializeUploadTables() {
    UploadQueueTable();
    QueueOrder();
    ActiveUploads();
}

void UploadService::InstallUploadEventHandler() {
    zl::InstallUploadEventHandler(handler_);
}

void UploadService::StartNextUpload() {
    zl::StartNextUpload();
}

int UploadService::CountWaitingUploads() const {
    return static_cast<int>(QueueOrder().size());
}

int UploadService::RunningUploadCount() const {
    return gRunningUploadTaskCount;
}

void UploadService::CancelAndRequeueActiveUploads() {
    zl::CancelAndRequeueActiveUploads();
}

void UploadService::RemoveCancelledUploads(bool ask) {
    zl::RemoveCancelledUploads(ask);
}

void UploadService::ClearFinishedUploads() {
    zl::ClearFinishedUploads();
}

bool UploadService::MoveUploadsInQueue(const std::vector<RowKey>& rows, std::int16_t steps) {
    std::vector<UploadItem*> uploads;
    for (const RowKey& row : rows) {
        // A key that no longer names an upload drops out, so the rest of the selection still
        // moves; with none left the result is false.
        if (UploadItem* upload = UploadOfKey(row)) {
            uploads.push_back(upload);
        }
    }
    return zl::MoveUploadsInQueue(uploads, steps);
}

void UploadService::RemoveFinishedUploads(bool ask) {
    zl::RemoveFinishedUploads(ask);
}

void UploadService::ShowUploadLog(const RowKey& row) {
    if (UploadItem* upload = UploadOfKey(row)) {
        upload->ShowLog();
    }
}

void UploadService::CreateUpload(const UploadTarget& target) {
    if (const std::optional<FileRef> alias = FileRef::Create(target.file)) {
        zl::CreateUpload(*alias, target.address, target.user, target.password, target.rendezvous);
    }
}

std::vector<std::filesystem::path> UploadService::CollectReceivedFileURLs() const {
    std::vector<std::filesystem::path> files;
    zl::CollectReceivedFileURLs(files);
    return files;
}

std::vector<UploadCommands::ActiveUpload> UploadService::CopyActiveUploads() const {
    std::vector<ActiveUpload> active;
    for (const auto& upload : ActiveUploads()) {
        // The item's speed is scaled by 1024 for the caller: 2.5 becomes 2560.0.
        active.push_back({upload->FileName(), upload->BytesTransferred(), upload->FileSize(),
                          upload->Speed() * 1024.0});
    }
    return active;
}

}  // namespace zl
