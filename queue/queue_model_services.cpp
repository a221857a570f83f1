#include "queue/queue_model_services.h"

#include "core/application.h"
#include "core/log.h"
#include "queue/bandwidth_limiter.h"
#include "queue/download_element.h"
#include "queue/folders.h"
#include "queue/history.h"
#include "queue/queue_file.h"

namespace zl {

void QueueModelServices::CreateShownContainerSet() {
    zl::CreateShownContainerSet();
}

void QueueModelServices::LoadQueueFile() {
    zl::LoadQueueFile();
}

void QueueModelServices::SaveQueueFile() {
    zl::SaveQueueFile();
}

bool QueueModelServices::QueueDirty() const {
    return gQueueDirty;
}

void QueueModelServices::MarkQueueDirty() {
    zl::MarkQueueDirty();
}

void QueueModelServices::BuildHistory() {
    zl::BuildHistory();
}

void QueueModelServices::UpdateSharedFolderMarks() {
    zl::UpdateSharedFolderMarks();
}

bool QueueModelServices::FolderExists(std::uint32_t container) const {
    return zl::FolderExists(container);
}

bool QueueModelServices::IsFolderOrMixedViewShown() const {
    return zl::IsFolderOrMixedViewShown();
}

bool QueueModelServices::IsContainerShown(std::uint32_t container) const {
    return zl::IsContainerShown(container);
}

int QueueModelServices::ActiveDownloadCount() const {
    return gActiveDownloadCount;
}

void QueueModelServices::StartDownloadLimiter(const std::shared_ptr<MessageQueue>& queue) {
    LimiterOptions options;
    options.speedSamples = gSpeedSampleQueue;
    if (StartBandwidthLimiter(queue, std::move(options)) != noErr) {
        AddLogMessage(true, "The download limiter could not be started.\r");
    }
}

}  // namespace zl
