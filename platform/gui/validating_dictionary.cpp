/*
 * Reads and writes go through the dict_ pointer, so rows sharing a dictionary see each other's
 * values, but only the row written to calls DidChangeValue.
 */
#include "platform/gui/validating_dictionary.h"

namespace zl::gui {

Value ValidatingDictionary::ValueForKey(std::string_view key) const {
    const auto found = dict_->find(key);
    return found == dict_->end() ? Value() : found->second;
}

void ValidatingDictionary::SetValueForKey(std::string_view key, Value value) {
    const Value old = ValueForKey(key);
    TakeStoredValueForKey(key, value);
    DidChangeValue(key, old, value);
}

void ValidatingDictionary::TakeStoredValueForKey(std::string_view key, Value value) {
    // None erases the entry, so Contents() loses the key.
    if (value.IsNone()) {
        if (const auto found = dict_->find(key); found != dict_->end()) {
            dict_->erase(found);
        }
    } else {
        dict_->insert_or_assign(std::string(key), std::move(value));
    }
}

}  // namespace zl::gui
