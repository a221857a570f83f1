#pragma once

#include "sharing/upload_service.h"

namespace zl {

// The uploads with the queue's running flag, which the scheduler reads.
class UploadQueueService : public UploadService {
  public:
    void StartUploadQueue() override;
    void StopUploadQueue(bool cancelRunning) override;
};

}  // namespace zl
