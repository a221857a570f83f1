#pragma once

#include "core/services.h"

namespace zl {

// The download queue's model as start-up, quit and the timers reach it: the queue file, the
// folders and containers, the history. The scheduler and the engine keep the defaults.
class QueueModelServices : public QueueServices {
  public:
    void CreateShownContainerSet() override;
    void LoadQueueFile() override;
    void SaveQueueFile() override;
    bool QueueDirty() const override;
    void MarkQueueDirty() override;
    void BuildHistory() override;
    void UpdateSharedFolderMarks() override;
    bool FolderExists(std::uint32_t container) const override;
    bool IsFolderOrMixedViewShown() const override;
    bool IsContainerShown(std::uint32_t container) const override;
    int ActiveDownloadCount() const override;
    void StartDownloadLimiter(const std::shared_ptr<MessageQueue>& queue) override;
};

}  // namespace zl
