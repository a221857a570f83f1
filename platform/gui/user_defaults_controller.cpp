/*
 * Layers edits over the user defaults, with the initial values beneath both. Reads try pending_,
 * then the defaults, then initialValues_; writes go to pending_ or straight to the defaults, and
 * then observers are told. Save and Revert both empty pending_, but Save tells no observer.
 */
#include "platform/gui/user_defaults_controller.h"

namespace zl::gui {

UserDefaultsController::UserDefaultsController(UserDefaults& defaults) : defaults_(defaults) {}

Value UserDefaultsController::StoredValue(std::string_view key) const {
    Value value = defaults_.Object(key);
    if (value.IsNone()) {
        if (const auto found = initialValues_.find(key); found != initialValues_.end()) {
            return found->second;
        }
    }
    return value;
}

Value UserDefaultsController::ValueForKey(std::string_view key) const {
    if (const auto found = pending_.find(key); found != pending_.end()) {
        // An edit to none is returned as none, hiding the stored value.
        return found->second;
    }
    return StoredValue(key);
}

void UserDefaultsController::SetValueForKey(std::string_view key, Value value) {
    const Value old = ValueForKey(key);
    if (appliesImmediately_) {
        defaults_.Set(key, value);
    } else {
        pending_.insert_or_assign(std::string(key), value);
    }
    DidChangeValue(key, old, value);
}

void UserDefaultsController::SetInitialValues(Dictionary initialValues) {
    initialValues_ = std::move(initialValues);
}

void UserDefaultsController::Save() {
    Dictionary saved = std::move(pending_);
    pending_.clear();
    for (auto& [key, value] : saved) {
        defaults_.Set(key, std::move(value));
    }
}

void UserDefaultsController::Revert() {
    const Dictionary dropped = std::move(pending_);
    // Emptied before the loop, so an observer reading the key already gets the value it is told
    // of.
    pending_.clear();
    for (const auto& [key, edit] : dropped) {
        const Value shown = StoredValue(key);
        if (!(shown == edit)) {
            DidChangeValue(key, edit, shown);
        }
    }
}

void UserDefaultsController::RevertToInitialValues() {
    // Iterates over a copy, because an observer may call SetInitialValues meanwhile.
    for (const auto& [key, value] : Dictionary(initialValues_)) {
        SetValueForKey(key, value);
    }
}

}  // namespace zl::gui
