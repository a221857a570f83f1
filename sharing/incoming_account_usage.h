#pragma once

// What an account's folder in the incoming folder holds and has been promised. An upload is
// counted at the size it announced from the moment it is announced, so announcing many uploads
// before sending a byte cannot pass a quota.

#include <cstdint>
#include <mutex>
#include <string_view>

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

IncomingAccountUsage MeasureIncomingAccount(std::string_view user);

}  // namespace zl
