#pragma once

#include "core/seams/cocoa_windows.h"
#include "platform/gui/value_transformers.h"

namespace zl {

// Bytes shown as whole kilobytes (toward zero) and stored back times 1024.
class BytesToKBytesTransformer : public gui::ValueTransformer {
  public:
    ValueType TransformedValueType() const override { return ValueType::String; }
    bool AllowsReverseTransformation() const override { return true; }
    Value TransformedValue(const Value& value) const override;
    Value ReverseTransformedValue(const Value& value) const override;
};

// A dictionary handed to an editor as a copy, so that the source changes only when the edited
// copy is handed back.
class EditableCopyTransformer : public gui::ValueTransformer {
  public:
    ValueType TransformedValueType() const override { return ValueType::Dictionary; }
    bool AllowsReverseTransformation() const override { return true; }
    Value TransformedValue(const Value& value) const override { return value; }
    Value ReverseTransformedValue(const Value& value) const override { return value; }
};

// An array of texts shown as one text: sorted case-insensitively and joined with nothing.
class ConcatenateStringArrayTransformer : public gui::ValueTransformer {
  public:
    ValueType TransformedValueType() const override { return ValueType::String; }
    bool AllowsReverseTransformation() const override { return false; }
    Value TransformedValue(const Value& value) const override;
};

// Seconds shown as whole minutes (toward zero) and stored back times 60.
class SecondsToMinutesTransformer : public gui::ValueTransformer {
  public:
    ValueType TransformedValueType() const override { return ValueType::Integer; }
    bool AllowsReverseTransformation() const override { return true; }
    Value TransformedValue(const Value& value) const override;
    Value ReverseTransformedValue(const Value& value) const override;
};

// A byte count as a text in the largest unit below it: "512.0 bytes", "1.5 KB" … "TB". A value
// that is no number transforms to none.
class ByteUnitsTransformer : public gui::ValueTransformer {
  public:
    ValueType TransformedValueType() const override { return ValueType::String; }
    bool AllowsReverseTransformation() const override { return false; }
    Value TransformedValue(const Value& value) const override;
};

// A port stored the old way, as a signed 16-bit number (negative above 32767), shown as the
// port it names; what the user enters is stored as entered.
class PortNumberTransformer : public gui::ValueTransformer {
  public:
    ValueType TransformedValueType() const override { return ValueType::Integer; }
    bool AllowsReverseTransformation() const override { return true; }
    Value TransformedValue(const Value& value) const override;
    Value ReverseTransformedValue(const Value& value) const override { return value; }
};

// Registers the transformers above under the names the windows' bindings use.
void RegisterCocoaValueTransformers();

// The Cocoa start-up's part of the windows' side, installed by the application.
class CocoaWindowSetupService : public CocoaWindowSetup {
  public:
    void RegisterValueTransformers() override { RegisterCocoaValueTransformers(); }
};

}  // namespace zl
