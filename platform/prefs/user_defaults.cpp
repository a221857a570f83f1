/*
 * Reads settings in two layers: a value from the preference domain wins, and a registered default
 * answers only when the domain has none. The typed getters all go through Object and turn a
 * missing or unsuitable value into false, 0 or an empty string.
 */
#include "platform/prefs/user_defaults.h"

namespace zl {

UserDefaults& UserDefaults::Standard() {
    static UserDefaults standard(Preferences());
    return standard;
}

void UserDefaults::RegisterDefaults(const Dictionary& defaults) {
    std::lock_guard lock(mutex_);
    for (const auto& [key, value] : defaults) {
        // Registering a key again replaces its earlier default; other keys stay.
        registered_.insert_or_assign(key, value);
    }
}

Dictionary UserDefaults::RegisteredDefaults() const {
    std::lock_guard lock(mutex_);
    return registered_;
}

Value UserDefaults::Object(std::string_view key) const {
    // The domain does its own locking; mutex_ is needed only for registered_.
    Value stored = domain_.Copy(key);
    if (!stored.IsNone()) {
        return stored;
    }
    std::lock_guard lock(mutex_);
    auto it = registered_.find(key);
    return it == registered_.end() ? Value() : it->second;
}

bool UserDefaults::Bool(std::string_view key) const {
    const Value value = Object(key);
    if (const std::string* text = value.AsString()) {
        // Text is matched exactly, so any other spelling counts as false.
        return *text == "YES" || *text == "yes" || *text == "1" || *text == "true";
    }
    return value.AsBoolean().value_or(false);
}

std::int64_t UserDefaults::Integer(std::string_view key) const {
    const Value value = Object(key);
    // Booleans are handled first so that true reads as 1.
    if (const auto b = value.Type() == ValueType::Boolean ? value.AsBoolean() : std::nullopt) {
        return *b ? 1 : 0;
    }
    return value.AsInteger().value_or(0);
}

std::string UserDefaults::String(std::string_view key) const {
    const Value value = Object(key);
    const std::string* text = value.AsString();
    return text ? *text : std::string();
}

}  // namespace zl
