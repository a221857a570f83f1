#pragma once

#include <cstdint>
#include <vector>

#include "queue/element_status.h"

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

// The selected downloads whose status is one of `statuses`, in selection order.
std::vector<DownloadQueueElement*> GetSelectedQueueElements(ElementStatuses statuses);
// Queue position of the first minus that of the second.
int CompareQueuePosition(const DownloadQueueElement& first, const DownloadQueueElement& second);

}  // namespace zl
