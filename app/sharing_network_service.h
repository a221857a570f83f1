#pragma once

#include <memory>

#include "core/seams/not_built.h"
#include "platform/runtime/event_target.h"

namespace zl {

class SharingSessionTables;
class TransferServerTables;

// The sharing listener on "Share port" and the transfer server on the port after it, as
// start-up, the preferences and quit run them. The Bonjour services keep their not-built
// answers until they exist.
class SharingNetworkService : public NotBuiltSharingNetwork {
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

  private:
    std::shared_ptr<SharingSessionTables> tables_;
    std::shared_ptr<TransferServerTables> transferTables_;
    EventHandlerRef sharingClientHandler_;
};

}  // namespace zl
