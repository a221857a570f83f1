/*
 * Packs a list's columns into a fixed block and unpacks them again, and answers small questions
 * about the list's rows. Saving and restoring both pass through LayoutEntry values, so the byte
 * positions are known only to ReadColumnLayout and MakeColumnLayout. On the way back, each stored
 * property is checked against its column specification, which decides separately whether it may be
 * added, sized or sorted by. The row functions classify each row by its current record before
 * acting on it, and touch the queue only through MainListQueue.
 */
#include "mainwindow/main_list_row_helpers.h"

#include <QWidget>
#include <algorithm>

#include "mainwindow/main_list_columns.h"
#include "mainwindow/main_list_rows.h"
#include "platform/gui/localized_strings.h"

namespace zl {
namespace {

constexpr std::int32_t kFooterControl = 28;
// Added to the saved number to get the property ID: a saved 5 means property 0x405.
constexpr std::uint32_t kSortColumnBias = 0x400;

// A property without a specification counts as kNever, so an unknown ID in a stored block is
// neither added, sized nor sorted by.
SavedColumn SavedPartsOf(std::uint32_t property) {
    const ColumnSpec* column = FindColumnSpec(property);
    return column ? column->saved : SavedColumn::kNever;
}

bool IsAddedOnRestore(std::uint32_t property) {
    return SavedPartsOf(property) != SavedColumn::kNever;
}

bool IsWidthRestored(std::uint32_t property) {
    const SavedColumn saved = SavedPartsOf(property);
    return saved == SavedColumn::kWithWidthAndSort || saved == SavedColumn::kWithWidth;
}

bool IsAcceptedSortColumn(std::uint32_t property) {
    return SavedPartsOf(property) == SavedColumn::kWithWidthAndSort;
}

// Shifts make the stored order independent of the machine: 0x00000405 becomes the bytes 00 04 05
// after a leading 00.
void PutBig32(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 24);
    at[1] = static_cast<std::uint8_t>(value >> 16);
    at[2] = static_cast<std::uint8_t>(value >> 8);
    at[3] = static_cast<std::uint8_t>(value);
}

void PutBig16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value);
}

// The bytes are widened to unsigned before the shift; as a signed int, a first byte of 0x80 or
// more would run into the sign bit.
std::uint32_t GetBig32(const std::uint8_t* at) {
    return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) |
           (std::uint32_t{at[2]} << 8) | at[3];
}

std::uint16_t GetBig16(const std::uint8_t* at) {
    return static_cast<std::uint16_t>((at[0] << 8) | at[1]);
}

}  // namespace

std::vector<LayoutEntry> ReadColumnLayout(const ColumnLayoutBlock& block) {
    std::vector<LayoutEntry> entries;
    for (int i = 0; i < kLayoutColumns; ++i) {
        const std::uint32_t property = GetBig32(&block[i * 4]);
        if (property == 0) {
            break;
        }
        // The widths start after 16 IDs of 4 bytes, at 64. Entry 2 thus has its ID at bytes 8 to
        // 11 and its width at 68 and 69.
        entries.push_back({property, GetBig16(&block[64 + i * 2])});
    }
    return entries;
}

ColumnLayoutBlock MakeColumnLayout(const std::vector<LayoutEntry>& entries) {
    // Zeroed first, so that fewer than 16 entries are followed by the 0 that ends the reading. A
    // full block has no such 0, and the reader stops at its loop bound.
    ColumnLayoutBlock block{};
    const int count = std::min<int>(kLayoutColumns, static_cast<int>(entries.size()));
    for (int i = 0; i < count; ++i) {
        PutBig32(&block[i * 4], entries[i].property);
        PutBig16(&block[64 + i * 2], entries[i].width);
    }
    return block;
}

std::vector<gui::ItemID> GetSelectedQueueElements(const gui::ListControl& list,
                                                  ElementStatuses statuses,
                                                  const MainListQueue& queue) {
    std::vector<gui::ItemID> elements;
    for (gui::ItemID row : list.SelectedItems()) {
        // The kind is tested first, so the queue is asked for a status only when the row is an
        // element.
        if (KindOfRow(row) == RowKind::kElement && statuses.HasAny(queue.StatusOf(row))) {
            elements.push_back(row);
        }
    }
    return elements;
}

