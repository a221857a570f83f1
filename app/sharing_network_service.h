#pragma once

#include <memory>

#include "core/seams/sharing.h"
#include "platform/runtime/event_target.h"

namespace zl {

class SharingSessionTables;
class TransferServerTables;

// The sharing listener on "Share port" and the transfer server on the port after it, with
// their Bonjour services and browsers, as start-up, the preferences and quit run them.
class SharingNetworkService : public SharingNetwork {
  public:
    SharingNetworkService();

    void StartSharingListener() override;
    void StopSharingListener() override;
    void StartTransferServices() override;
    void StopTransferServices() override;
    void SetTransferServerAccepting(bool accepting) override;
    void CancelAllReceivingFiles() override;
    int ReceivingCount() const override;
    void InstallSharingClientHandler() override;
    void StartBrowsingSharingServices() override;
    void StartBrowsingUploadServices() override;
    void CancelAllRendezvousResolves() override;
    void StopBrowsingSharingServices() override;
    void StopBrowsingUploadServices() override;
    void UnregisterSharingService() override;
    void UnregisterUploadService() override;
    bool IsSharingListenerRunning() const override;
    bool AreTransferServicesRunning() const override;
    bool IsUploadServiceRegistered() const override;
    void RegisterSharingService() override;
    void RegisterUploadService() override;
    void UpdateTransferServerLimits() override;

  private:
    std::shared_ptr<SharingSessionTables> tables_;
    std::shared_ptr<TransferServerTables> transferTables_;
    EventHandlerRef sharingClientHandler_;
};

}  // namespace zl
