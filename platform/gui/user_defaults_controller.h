#pragma once

#include <string_view>

#include "platform/gui/key_value.h"
#include "platform/prefs/user_defaults.h"

namespace zl::gui {

// The defaults controller of a preferences window: its values proxy holds the window's edits
// apart from the user defaults until Save, so closing without a save changes nothing. A key
// with no edit shows the stored value, else the registered default, else the controller's
// initial value. Observers of a key hear every change of what the proxy shows.
class UserDefaultsController : public KeyValueCoding {
  public:
    explicit UserDefaultsController(UserDefaults& defaults);

    Value ValueForKey(std::string_view key) const override;
    // An edit of the values proxy; nothing is stored yet.
    void SetValueForKey(std::string_view key, Value value) override;

    void SetInitialValues(Dictionary initialValues);
    const Dictionary& InitialValues() const { return initialValues_; }

    // The shared controller's way: every edit is stored at once (off: kept until Save).
    void SetAppliesImmediately(bool immediately) { appliesImmediately_ = immediately; }

    bool HasUnappliedChanges() const { return !pending_.empty(); }
    // Stores every edit in the user defaults (which write them at their next synchronise).
    void Save();
    // Drops every edit; observers of a key whose shown value changes are told.
    void Revert();
    // Every key of the initial values becomes an edit back to its initial value.
    void RevertToInitialValues();

  private:
    Value StoredValue(std::string_view key) const;

    UserDefaults& defaults_;
    Dictionary initialValues_;
    Dictionary pending_;
    bool appliesImmediately_ = false;
};

}  // namespace zl::gui
