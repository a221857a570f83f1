#pragma once

#include <mutex>

#include "sharing/transfer_server.h"

namespace zl {

// What a transfer connection reads of the application: the sharing users, the queue's shared
// downloads, the received files and the settings in force. Any task may call it; each call
// takes the tables' own locks for no longer than it copies.
class TransferServerTables : public TransferServerInputs {
  public:
    // The settings from the loaded preferences; main thread.
    void TakeSettings();

    TransferServerSettings Settings() override;
    std::optional<TransferAccount> FindAccount(std::string_view name) override;
    std::variant<ServedFile, int> FindSharedItem(std::uint32_t uid,
                                                 const SessionAccount& account) override;
    std::vector<ReceivedFileRow> ReceivedFiles() override;
    std::optional<std::int64_t> ReceivedWholeSize(std::string_view user,
                                                  std::string_view uuid) override;
    void PostLogMessage(std::string line) override;

  private:
    std::mutex mutex_;
    TransferServerSettings settings_;
};

}  // namespace zl
