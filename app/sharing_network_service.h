#pragma once

#include <memory>

#include "core/seams/not_built.h"

namespace zl {

class SharingSessionTables;

// The sharing listener as start-up and the preferences run it, on "Share port". The transfer
// server and the Bonjour services keep their not-built answers until they exist.
class SharingNetworkService : public NotBuiltSharingNetwork {
  public:
    SharingNetworkService();

    void StartSharingListener() override;
    void StopSharingListener() override;
    void CancelAllReceivingFiles() override;

  private:
    std::shared_ptr<SharingSessionTables> tables_;
};

}  // namespace zl
