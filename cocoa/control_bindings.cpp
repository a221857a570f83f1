/*
 * Keeps controls and key-value objects in step in both directions. BindTree walks a widget tree,
 * makes a Binding for each property that names a known object, has it observe its key, shows the
 * value and only then listens for edits. Values go out through the transformer and scale in Show;
 * edits come back, scaled down, through Edited, which reverses the transformer and validates. The
 * showing flag stops the first path from setting off the second. Objects are held by plain
 * pointer, so they must outlive the bindings.
 */
#include "cocoa/control_bindings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QVariant>
#include <cmath>

#include "platform/gui/value_transformers.h"

namespace zl {

namespace {

std::string StringProperty(const QWidget* widget, const char* name) {
    return widget->property(name).toString().toStdString();
}

bool Truthy(const Value& value) {
    if (const auto flag = value.AsBoolean()) {
        return *flag;
    }
    return gui::IntegerValueOf(value) != 0;
}

double NumberOf(const Value& value) {
    if (const auto real = value.AsReal()) {
        return *real;
    }
    return gui::IntegerValueOf(value);
}

// QString::number keeps six significant digits, so a real 0.1234567 is shown as 0.123457. A value
// that is neither text nor number gives an empty string, which clears the field.
std::string TextOf(const Value& value) {
    if (const std::string* text = value.AsString()) {
        return *text;
    }
    if (value.AsInteger()) {
        return std::to_string(gui::IntegerValueOf(value));
    }
    if (const auto real = value.AsReal()) {
        return QString::number(*real).toStdString();
    }
    return {};
}

// Empty pieces count as 0, so later tags keep their item positions: "1,,3" gives 1, 0, 3. A
// trailing comma adds nothing, and empty text gives no tags, which makes a pop-up use plain
// indexes.
std::vector<std::int32_t> ParseTags(const std::string& text) {
    std::vector<std::int32_t> tags;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find(',', start), text.size());
        tags.push_back(std::atoi(text.substr(start, end - start).c_str()));
        start = end + 1;
    }
    return tags;
}

}  // namespace

struct ControlBindings::Binding {
    // Turns null when the widget is destroyed, so a later notification finds nothing to show.
    QPointer<QWidget> control;
    gui::KeyValueCoding* object = nullptr;
    std::string key;
    bool enabledOnly = false;
    std::shared_ptr<const gui::ValueTransformer> transformer;
    double scale = 1;
    std::int32_t tag = 0;
    std::vector<std::int32_t> tags;
    bool numeric = false;
    bool showing = false;
    gui::ObservationToken observation;

    Value Shown() const {
        Value value = object->ValueForKey(key);
        return transformer ? transformer->TransformedValue(value) : value;
    }

    void Show() {
        if (!control) {
            return;
        }
        const Value value = Shown();
        // The setters below emit signals that Connect listens to; without this flag, showing a
        // value would write it back, rounded to the control's steps.
        showing = true;
        if (enabledOnly) {
            control->setEnabled(Truthy(value));
        } else if (auto* radio = qobject_cast<QRadioButton*>(control)) {
            radio->setChecked(gui::IntegerValueOf(value) == tag);
        } else if (auto* check = qobject_cast<QCheckBox*>(control)) {
            check->setChecked(Truthy(value));
        } else if (auto* popup = qobject_cast<QComboBox*>(control)) {
            const std::int32_t wanted = gui::IntegerValueOf(value);
            int index = wanted;
            if (!tags.empty()) {
                const auto found = std::find(tags.begin(), tags.end(), wanted);
                // With tags 1, 2, 5 the value 5 selects item 2, while 3, which no item has, clears
                // the selection with -1.
                index = found == tags.end() ? -1 : static_cast<int>(found - tags.begin());
            }
            popup->setCurrentIndex(index);
        } else if (auto* doubleSpin = qobject_cast<QDoubleSpinBox*>(control)) {
            doubleSpin->setValue(NumberOf(value) * scale);
        } else if (auto* spin = qobject_cast<QSpinBox*>(control)) {
            // Rounded, not truncated: 0.29 at scale 100 comes to 28.999..., which must show as 29.
            spin->setValue(static_cast<int>(std::lround(NumberOf(value) * scale)));
        } else if (auto* slider = qobject_cast<QSlider*>(control)) {
            slider->setValue(static_cast<int>(std::lround(NumberOf(value) * scale)));
        } else if (auto* field = qobject_cast<QLineEdit*>(control)) {
            field->setText(QString::fromStdString(TextOf(value)));
        } else if (auto* label = qobject_cast<QLabel*>(control)) {
            label->setText(QString::fromStdString(TextOf(value)));
        }
        showing = false;
    }

    // At scale 1 the value stays an integer; at scale 100 a slider at 29 stores the real 0.29.
    Value Scaled(double shown) const {
        return scale == 1 ? Value::Int32(static_cast<std::int32_t>(shown))
                          : Value::Real(shown / scale);
    }

