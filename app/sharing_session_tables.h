#pragma once

#include "sharing/sharing_server.h"

namespace zl {

// What a sharing session reads of the application: the sharing users, the folders and their
// downloads, the settings the server obeys. Any task may call it; each call takes the tables'
// own locks for no longer than it copies or builds.
class SharingSessionTables : public SharingSessionInputs {
  public:
    bool GuestEnabled() override;
    std::optional<SessionAccount> FindAccount(std::string_view name) override;
    std::optional<std::string> ComputerName() override;
    void WithFolders(const FoldersBuilder& build) override;
    void WithItems(const SessionAccount& account, const ItemsBuilder& build) override;
    std::vector<ReceivedFileRow> ReceivedFiles() override;
    std::optional<std::string> IncomingFolder() override;
    void PostLogMessage(std::string line) override;
};

// An absolute time (seconds since 2001) as the protocol's seconds since 1904.
std::uint32_t SecondsSince1904(double absoluteTime);

}  // namespace zl
