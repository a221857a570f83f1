#pragma once

// Bindings of a nib's controls to key-value coding objects, as the nib names them: a control's
// dynamic property "zephBinding" is "<object>.<key>" (the key may hold dots of its own), with
// optional "zephTransformer" (a registered value transformer's name), "zephScale" (a slider's
// or spin box's steps per unit of the value), "zephTag" (a radio button is on while the value
// equals it) and "zephTags" (a pop-up's values by item, separated by ","; else the item index).
// "zephEnabled" binds whether a control is enabled to a Boolean the same way.
// A control shows the value at once and follows every change of it; a user edit is validated
// and set, and a refused one puts back the value.

#include <QObject>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gui/key_value.h"

class QWidget;

namespace zl {

// The object a binding's first part names; null for an unknown name.
using BindingObjects = std::function<gui::KeyValueCoding*(std::string_view object)>;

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

}  // namespace zl
