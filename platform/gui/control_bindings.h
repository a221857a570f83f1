#pragma once

// Bindings of controls to key-value coding models, as a nib's bindings connect them: the
// control shows the model's value, through a named value transformer when one is given, and
// follows its changes; a user's edit goes back through the model's validation. A binding lives
// as long as its control and keeps its model alive.

#include <memory>
#include <string>

#include "platform/gui/key_value.h"

class QWidget;

namespace zl::gui {

// "value": a check box's state as a Boolean, the text of a text field or editable combo box
// as a string.
void BindValue(QWidget* control, std::shared_ptr<KeyValueCoding> model, std::string key,
               std::string transformerName = {});

// "enabled": the control is enabled while the (transformed) value is true.
void BindEnabled(QWidget* control, std::shared_ptr<KeyValueCoding> model, std::string key,
                 std::string transformerName = {});

// "contentValues" of a combo box: its list is the array of strings the key holds.
void BindContentValues(QWidget* comboBox, std::shared_ptr<KeyValueCoding> model, std::string key);

}  // namespace zl::gui
