#include "sharing/received_files_service.h"

#include "sharing/received_files.h"

namespace zl {

void ReceivedFilesService::BeginReceivedFile(const ReceivedFileStart& start) {
    zl::BeginReceivedFile(start.file, start.fileName, start.user, start.address, start.uuid,
                          start.dataForkSize, start.totalSize,
                          std::static_pointer_cast<RunLoopSource>(start.cancelSource));
}

void ReceivedFilesService::CompleteReceivedFile(const std::string& file, const std::string& user,
                                                const std::string& host, const std::string& uuid) {
    zl::CompleteReceivedFile(file, user, host, uuid);
}

void ReceivedFilesService::ClearReceivedFileCancelSource(const std::string& uuid) {
    if (ZLReceivedFile* file = FindReceivedFileByUUID(uuid)) {
        SetReceivedFileCancelSource(file, nullptr);
    }
}

std::optional<std::uintptr_t> ReceivedFilesService::SetReceivedFileProgress(
    const std::string& uuid, std::int64_t bytes, std::optional<double> speed) {
    ZLReceivedFile* file = FindReceivedFileByUUID(uuid);
    if (!file) {
        return std::nullopt;
    }
    SetReceivedFileBytesTransferred(file, bytes);
    if (speed) {
        SetReceivedFileSpeed(file, static_cast<float>(*speed));
    }
    return file->RowID();
}

std::optional<std::uintptr_t> ReceivedFilesService::RowOfReceivedFile(
    const std::string& uuid) const {
    const ZLReceivedFile* file = FindReceivedFileByUUID(uuid);
    return file ? std::optional<std::uintptr_t>(file->RowID()) : std::nullopt;
}

}  // namespace zl