    void Edited(Value value) {
        if (showing) {
            return;
        }
        // A one-way transformer cannot be undone, so the edit is then stored as the control gives
        // it.
        if (transformer && transformer->AllowsReverseTransformation()) {
            value = transformer->ReverseTransformedValue(value);
        }
        if (gui::SetValidatedValue(*object, key, std::move(value))) {
            Show();  // refused: the control shows the value kept
        }
    }

    void Connect() {
        QWidget* widget = control;
        // The user does not edit whether a control is enabled, so this kind of binding only goes
        // from value to control.
        if (enabledOnly) {
            return;
        }
        if (auto* radio = qobject_cast<QRadioButton*>(widget)) {
            QObject::connect(radio, &QRadioButton::toggled, radio, [this](bool on) {
                // Choosing another radio button toggles two of them; only the one going on stores
                // its tag.
                if (on) {
                    Edited(Value::Int32(tag));
                }
            });
        } else if (auto* check = qobject_cast<QCheckBox*>(widget)) {
            QObject::connect(check, &QCheckBox::toggled, check,
                             [this](bool on) { Edited(Value::Boolean(on)); });
        } else if (auto* popup = qobject_cast<QComboBox*>(widget)) {
            QObject::connect(popup, &QComboBox::currentIndexChanged, popup, [this](int index) {
                // Index -1 means no selection and stores nothing. An item past the end of the tags
                // stores its own index.
                if (index >= 0) {
                    const auto i = static_cast<std::size_t>(index);
                    Edited(Value::Int32(i < tags.size() ? tags[i] : index));
                }
            });
        } else if (auto* doubleSpin = qobject_cast<QDoubleSpinBox*>(widget)) {
            // Stores a real even at scale 1, where Scaled would drop the fraction.
            QObject::connect(doubleSpin, &QDoubleSpinBox::valueChanged, doubleSpin,
                             [this](double shown) { Edited(Value::Real(shown / scale)); });
        } else if (auto* spin = qobject_cast<QSpinBox*>(widget)) {
            QObject::connect(spin, &QSpinBox::valueChanged, spin,
                             [this](int shown) { Edited(Scaled(shown)); });
        } else if (auto* slider = qobject_cast<QSlider*>(widget)) {
            QObject::connect(slider, &QSlider::valueChanged, slider,
                             [this](int shown) { Edited(Scaled(shown)); });
        } else if (auto* field = qobject_cast<QLineEdit*>(widget)) {
            // Fires on Return or loss of focus, so half-typed text is not validated.
            QObject::connect(field, &QLineEdit::editingFinished, field, [this, field] {
                const std::string text = field->text().toStdString();
                Edited(numeric ? Value::Int32(gui::IntegerValueOf(Value::String(text)))
                               : Value::String(text));
            });
        }
    }
};

void ControlBindings::BindTree(QWidget* root, const BindingObjects& objects) {
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
        for (const char* property : {"zephBinding", "zephEnabled"}) {
            const std::string path = StringProperty(widget, property);
            // The first dot splits the path: "prefs.a.b" is key "a.b" of object "prefs". A control
            // without the property gives empty text, which has no dot, and is skipped.
            const std::size_t dot = path.find('.');
            if (dot == std::string::npos) {
                continue;
            }
            gui::KeyValueCoding* object = objects(std::string_view(path).substr(0, dot));
            if (!object) {
                continue;
            }
            auto binding = std::make_shared<Binding>();
            binding->control = widget;
            binding->object = object;
            binding->key = path.substr(dot + 1);
            binding->enabledOnly = std::string_view(property) == "zephEnabled";
            if (!binding->enabledOnly) {
                const std::string transformer = StringProperty(widget, "zephTransformer");
                if (!transformer.empty()) {
                    binding->transformer = gui::ValueTransformerForName(transformer);
                }
                // An absent property would convert to 0, and edits are divided by the scale, so
                // the default of 1 must stay.
                if (widget->property("zephScale").isValid()) {
                    binding->scale = widget->property("zephScale").toDouble();
                }
                binding->tag = widget->property("zephTag").toInt();
                binding->tags = ParseTags(StringProperty(widget, "zephTags"));
                binding->numeric = widget->property("zephNumber").toBool();
            } else {
                const std::string transformer = StringProperty(widget, "zephEnabledTransformer");
                if (!transformer.empty()) {
                    binding->transformer = gui::ValueTransformerForName(transformer);
                }
            }
            // The observer and the signal handlers keep this plain pointer. The binding lives on
            // the heap, so its address holds while bindings_ grows, but it must not be freed while
            // they can still fire.
            Binding* raw = binding.get();
            binding->observation = object->Observe(
                binding->key, [raw](std::string_view, const Value&, const Value&) { raw->Show(); });
            binding->Show();
            binding->Connect();
            bindings_.push_back(std::move(binding));
        }
    }
}

void ControlBindings::Refresh() {
    for (const auto& binding : bindings_) {
        binding->Show();
    }
}

}  // namespace zl
