/*
 * Answers the main list's questions about its sharing rows and carries out its commands on them.
 * CopyContainerRows turns a container number into row values; each method that reads or changes a
 * row then looks its key up afresh, so no item is kept between calls. A key that matches no item
 * gives an empty result, or makes the command do nothing. The class holds no data of its own:
 * everything stays in the favourite, host, upload and received-file tables.
 */
#include "sharing/sharing_rows_service.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/containers.h"
#include "core/host_tables.h"
#include "sharing/received_files.h"
#include "sharing/remote_host_list.h"
#include "sharing/upload_items.h"

namespace zl {
namespace {

std::vector<std::uintptr_t> FavouriteRows() {
    std::vector<std::uintptr_t> rows;
    gFavourites.With([&](FavouriteTable& table) {
        for (const auto& [name, favourite] : table) {
            rows.push_back(RowOf(favourite));
        }
    });
    return rows;
}

// The one row of the host shown by a host container: its Bonjour entry, else its connection.
std::vector<std::uintptr_t> HostRow(std::uint32_t container) {
    // The subtraction is unsigned and would wrap for a number below kFirstHostContainer, so
    // IsHostContainer must be tested first, as CopyContainerRows does. kFirstHostContainer itself
    // gives index 0, the number two above it index 2.
    const std::shared_ptr<const Host> host = GetHostAtIndex(container - kFirstHostContainer);
    if (!host) {
        return {};
    }
    if (host->isRendezVous) {
        const auto entry = gRendezvousHosts.find(host->rendezvousName.value_or(""));
        if (entry == gRendezvousHosts.end()) {
            // A Bonjour host whose entry is gone has no row; the connection table is not tried for
            // it.
            return {};
        }
        return {RowOf(entry->second)};
    }
    return gConnectedHosts.With([&](ConnectedHostTable& table) -> std::vector<std::uintptr_t> {
        const auto entry = table.find(host->hostID);
        if (entry == table.end()) {
            return {};
        }
        return {RowOf(*entry->second)};
    });
}

// Items are compared by address, so only this very upload matches. The position counts from 0: the
// third in the queue gives 2. An upload outside the queue gives 0x7FFFFFFF, the largest signed
// 32-bit number, which sorts after real positions.
std::uint32_t WaitingPosition(const UploadItem& upload) {
    const UploadList& order = QueueOrder();
    const auto found = std::find_if(order.begin(), order.end(),
                                    [&](const auto& item) { return item.get() == &upload; });
    return found == order.end() ? 0x7FFFFFFF : static_cast<std::uint32_t>(found - order.begin());
}

// Its last known place; the alias is resolved only when none is known.
std::optional<std::filesystem::path> UploadFile(const UploadItem& upload) {
    if (upload.Path()) {
        return std::filesystem::path(*upload.Path());
    }
    std::optional<FileRef> alias = upload.FileAlias();
    std::filesystem::path file;
    if (alias && alias->Resolve(file) == noErr) {
        return file;
    }
    return std::nullopt;
}

std::optional<std::string> UnlessEmpty(const std::string& text) {
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

}  // namespace

std::vector<std::uintptr_t> SharingRowsService::CopyContainerRows(std::uint32_t container) const {
    switch (container) {
        case kMyUploadsContainer:
            return CopyAllUploadRows();
        case kReceivedFilesContainer:
            return CopyAllReceivedFileRows();
        case kMyServersContainer:
            return FavouriteRows();
        default:
            return IsHostContainer(container) ? HostRow(container) : std::vector<std::uintptr_t>{};
    }
}

std::optional<std::string> SharingRowsService::RowSearchName(const RowKey& row) const {
    if (const UploadItem* upload = UploadOfKey(row)) {
        return upload->FileName();
    }
    if (const auto file = ReceivedFileOfKey(row)) {
        return file->Name();
    }
    // The kind has to be tested here, since CopyFavouriteOfKey gets the id alone and cannot see
    // that it came from another kind of row.
    if (row.kind != RowKind::kFavourite) {
        return std::nullopt;
    }
    const std::optional<Favourite> favourite = CopyFavouriteOfKey(row.id);
    return favourite ? std::optional(favourite->name) : std::nullopt;
}

std::optional<UploadState> SharingRowsService::UploadRowState(const RowKey& row) const {
    if (const UploadItem* upload = UploadOfKey(row)) {
        return upload->State();
    }
    return std::nullopt;
}

std::optional<SharingRows::UploadRow> SharingRowsService::UploadRowValues(const RowKey& key) const {
    const UploadItem* upload = UploadOfKey(key);
    if (!upload) {
        return std::nullopt;
    }
    UploadRow values;
    values.fileName = upload->FileName();
    values.fileSize = upload->FileSize();
    values.bytesTransferred = upload->BytesTransferred();
    values.speed = upload->Speed();
    values.state = upload->State();
    values.failureReason = upload->FailureReason();
    values.queuePosition = WaitingPosition(*upload);
    values.elapsed = upload->TotalTimeElapsed();
    // A start date of 0 counts as none and becomes NaN, as a missing end date does below. NaN
    // equals nothing, itself included, so readers must test with std::isnan.
    values.startDate =
        upload->StartDate() != 0 ? upload->StartDate() : std::numeric_limits<double>::quiet_NaN();
    values.endDate = upload->EndDate().value_or(std::numeric_limits<double>::quiet_NaN());
    values.completionCount = upload->Count();
    values.host = UnlessEmpty(upload->Host());
    values.user = UnlessEmpty(upload->User());
    // This and the file can disagree: with no path known, an alias that does not resolve gives
    // true here but no file, while a known path without an alias gives false and a file.
    values.hasFileAlias = upload->FileAlias().has_value();
    values.file = UploadFile(*upload);
    return values;
}

std::optional<ReceivedFileStatus> SharingRowsService::ReceivedRowStatus(const RowKey& row) const {
    if (const auto file = ReceivedFileOfKey(row)) {
        return file->Status();
    }
    return std::nullopt;
}

std::optional<std::string> SharingRowsService::ReceivedRowFile(const RowKey& row) const {
    const auto file = ReceivedFileOfKey(row);
    if (!file) {
        return std::nullopt;
    }
    const std::optional<std::filesystem::path> path = ResolveReceivedFile(*file);
    return path ? std::optional<std::string>(path->string()) : std::nullopt;
}

void SharingRowsService::StartUpload(const RowKey& row) {
    if (UploadItem* upload = UploadOfKey(row)) {
        // Inside the class the plain name finds this method, which takes a RowKey; zl:: reaches
        // the free function that takes the item. The same holds for the namesakes below.
        zl::StartUpload(*upload);
    }
}

void SharingRowsService::CancelUpload(const RowKey& row) {
    if (UploadItem* upload = UploadOfKey(row)) {
        zl::CancelUpload(*upload);
    }
}

void SharingRowsService::EnqueueUpload(const RowKey& row) {
    if (UploadItem* upload = UploadOfKey(row)) {
        zl::EnqueueUpload(*upload);
    }
}

void SharingRowsService::DequeueUpload(const RowKey& row) {
    if (UploadItem* upload = UploadOfKey(row)) {
        zl::DequeueUpload(*upload);
    }
}

void SharingRowsService::RemoveUploadFromQueue(const RowKey& row) {
    if (UploadItem* upload = UploadOfKey(row)) {
        upload->RemoveFromQueue();
    }
}

void SharingRowsService::CancelReceivedFile(const RowKey& row) {
    if (const auto file = ReceivedFileOfKey(row)) {
        zl::CancelReceivedFile(file.get());
    }
}

void SharingRowsService::RemoveReceivedFile(const RowKey& row) {
    if (const auto file = ReceivedFileOfKey(row)) {
        // The local pointer stays in scope until the call returns, so the reference it holds is
        // not given up during the removal.
        zl::RemoveReceivedFile(file.get());
    }
}

}  // namespace zl
