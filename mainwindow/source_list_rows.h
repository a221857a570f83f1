#pragma once

// The rows of the source list: an icon, a label, a badge number, a word of state bits and the
// owner's identifier. Rows are shared and compared by identity, in arrays and sets alike, so a
// row that the owner replaces is never mistaken for its successor. Main thread only.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/runtime/four_char_code.h"

namespace zl {

// An icon by creator and type, looked up when the row is drawn; type 0 is none.
struct SourceListIcon {
    FourCharCode creator = 0;
    FourCharCode type = 0;
    bool operator==(const SourceListIcon&) const = default;
};

// State bits of a row.
inline constexpr std::uint32_t kRowDropTarget = 2;   // set by the list while a drag hovers
inline constexpr std::uint32_t kRowSeparator = 4;    // set by the owner; never hit or selected
inline constexpr std::uint32_t kRowLabelHidden = 8;  // set by the list while the rename covers it

inline constexpr std::int32_t kNoBadge = -1;

class ZLCustomListRow {
  public:
    ZLCustomListRow(std::string label, SourceListIcon icon, std::uint32_t identifier)
        : icon_(icon), label_(std::move(label)), identifier_(identifier) {}

    const SourceListIcon& Icon() const { return icon_; }
    void SetIcon(SourceListIcon icon) { icon_ = icon; }
    const std::string& Label() const { return label_; }
    void SetLabel(std::string label) { label_ = std::move(label); }
    std::uint32_t State() const { return state_; }
    void SetState(std::uint32_t state) { state_ = state; }
    // Negative: no badge; 0 and above are drawn in decimal.
    std::int32_t BadgeValue() const { return badgeValue_; }
    void SetBadgeValue(std::int32_t value) { badgeValue_ = value; }
    std::uint32_t Identifier() const { return identifier_; }

    bool IsSeparator() const { return (state_ & kRowSeparator) != 0; }

  private:
    SourceListIcon icon_;
    std::string label_;
    std::uint32_t state_ = 0;
    std::int32_t badgeValue_ = kNoBadge;
    const std::uint32_t identifier_;
};

using RowRef = std::shared_ptr<ZLCustomListRow>;
// Arrays are handed over whole and never changed in place once a list holds them.
using RowArray = std::vector<RowRef>;
using SharedRowArray = std::shared_ptr<const RowArray>;
using RowSet = std::set<RowRef>;

RowRef ZLCustomListRowCreate(std::string label, SourceListIcon icon, std::uint32_t identifier);

// Set operations over row sets; the arguments stay as they are.
RowSet CreateSetMinusSet(const RowSet& a, const RowSet& b);
RowSet CreateSetUnionSet(const RowSet& a, const RowSet& b);
RowSet CreateSetFromArray(const RowArray& rows);
// One member, none for an empty set.
RowRef GetAnySetValue(const RowSet& set);
void AddValuesFromSet(RowSet& destination, const RowSet& source);

// The lowest and highest array index among the set's members that are in the array and are no
// separators; {row count, -1} when there is none.
struct SelectionBounds {
    int first = 0;
    int last = -1;
    bool Empty() const { return last < 0; }
};
SelectionBounds ZLCustomListGetSelectionBounds(const RowArray& rows, const RowSet& set);

// Identifier to row; a later row with the same identifier wins.
std::unordered_map<std::uint32_t, RowRef> ZLCustomListCreateIdentifierMap(const RowArray& rows);

}  // namespace zl
