/*
 * Measures what an account's folder takes up and clears away uploads left for good. Both walks
 * know a pending upload by its folder name, a transfer UUID followed by ".partial", and both judge
 * it with IsStalePartialFolder, so an upload that stops counting is also one that may be removed.
 * MeasureIncomingAccount leaves LockIncomingAccount to its caller, while ForgetStalePartial takes
 * it itself.
 */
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

// Must match the suffix that received_file_store.cpp gives to upload folders, else they count as
// finished files.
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

// The upload a folder of an account's folder holds; none when it is no upload's.
std::optional<TransferUUID> PartialFolderUUID(const fs::path& folder) {
    const std::string name = folder.filename().string();
    if (!name.ends_with(kPartialSuffix)) {
        return std::nullopt;
    }
    return TransferUUID::Parse(
        std::string_view(name).substr(0, name.size() - kPartialSuffix.size()));
}

// What a pending upload counts for: its announced size, or what it holds when that is more.
std::int64_t PendingUploadBytes(std::string_view user, const TransferUUID& uuid,
                                const fs::path& folder) {
    PartialFileInfo info;
    const std::int64_t announced =
        ReadPartialFileInfo(user, uuid, info) ? info.fileSize + info.resourceSize : 0;
    // 1000 bytes announced and 300 held count as 1000; 1500 held count as 1500. Without a readable
    // fileInfo the held bytes stand alone.
    return std::max(announced, BytesUnder(folder));
}

std::optional<fs::file_time_type> LastWritten(const fs::path& path) {
    std::error_code error;
    const fs::file_time_type written = fs::last_write_time(path, error);
    return error ? std::nullopt : std::optional(written);
}

}  // namespace

// Not recursive: a thread that holds an account's lock must not call this or ForgetStalePartial
// for the same account.
std::unique_lock<std::mutex> LockIncomingAccount(std::string_view user) {
    static std::mutex tableLock;
    // The map is never destroyed and no entry is erased, so a mutex pointer stays valid after
    // tableLock is let go. The key is the folder name, so users who share a folder share the lock.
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
    // Waiting happens outside tableLock, so one busy account does not hold up the others.
    return std::unique_lock(*account);
}

IncomingAccountUsage MeasureIncomingAccount(std::string_view user, std::chrono::seconds staleAge) {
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
            const std::optional<TransferUUID> uuid = PartialFolderUUID(entry);
            if (!uuid) {
                usage.bytes += BytesUnder(entry);
            } else if (!IsStalePartialFolder(entry, staleAge)) {
                ++usage.pendingUploads;
                usage.bytes += PendingUploadBytes(user, *uuid, entry);
            }
        } else if (it->is_regular_file(error)) {
            usage.bytes += static_cast<std::int64_t>(it->file_size(error));
        }
    }
    return usage;
}

bool IsStalePartialFolder(const fs::path& folder, std::chrono::seconds staleAge) {
    const fs::file_time_type since = fs::file_time_type::clock::now() - staleAge;
    // Writing to a file changes its own time and not the folder's, so all three are looked at.
    // With an hour as the stale age, "data" written ten minutes ago keeps a day-old folder.
    for (const fs::path& path : {folder, folder / "data", folder / "fileInfo"}) {
        const std::optional<fs::file_time_type> written = LastWritten(path);
        if (written && *written > since) {
            return false;
        }
    }
    // A folder whose time cannot be read, such as a missing one, is not stale.
    return LastWritten(folder).has_value();
}

bool ForgetStalePartial(std::string_view user, const TransferUUID& uuid,
                        std::chrono::seconds staleAge) {
    const auto accountLock = LockIncomingAccount(user);
    const std::optional<fs::path> folder = CopyPartialFolderURL(user, uuid);
    std::error_code error;
    if (!folder || fs::is_symlink(*folder, error) || !IsStalePartialFolder(*folder, staleAge)) {
        return false;
    }
    // On failure remove_all returns the largest count, which is above 0, so the error is tested
    // too.
    return fs::remove_all(*folder, error) > 0 && !error;
}

void RemoveStalePartials(
    std::chrono::seconds staleAge,
    const std::function<void(const std::string& account, const std::string& name)>& removed) {
    fs::path incoming;
    if (!GetIncomingFolder(incoming, false)) {
        return;
    }
    std::error_code error;
    for (fs::directory_iterator account(incoming, error), end; !error && account != end;
         account.increment(error)) {
        // A separate error, so one unreadable account folder does not end the walk over the
        // others.
        std::error_code entryError;
        if (account->is_symlink(entryError) || !account->is_directory(entryError)) {
            continue;
        }
        const std::string accountName = account->path().filename().string();
        for (fs::directory_iterator it(account->path(), entryError); !entryError && it != end;
             it.increment(entryError)) {
            const std::optional<TransferUUID> uuid = PartialFolderUUID(it->path());
            // accountName is already a folder name and goes through AccountFolderName again; it
            // must come out unchanged for the folder to be found. The account's lock is released
            // before `removed` is called.
            if (uuid && !it->is_symlink(entryError) &&
                ForgetStalePartial(accountName, *uuid, staleAge)) {
                removed(accountName, uuid->ToString());
            }
        }
    }
}

}  // namespace zl
