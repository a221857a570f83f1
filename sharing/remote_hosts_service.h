/*
 * Declares the object through which other parts of the program reach connected hosts, favourites
 * and client sessions. It has no fields: its state lives in shared tables and lists, so two
 * instances would act on the same data.
 */
#pragma once

#include "core/seams/sharing.h"

namespace zl {

// The connected hosts, the favourites and the sessions that connect them, as the core, the
// queue and the scripting suites reach them.
class RemoteHostsService : public RemoteHosts {
  public:
    void SaveConnectedHosts() override;
    void AutoConnectSavedHosts() override;
    void CancelUploadsForConnection(const ConnectedHost& host) override;
    // Gives the position in the source list's hosts, or -1 when there is none.
    int FindHostIndexByID(std::uint32_t hostID) const override;
    int FindHostIndexByName(std::string_view serviceName) const override;
    void RemoveConnectedHost(std::uint32_t hostID) override;
    // Empty when no connected host has that id.
    std::optional<ConnectedHostAccount> FindConnectedHost(std::uint32_t hostID) const override;
    void StartSilentClientSession(const std::string& address, const std::string& user,
                                  const std::string& password,
                                  const std::optional<std::string>& favourite) override;
    void ConnectToFavourite(const std::string& name, bool silent) override;
    void AddFavourite(const std::string& name, const std::string& address, const std::string& user,
                      const std::string& password, bool rendezvous) override;
    void SaveFavourites() override;
    void RefreshRemoteHost(std::uint32_t hostID) override;
    // Returns copies that later changes to the host do not reach.
    std::vector<SharedFolder> CopyHostSharedFolders(std::uint32_t hostID) const override;
};

}  // namespace zl
