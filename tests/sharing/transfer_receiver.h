#pragma once

// The receiving side of uploads for tests: a transfer server's inputs with one account, alice,
// whose password and upload right the test sets.

#include <mutex>
#include <string>

#include "sharing/transfer_server.h"

namespace zl {

// The receiving side's accounts and settings.
class ReceiverInputs : public TransferServerInputs {
  public:
    TransferServerSettings Settings() override {
        const std::lock_guard lock(mutex);
        return settings;
    }
    std::optional<TransferAccount> FindAccount(std::string_view name) override {
        const std::lock_guard lock(mutex);
        if (name != "alice") {
            return std::nullopt;
        }
        return TransferAccount{{"alice", password, {}, {}, canUpload}, quota};
    }
    std::variant<ServedFile, int> FindSharedItem(std::uint32_t, const SessionAccount&) override {
        return 404;
    }
    std::vector<ReceivedFileRow> ReceivedFiles() override { return {}; }
    void PostLogMessage(std::string) override {}

    std::mutex mutex;
    TransferServerSettings settings;
    std::string password = "secret";
    bool canUpload = true;
    std::int64_t quota = -1;
};

}  // namespace zl
