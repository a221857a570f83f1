/*
 * Keeps one map of named transformers for the whole program, together with the Boolean negation it
 * starts with.
 */
#include "platform/gui/value_transformers.h"

#include <map>

namespace zl::gui {

namespace {

class NegateBooleanTransformer : public ValueTransformer {
  public:
    ValueType TransformedValueType() const override { return ValueType::Boolean; }
    bool AllowsReverseTransformation() const override { return true; }
    Value TransformedValue(const Value& value) const override { return Negated(value); }
    Value ReverseTransformedValue(const Value& value) const override { return Negated(value); }

  private:
    static Value Negated(const Value& value) {
        // A Boolean reading wins, then an integer one with nonzero as true, so 5 read as an
        // integer gives false. A value with neither reading counts as false and gives true.
        const bool on = value.AsBoolean().value_or(value.AsInteger().value_or(0) != 0);
        return Value::Boolean(!on);
    }
};

std::map<std::string, std::shared_ptr<const ValueTransformer>, std::less<>>& Registry() {
    // Built on the first call, so even a registration during static initialisation finds the
    // negation in place.
    static std::map<std::string, std::shared_ptr<const ValueTransformer>, std::less<>> registry{
        {kNegateBooleanTransformerName, std::make_shared<NegateBooleanTransformer>()}};
    return registry;
}

}  // namespace

Value ValueTransformer::ReverseTransformedValue(const Value&) const {
    return Value();
}

void SetValueTransformer(std::string name, std::shared_ptr<const ValueTransformer> transformer) {
    // Whoever already holds a replaced transformer keeps it alive through the shared pointer.
    Registry().insert_or_assign(std::move(name), std::move(transformer));
}

std::shared_ptr<const ValueTransformer> ValueTransformerForName(std::string_view name) {
    const auto found = Registry().find(name);
    return found == Registry().end() ? nullptr : found->second;
}

}  // namespace zl::gui
