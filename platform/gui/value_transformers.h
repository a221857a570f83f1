#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/values/value.h"

namespace zl::gui {

// A named conversion between a model value and what a control shows, as bindings use them.
class ValueTransformer {
  public:
    virtual ~ValueTransformer() = default;
    // The type of the values TransformedValue gives.
    virtual ValueType TransformedValueType() const = 0;
    virtual bool AllowsReverseTransformation() const = 0;
    virtual Value TransformedValue(const Value& value) const = 0;
    // None unless the transformer allows the reverse.
    virtual Value ReverseTransformedValue(const Value& value) const;
};

// The platform's transformer that shows a Boolean negated (and stores it back negated).
inline constexpr const char* kNegateBooleanTransformerName = "NSNegateBoolean";

// Registers a transformer under a name (a name registered again takes the new one). Main thread;
// the negation is always there.
void SetValueTransformer(std::string name, std::shared_ptr<const ValueTransformer> transformer);
std::shared_ptr<const ValueTransformer> ValueTransformerForName(std::string_view name);

// The menus of the Cocoa-side windows (their pop-ups included) turn an item titled exactly "-"
// into a separator; the Carbon-side menus keep such a title as text.
inline bool IsSeparatorTitle(std::string_view title) {
    return title == "-";
}

}  // namespace zl::gui
