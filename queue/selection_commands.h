#pragma once

#include <cstdint>
#include <vector>

namespace zl {

struct DownloadQueueElement;

// Commands on the selected rows of the main list, or on all finished or cancelled downloads.
// On My Uploads they act on uploads, on Received Files on received files.
void ClearInactiveItems(bool ask);
void ClearCancelledItems(bool ask);
void RemoveSelectedItems(bool ask);
void StartSelectedItems();
void StopSelectedItems();
void QueueSelectedItems();
void HoldSelectedItems();

// The selected downloads whose status has a bit of `mask`, in selection order.
std::vector<DownloadQueueElement*> GetSelectedQueueElements(std::int32_t mask);
// Queue position of the first minus that of the second.
int CompareQueuePosition(const DownloadQueueElement& first, const DownloadQueueElement& second);

}  // namespace zl
