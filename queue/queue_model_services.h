#pragma once

#include "core/seams/queue.h"

namespace zl {

// The download queue's model as start-up, quit and the timers reach it: the queue file, the
// folders and containers, the history, the scheduler, the schedules and the queue commands.
// Making one installs the idle action's view of the transfers and the start routine.
class QueueModelServices : public QueueLifecycle,
                           public DownloadActivity,
                           public QueueView,
                           public QueuePreferences,
                           public QueueScripting {
  public:
    QueueModelServices();
    void CreateShownContainerSet() override;
    void LoadQueueFile() override;
    void SaveQueueFile() override;
    void SaveQueueFileSoon() override;
    void WaitForQueueFile() override;
    bool QueueDirty() const override;
    void MarkQueueDirty() override;
    void BuildHistory() override;
    void UpdateSharedFolderMarks() override;
    bool FolderExists(std::uint32_t container) const override;
    bool IsFolderOrMixedViewShown() const override;
    bool IsContainerShown(std::uint32_t container) const override;
    void ReloadMainList() override;
    int ActiveDownloadCount() const override;
    int CancelActiveDownloads() override;
    int DownloadTaskCount() const override;
    void InstallDownloadEventHandler() override;
    void ClearRevealPending() override;
    std::optional<std::uintptr_t> RowOfDownload(std::uint32_t uid) const override;
    std::optional<std::uintptr_t> AddFoundLink(const FoundLink& link) override;
    void StartQueue() override;
    void StopQueue(bool force) override;
    void QueueSchedulerTimer() override;
    // Quit clears without asking.
    void ClearInactiveItems() override;
    void ClearCancelledItems() override;
    void UpdateScheduleTimes() override;
    void LoadFilters(const Value& filters) override;
    Value CopyFiltersForPrefs() const override;
    void SetScheduleRecord(const std::array<std::uint8_t, 64>& record) override;
    void StartDownloadLimiter(const std::shared_ptr<MessageQueue>& queue) override;
    std::optional<AppleEventHandler> ScriptingHandler(AppleEventKey key) const override;
};

}  // namespace zl
