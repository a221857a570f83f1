#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/gui/key_value.h"

namespace zl::gui {

struct SortDescriptor {
    std::string key;
    bool ascending = true;
    bool caseInsensitive = false;
};

// The controller of a list of rows (objects with key-value coding): the content in its own
// order, the arranged rows sorted by the sort descriptors, and a selection that follows its
// rows through every rearrange. Hooks give new rows, refuse removals and run after an add
// (to focus a field).
template <typename Row>
class ArrayController {
  public:
    using RowPtr = std::shared_ptr<Row>;

    // A new row for Add; without it a default-made one.
    std::function<RowPtr()> newObject;
    // Whether the selection may be removed; by default when there is one.
    std::function<bool(const ArrayController&)> canRemove;
    // Runs after Add/AddObject, when the new row is arranged and selected.
    std::function<void()> didAddObject;

    // New content: arranged, with the selection emptied.
    void SetContent(std::vector<RowPtr> content) {
        content_ = std::move(content);
        selection_.clear();
        Rearrange();
    }
    const std::vector<RowPtr>& Content() const { return content_; }
    const std::vector<RowPtr>& ArrangedObjects() const { return arranged_; }

    void SetSortDescriptors(std::vector<SortDescriptor> descriptors) {
        descriptors_ = std::move(descriptors);
        Rearrange();
    }
    const std::vector<SortDescriptor>& SortDescriptors() const { return descriptors_; }

    // Sorts again (stable, so rows that compare equal keep their content order).
    void Rearrange() {
        arranged_ = content_;
        std::stable_sort(arranged_.begin(), arranged_.end(),
                         [this](const RowPtr& a, const RowPtr& b) { return Precedes(*a, *b); });
    }

    // Indexes into the arranged rows; ones past the end are ignored.
    void SetSelectionIndexes(const std::vector<std::size_t>& indexes) {
        selection_.clear();
        for (std::size_t index : indexes) {
            if (index < arranged_.size()) {
                selection_.push_back(arranged_[index]);
            }
        }
    }
    std::vector<std::size_t> SelectionIndexes() const {
        std::vector<std::size_t> indexes;
        for (std::size_t i = 0; i < arranged_.size(); ++i) {
            if (IsSelected(arranged_[i])) {
                indexes.push_back(i);
            }
        }
        return indexes;
    }
    // The selected rows in arranged order.
    std::vector<RowPtr> SelectedObjects() const {
        std::vector<RowPtr> rows;
        for (const RowPtr& row : arranged_) {
            if (IsSelected(row)) {
                rows.push_back(row);
            }
        }
        return rows;
    }

    // Appends a new row to the content, arranges, selects it and runs didAddObject. None when
    // there is no way to make a row.
    RowPtr Add() {
        RowPtr row = newObject ? newObject() : DefaultRow();
        if (row) {
            AddObject(row);
        }
        return row;
    }
    void AddObject(RowPtr row) {
        content_.push_back(row);
        Rearrange();
        selection_ = {std::move(row)};
        if (didAddObject) {
            didAddObject();
        }
    }

    bool CanRemove() const { return canRemove ? canRemove(*this) : !selection_.empty(); }
    // Removes the selected rows when CanRemove allows it; false when it does not.
    bool Remove() {
        if (!CanRemove()) {
            return false;
        }
        std::erase_if(content_, [this](const RowPtr& row) { return IsSelected(row); });
        selection_.clear();
        Rearrange();
        return true;
    }

  private:
    static RowPtr DefaultRow() {
        if constexpr (std::is_default_constructible_v<Row>) {
            return std::make_shared<Row>();
        } else {
            return nullptr;
        }
    }
    bool IsSelected(const RowPtr& row) const {
        return std::find(selection_.begin(), selection_.end(), row) != selection_.end();
    }
    bool Precedes(const Row& a, const Row& b) const {
        for (const SortDescriptor& d : descriptors_) {
            const int order =
                CompareValues(a.ValueForKey(d.key), b.ValueForKey(d.key), d.caseInsensitive);
            if (order != 0) {
                return d.ascending ? order < 0 : order > 0;
            }
        }
        return false;
    }

    std::vector<RowPtr> content_;
    std::vector<RowPtr> arranged_;
    std::vector<RowPtr> selection_;
    std::vector<SortDescriptor> descriptors_;
};

}  // namespace zl::gui
