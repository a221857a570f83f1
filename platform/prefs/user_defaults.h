#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/prefs/preferences.h"

namespace zl {

// The standard user defaults: the stored values of the application's domain, with a layer of
// registered defaults behind them that answers for keys never stored. Registered values are
// never written to the file.
class UserDefaults {
  public:
    explicit UserDefaults(PreferenceDomain& domain) : domain_(domain) {}

    // The application domain's defaults, made on first use.
    static UserDefaults& Standard();

    // Adds to the registered defaults; a key registered again takes the new value.
    void RegisterDefaults(const Dictionary& defaults);
    Dictionary RegisteredDefaults() const;

    // The stored value, else the registered one, else none.
    Value Object(std::string_view key) const;
    bool Bool(std::string_view key) const;             // false when neither exists
    std::int64_t Integer(std::string_view key) const;  // 0 when neither exists
    std::string String(std::string_view key) const;    // "" when neither exists

    void Set(std::string_view key, Value value) { domain_.Set(key, std::move(value)); }
    OSStatus Synchronize() { return domain_.Synchronize(); }
    PreferenceDomain& Domain() { return domain_; }

  private:
    PreferenceDomain& domain_;
    mutable std::mutex mutex_;
    Dictionary registered_;
};

}  // namespace zl
