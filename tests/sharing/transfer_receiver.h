#pragma once

// The receiving side of uploads for tests: a transfer server's inputs with one account, alice,
// whose password and upload right the test sets.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>

#include "sharing/transfer_server.h"
#include "sharing/upload_items.h"
#include "tests/support/main_loop.h"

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
    std::optional<std::int64_t> ReceivedWholeSize(std::string_view, std::string_view) override {
        return std::nullopt;
    }
    void PostLogMessage(std::string) override {}

    std::mutex mutex;
    TransferServerSettings settings;
    std::string password = "secret";
    bool canUpload = true;
    std::int64_t quota = -1;
};

// Cancels what still runs, waits for the upload tasks, stops the receiving server and empties
// the upload tables.
inline void EndUploadsAndReceiver() {
    for (const auto& item : ActiveUploads()) {
        CancelUpload(*item);
    }
    EXPECT_TRUE(test::RunMainLoopUntil([] { return gRunningUploadTaskCount == 0; }));
    StopTransferServer();
    EXPECT_TRUE(EndTransferConnections(std::chrono::seconds(10)));
    UploadQueueTable().clear();
    QueueOrder().clear();
}

}  // namespace zl
