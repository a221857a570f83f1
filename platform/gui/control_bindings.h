#pragma once

// Bindings of controls to key-value coding models, as a nib's bindings connect them: the
// control shows the model's value, through a named value transformer when one is given, and
// follows its changes; a user's edit goes back through the model's validation. A binding lives
// as long as its control and keeps its model alive.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// Bindings of a whole nib's controls to key-value coding objects, as the nib names them: a control's
// dynamic property "zephBinding" is "<object>.<key>" (the key may hold dots of its own), with
// optional "zephTransformer" (a registered value transformer's name), "zephScale" (a slider's
// or spin box's steps per unit of the value), "zephTag" (a radio button is on while the value
// equals it) and "zephTags" (a pop-up's values by item, separated by ","; else the item index).
// "zephEnabled" binds whether a control is enabled to a Boolean the same way.
// A control shows the value at once and follows every change of it; a user edit is validated
// and set, and a refused one puts back the value.

// The object a binding's first part names; null for an unknown name.
using BindingObjects = std::function<KeyValueCoding*(std::string_view object)>;

class ControlBindings {
  public:
    ControlBindings() = default;
    ControlBindings(const ControlBindings&) = delete;
    ControlBindings& operator=(const ControlBindings&) = delete;

    // Binds every control under `root` that names a binding.
    void BindTree(QWidget* root, const BindingObjects& objects);
    // Shows every bound value again (after a change that tells no observer).
    void Refresh();
    std::size_t Count() const { return bindings_.size(); }

  private:
    struct Binding;
    std::vector<std::shared_ptr<Binding>> bindings_;
};

}  // namespace zl::gui
