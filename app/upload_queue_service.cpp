/*
 * Passes the upload service's start and stop on to the queue operations of the same name.
 */
#include "app/upload_queue_service.h"

#include "queue/queue_operations.h"

namespace zl {

void UploadQueueService::StartUploadQueue() {
    zl::StartUploadQueue();
}

void UploadQueueService::StopUploadQueue(bool cancelRunning) {
    zl::StopUploadQueue(cancelRunning);
}

}  // namespace zl
