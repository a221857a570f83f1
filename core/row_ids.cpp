#include "core/row_ids.h"

#include <map>
#include <vector>

#include "core/lock_order.h"

namespace zl {
namespace {

// Keys are never forgotten: an ID that outlives its record must not come to name another one.
struct RowIDTable {
    std::map<RowKey, std::uintptr_t> idOfKey;
    std::vector<RowKey> keyOfID;  // ID n at n - 1
};

Guarded<RowIDTable>& RowIDs() {
    static Guarded<RowIDTable> table(kRowIDsRank);
    return table;
}

}  // namespace

std::uintptr_t RowIDOfKey(const RowKey& key) {
    if (key.kind == RowKind::kNone) {
        return 0;
    }
    return RowIDs().With([&](RowIDTable& table) {
        const auto [entry, added] = table.idOfKey.try_emplace(key, table.keyOfID.size() + 1);
        if (added) {
            table.keyOfID.push_back(key);
        }
        return entry->second;
    });
}

RowKey KeyOfRowID(std::uintptr_t row) {
    return RowIDs().With([&](const RowIDTable& table) {
        return row == 0 || row > table.keyOfID.size() ? RowKey{} : table.keyOfID[row - 1];
    });
}

}  // namespace zl
