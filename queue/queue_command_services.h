/*
 * Declares the entry points by which code that knows only the QueueCommands interface acts on the
 * queue and on the current selection. The class has no fields, so an object carries no state from
 * one call to the next.
 */
#pragma once

#include "core/seams/queue.h"

namespace zl {

// The queue's side of the application's commands, on the main list's selection and the queue
// tables.
class QueueCommandServices : public QueueCommands {
  public:
    void StartSelectedItems() override;
    void StopSelectedItems() override;
    void QueueSelectedItems() override;
    void HoldSelectedItems() override;
    void RemoveSelectedItems(bool ask) override;
    void ClearQueue() override;
    void ClearInactiveItems(bool ask) override;
    void ClearCancelledItems(bool ask) override;
    // Returns UIDs by value: the list outlives the elements it names, so look each one up again
    // before use.
    std::vector<std::uint32_t> SelectedElementUIDs(std::uint32_t statusMask) const override;
    std::string CopyItemURLs(std::uint32_t uid) const override;
    void MoveSelectionInQueue(std::int16_t steps) override;
    void ClearAllFilters() override;
    void MoveFinishedFilesToTrash() override;
    void RefreshContainerFileLocations(std::uint32_t container) override;
    void AddURLText(std::string_view text) override;
    void ShowSchedulesWindow() override;
    std::vector<RunningDownload> RunningDownloads() const override;
};

}  // namespace zl
