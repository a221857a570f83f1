#pragma once

// Small services of the main list: the selected download rows, the column layout of a folder
// record, adding a download to My Downloads and the item count in the queue window's footer.

#include <array>
#include <cstdint>
#include <vector>

#include "platform/gui/list_control.h"
#include "platform/gui/window.h"
#include "queue/element_status.h"

namespace zl {

// What these helpers need of the download queue while its records are built elsewhere: the
// status and UID of an element row, My Downloads' items, and the shown containers.
class MainListQueue {
  public:
    virtual ~MainListQueue() = default;
    virtual ElementStatus StatusOf(gui::ItemID element) const = 0;
    virtual std::uint32_t ElementUID(gui::ItemID element) const = 0;
    virtual bool MyDownloadsHolds(std::uint32_t uid) const = 0;
    // Counts one more container holding the element and stores it under its UID.
    virtual void AddToMyDownloads(gui::ItemID element) = 0;
    virtual bool IsContainerShown(std::uint32_t container) const = 0;
};

// The 96-byte "Options" block of a folder record: 16 property IDs (big-endian 32-bit, the first
// 0 ends the list), then 16 widths (big-endian 16-bit).
using ColumnLayoutBlock = std::array<std::uint8_t, 96>;
inline constexpr int kLayoutColumns = 16;

struct LayoutEntry {
    std::uint32_t property;
    std::uint16_t width;
    bool operator==(const LayoutEntry&) const = default;
};
std::vector<LayoutEntry> ReadColumnLayout(const ColumnLayoutBlock& block);
ColumnLayoutBlock MakeColumnLayout(const std::vector<LayoutEntry>& entries);

// The selected element rows (children of open containers included) whose status is one of
// `statuses`, in list order; empty when none matches.
std::vector<gui::ItemID> GetSelectedQueueElements(const gui::ListControl& list,
                                                  ElementStatuses statuses,
                                                  const MainListQueue& queue);

// Stores the list's columns and widths, 0 for a width that follows the column's content; leaves
// the block alone when the list has no column.
void SaveColumnLayout(const gui::ListControl& list, ColumnLayoutBlock& block);
// Adds the block's columns, sets the sort column (saved as property ID - 0x400) and order, and
// the non-zero saved widths that lie within each column's limits; the other columns follow their
// content.
void RestoreColumnLayout(gui::ListControl& list, const ColumnLayoutBlock& block,
                         std::uint32_t savedSortColumn, std::uint16_t savedSortOrder);

void AddElementToMyDownloads(gui::ListControl& list, gui::ItemID element, MainListQueue& queue);

// Writes the localized "%ld items" with the count of download, favourite, upload and received
// rows into the queue window's footer (control 28).
void UpdateItemCount(const gui::ListControl& list, gui::Window& queueWindow);

}  // namespace zl
