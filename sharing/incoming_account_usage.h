#pragma once

// What an account's folder in the incoming folder holds and has been promised. An upload is
// counted at the size it announced from the moment it is announced, so announcing many uploads
// before sending a byte cannot pass a quota. One that nothing has reached for the stale age (its
// sender gone for good) stops counting; it is started over if it comes back, and removed when
// the transfer server starts.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>

#include "sharing/transfer_uuid.h"

namespace zl {

// Uploads an account may have announced and not finished at one time.
inline constexpr int kMaxPendingUploadsPerAccount = 32;

struct IncomingAccountUsage {
    // Finished files, and each pending upload at its announced size or what it holds, when that
    // is more.
    std::int64_t bytes = 0;
    int pendingUploads = 0;
};

// Held while an account's usage is measured and an upload announced or admitted, so two
// connections of one account cannot both pass the same room.
std::unique_lock<std::mutex> LockIncomingAccount(std::string_view user);

// Stale pending uploads are left out.
IncomingAccountUsage MeasureIncomingAccount(std::string_view user, std::chrono::seconds staleAge);

// Whether nothing has reached the upload's folder for `staleAge`: none of it was written since.
bool IsStalePartialFolder(const std::filesystem::path& folder, std::chrono::seconds staleAge);

// Removes the upload's folder when it is stale, under the account's lock; true when removed.
bool ForgetStalePartial(std::string_view user, const TransferUUID& uuid,
                        std::chrono::seconds staleAge);

// Removes every stale upload folder of every account in the incoming folder; each removed one
// is told to `removed` with its account folder's name.
void RemoveStalePartials(
    std::chrono::seconds staleAge,
    const std::function<void(const std::string& account, const std::string& name)>& removed);

}  // namespace zl
