/*
 * Passes the transfer server's events on to the received-files functions. Calls that name a
 * transfer by UUID look the file up first, and an unknown UUID changes nothing.
 */
#include "sharing/received_files_service.h"

#include "sharing/received_files.h"

namespace zl {

void ReceivedFilesService::BeginReceivedFile(const ReceivedFileStart& start) {
    // The cast has no runtime check, so the start's cancel source must really be a RunLoopSource.
    // The result shares its ownership.
    zl::BeginReceivedFile(start.file, start.fileName, start.user, start.address, start.uuid,
                          start.dataForkSize, start.totalSize,
                          std::static_pointer_cast<RunLoopSource>(start.cancelSource));
}

void ReceivedFilesService::CompleteReceivedFile(const std::string& file, const std::string& user,
                                                const std::string& host, const std::string& uuid) {
    zl::CompleteReceivedFile(file, user, host, uuid);
}

void ReceivedFilesService::ClearReceivedFileCancelSource(const std::string& uuid) {
    // The shared pointer keeps the file alive while its raw pointer is in use.
    if (const std::shared_ptr<ZLReceivedFile> file = HoldReceivedFile(uuid)) {
        SetReceivedFileCancelSource(file.get(), nullptr);
    }
}

std::optional<std::uintptr_t> ReceivedFilesService::SetReceivedFileProgress(
    const std::string& uuid, std::int64_t bytes, std::optional<double> speed) {
    const std::shared_ptr<ZLReceivedFile> file = HoldReceivedFile(uuid);
    if (!file) {
        return std::nullopt;
    }
    SetReceivedFileBytesTransferred(file.get(), bytes);
    // Without a speed, the file's earlier speed is left as it was.
    if (speed) {
        SetReceivedFileSpeed(file.get(), static_cast<float>(*speed));
    }
    return file->RowID();
}

std::optional<std::uintptr_t> ReceivedFilesService::RowOfReceivedFile(
    const std::string& uuid) const {
    const std::shared_ptr<ZLReceivedFile> file = HoldReceivedFile(uuid);
    return file ? std::optional<std::uintptr_t>(file->RowID()) : std::nullopt;
}

}  // namespace zl
