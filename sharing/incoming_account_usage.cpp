#include "sharing/incoming_account_usage.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "sharing/received_file_store.h"

namespace zl {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPartialSuffix = ".partial";

std::int64_t BytesUnder(const fs::path& folder) {
    std::error_code error;
    std::int64_t total = 0;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (it->is_regular_file(error)) {
            total += static_cast<std::int64_t>(it->file_size(error));
        }
    }
    return total;
}

// What a pending upload counts for; none when the folder is no upload's.
std::optional<std::int64_t> PendingUploadBytes(std::string_view user, const fs::path& folder) {
    const std::string name = folder.filename().string();
    if (!name.ends_with(kPartialSuffix)) {
        return std::nullopt;
    }
    const std::optional<TransferUUID> uuid =
        TransferUUID::Parse(std::string_view(name).substr(0, name.size() - kPartialSuffix.size()));
    PartialFileInfo info;
    const std::int64_t announced =
        uuid && ReadPartialFileInfo(user, *uuid, info) ? info.fileSize + info.resourceSize : 0;
    return std::max(announced, BytesUnder(folder));
}

}  // namespace

std::unique_lock<std::mutex> LockIncomingAccount(std::string_view user) {
    static std::mutex tableLock;
    static auto& locks = *new std::map<std::string, std::unique_ptr<std::mutex>, std::less<>>;
    std::mutex* account;
    {
        const std::lock_guard lock(tableLock);
        auto& entry = locks[AccountFolderName(user)];
        if (!entry) {
            entry = std::make_unique<std::mutex>();
        }
        account = entry.get();
    }
    return std::unique_lock(*account);
}

IncomingAccountUsage MeasureIncomingAccount(std::string_view user) {
    IncomingAccountUsage usage;
    fs::path incoming;
    if (!GetIncomingFolder(incoming, false)) {
        return usage;
    }
    std::error_code error;
    for (fs::directory_iterator it(incoming / AccountFolderName(user), error), end;
         !error && it != end; it.increment(error)) {
        const fs::path& entry = it->path();
        if (it->is_symlink(error)) {
            continue;
        }
        if (it->is_directory(error)) {
            const std::optional<std::int64_t> pending = PendingUploadBytes(user, entry);
            usage.pendingUploads += pending ? 1 : 0;
            usage.bytes += pending.value_or(BytesUnder(entry));
        } else if (it->is_regular_file(error)) {
            usage.bytes += static_cast<std::int64_t>(it->file_size(error));
        }
    }
    return usage;
}

}  // namespace zl