void SaveColumnLayout(const gui::ListControl& list, ColumnLayoutBlock& block) {
    const int count = list.ColumnCount();
    if (count <= 0) {
        return;
    }
    std::vector<LayoutEntry> entries;
    for (int i = 0; i < count; ++i) {
        const gui::PropertyID property = list.ColumnAt(i);
        // A width the program chose is not kept: the column follows its texts again next time.
        const int width = list.FollowsContent(property) ? 0 : list.ColumnWidth(property);
        // A width must fit 16 bits: 70000 is stored as 65535, and a negative one as 0, which reads
        // back as following the content.
        entries.push_back({property, static_cast<std::uint16_t>(std::clamp(width, 0, 0xFFFF))});
    }
    // The two columns that are never stored go before the cut to 16, so that they cannot push a
    // real column out of the block.
    if (!entries.empty() && entries.front().property == kCellButtonsColumn) {
        entries.erase(entries.begin());
    }
    // Tested after the first removal, which may have just brought this column to the front.
    if (!entries.empty() && entries.front().property == kPriorityColumn) {
        entries.erase(entries.begin());
    }
    block = MakeColumnLayout(entries);
}

void RestoreColumnLayout(gui::ListControl& list, const ColumnLayoutBlock& block,
                         std::uint32_t savedSortColumn, std::uint16_t savedSortOrder) {
    const auto entries = ReadColumnLayout(block);
    for (const LayoutEntry& entry : entries) {
        if (IsAddedOnRestore(entry.property)) {
            AddMainListColumn(list, entry.property);
        }
    }
    // The sum is unsigned and may wrap or name no column; the check below then falls back to the
    // name column.
    const std::uint32_t sortProperty = savedSortColumn + kSortColumnBias;
    list.SetSortProperty(IsAcceptedSortColumn(sortProperty) ? sortProperty : kNameColumn);
    // Runs before the saved widths are applied, so that it cannot replace them; a column skipped
    // below keeps the width it gets here.
    list.AutoSizeColumns();
    for (const LayoutEntry& entry : entries) {
        const gui::ListColumn* column = list.Column(entry.property);
        if (!IsWidthRestored(entry.property) || !column) {
            continue;
        }
        // A width outside the limits is dropped, not clamped: with limits of 50 and 300, a saved
        // 400 leaves the automatic width.
        if (entry.width > 0 && entry.width >= column->minimumWidth &&
            entry.width <= column->maximumWidth) {
            list.SetColumnWidth(entry.property, entry.width);
        }
    }
    list.SetSortOrder(savedSortOrder == 1 || savedSortOrder == 2 ? savedSortOrder : 1);
}

void AddElementToMyDownloads(gui::ListControl& list, gui::ItemID element, MainListQueue& queue) {
    // An element already held is left alone, since adding it again would count one container too
    // many and could insert a second row.
    if (queue.MyDownloadsHolds(queue.ElementUID(element))) {
        return;
    }
    queue.AddToMyDownloads(element);
    // The queue is changed in either case; the row is inserted, at the top level, only while the
    // container is on show.
    if (queue.IsContainerShown(kMyDownloadsContainer)) {
        list.AddItems(gui::kNoItem, {element});
    }
}

void UpdateItemCount(const gui::ListControl& list, gui::Window& queueWindow) {
    long count = 0;
    for (gui::ItemID row : list.Items(gui::kNoItem, true)) {
        // Folders, filters and history days add nothing themselves.
        if (IsCountedRow(KindOfRow(row))) {
            ++count;
        }
    }
    QWidget* footer = queueWindow.GetControl(kFooterControl);
    if (!footer) {
        return;
    }
    // One row reads in the singular; the plural key keeps every other count.
    const char* format = count == 1 ? "%ld item" : "%ld items";
    gui::SetControlText(footer,
                        gui::FormatString(gui::LocalizedString(format), {std::int64_t{count}}));
    footer->update();
}

}  // namespace zl
