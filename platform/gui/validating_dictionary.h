#pragma once

#include <memory>

#include "platform/gui/key_value.h"

namespace zl::gui {

// A row that keeps its values in a dictionary and answers key-value coding from it, so that a
// subclass can validate keys of what is otherwise a plain dictionary. A row may share its
// dictionary with whoever made it, or hold its own copy.
class ValidatingDictionary : public KeyValueCoding {
  public:
    ValidatingDictionary() : dict_(std::make_shared<Dictionary>()) {}
    explicit ValidatingDictionary(std::shared_ptr<Dictionary> shared) : dict_(std::move(shared)) {}

    // A row of the given class holding a copy of `dict`, or sharing `dict`.
    template <typename RowClass = ValidatingDictionary>
    static std::shared_ptr<RowClass> WithDictionary(const Dictionary& dict) {
        return std::make_shared<RowClass>(std::make_shared<Dictionary>(dict));
    }
    template <typename RowClass = ValidatingDictionary>
    static std::shared_ptr<RowClass> WithMutableDictionary(std::shared_ptr<Dictionary> dict) {
        return std::make_shared<RowClass>(std::move(dict));
    }

    Value ValueForKey(std::string_view key) const override;
    // Sets the value (none removes the key) and tells the key's observers.
    void SetValueForKey(std::string_view key, Value value) override;
    // Sets the value without telling anyone.
    void TakeStoredValueForKey(std::string_view key, Value value);

    const Dictionary& Contents() const { return *dict_; }

  private:
    std::shared_ptr<Dictionary> dict_;
};

}  // namespace zl::gui
