/*
 * Builds a new list instead of changing the old one, so a value that is not an array simply counts
 * as an empty history.
 */
#include "cocoa/recent_lists.h"

namespace zl {

Value RememberRecent(const Value& list, const std::string& entry, std::size_t limit) {
    Array recent{Value::String(entry)};
    if (const Array* old = list.AsArray()) {
        for (const Value& item : *old) {
            const std::string* text = item.AsString();
            if (recent.size() < limit && !(text && *text == entry)) {
                recent.push_back(item);
            }
        }
    }
    return Value::MakeArray(std::move(recent));
}

}  // namespace zl
