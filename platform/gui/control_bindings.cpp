/*
 * Keeps Qt widgets and key-value coding models in step, in both directions. The free Bind
 * functions show the model's value, observe its key and hand model and observation token to a
 * holder that is a child of the widget. BindTree reads dynamic properties instead and makes one
 * Binding per property, owned by the ControlBindings object. Edits go through the reverse
 * transformer into SetValidatedValue, and a nonzero status puts the model's value back in the
 * control. Blocked signals, or the showing flag, keep a displayed value from being taken for an
 * edit.
 */
#include "platform/gui/control_bindings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QVariant>
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "platform/gui/controls.h"
#include "platform/gui/value_transformers.h"

namespace zl::gui {

namespace {

// Holds a control's observations and its models; a child of the control, so it goes with it.
class BindingHolder : public QObject {
  public:
    explicit BindingHolder(QWidget* control) : QObject(control) {}
    // Both lists only grow: binding the same control again adds a pair and leaves the earlier
    // observations in place.
    void Keep(std::shared_ptr<KeyValueCoding> model, ObservationToken token) {
        models_.push_back(std::move(model));
        tokens_.push_back(std::move(token));
    }

  private:
    // Declared before the tokens, so the tokens are destroyed first, while the models they observe
    // are still held.
    std::vector<std::shared_ptr<KeyValueCoding>> models_;
    std::vector<ObservationToken> tokens_;
};

// Finds the holder or makes it on first use, so several bindings of one control share it.
BindingHolder* HolderOf(QWidget* control) {
    // Without a meta-object of its own the holder is told apart by its dynamic type.
    for (QObject* child : control->children()) {
        if (auto* holder = dynamic_cast<BindingHolder*>(child)) {
            return holder;
        }
    }
    return new BindingHolder(control);
}

// An empty name, or one that no transformer is registered under, gives the value back unchanged.
Value Transformed(const std::string& transformerName, const Value& value) {
    if (transformerName.empty()) {
        return value;
    }
    const auto transformer = ValueTransformerForName(transformerName);
    return transformer ? transformer->TransformedValue(value) : value;
}

// The way back for edits. A transformer that can't be reversed also passes the value on as it is.
Value ReverseTransformed(const std::string& transformerName, const Value& value) {
    if (transformerName.empty()) {
        return value;
    }
    const auto transformer = ValueTransformerForName(transformerName);
    return transformer && transformer->AllowsReverseTransformation()
               ? transformer->ReverseTransformedValue(value)
               : value;
}

// Truth goes by the integer value, so 2 or -1 counts as true just as 1 does.
bool IsTrue(const Value& value) {
    return IntegerValueOf(value) != 0;
}

// Serves the first display, each change of the model and a refused edit. Outside a check box, a
// value that isn't a string shows as empty text, so a number needs a transformer that yields a
// string.
void ShowValue(QWidget* control, const Value& value) {
    if (auto* check = qobject_cast<QCheckBox*>(control)) {
        // Without the blocker setChecked would emit toggled, and the handler from ConnectEdits
        // would store the value that just came from the model.
        const QSignalBlocker quiet(check);
        check->setChecked(IsTrue(value));
        return;
    }
    const std::string* text = value.AsString();
    const std::string shown = text ? *text : std::string();
    // Setting the text it already shows would move the caret of a field being typed in.
    if (GetControlText(control) != shown) {
        // A combo box emits currentTextChanged for text set by code too, and that would run the
        // store handler.
        const QSignalBlocker quiet(control);
        SetControlText(control, shown);
    }
}

// Reads what the user set and sends it to the model.
void ConnectEdits(QWidget* control, const std::shared_ptr<KeyValueCoding>& model,
                  const std::string& key, const std::string& transformerName) {
    // The closure holds the model weakly and the control through a QPointer, so it does nothing
    // once either has gone. The strong reference to the model is the holder's.
    auto store = [control = QPointer<QWidget>(control), weak = std::weak_ptr(model), key,
                  transformerName](Value shown) {
        const auto target = weak.lock();
        if (!target || !control) {
            return;
        }
        // Nonzero means refused. After an accepted edit nothing is shown here; that is left to the
        // observer BindValue installs.
        if (SetValidatedValue(*target, key, ReverseTransformed(transformerName, shown))) {
            ShowValue(control, Transformed(transformerName, target->ValueForKey(key)));
        }
    };
    if (auto* check = qobject_cast<QCheckBox*>(control)) {
        QObject::connect(check, &QCheckBox::toggled, check,
                         [store](bool on) { store(Value::Boolean(on)); });
    } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        // textEdited comes with each change the user makes, so the model is set while typing, not
        // when the field is left.
        QObject::connect(edit, &QLineEdit::textEdited, edit, [store](const QString& text) {
            store(Value::String(text.toStdString()));
        });
    } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
        QObject::connect(
            combo, &QComboBox::currentTextChanged, combo,
            [store](const QString& text) { store(Value::String(text.toStdString())); });
    }
}

std::string StringProperty(const QWidget* widget, const char* name) {
    return widget->property(name).toString().toStdString();
}

double NumberOf(const Value& value) {
    if (const auto real = value.AsReal()) {
        return *real;
    }
    return gui::IntegerValueOf(value);
}

// Reals print with QString::number's six significant digits, so 0.12345678 shows as 0.123457. A
// value that is no string, integer or real shows as empty text.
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

// Splits at commas and reads each piece with atoi: "10,,x" gives 10, 0, 0. An empty piece still
// takes a place, which keeps the tags in line with the item indexes; a trailing comma adds
// nothing.
std::vector<std::int32_t> ParseTags(const std::string& text) {
    std::vector<std::int32_t> tags;
    std::size_t start = 0;
    while (start < text.size()) {
        // After the last comma find returns npos; min turns that into the end of the text, so
        // start then passes the size and the loop ends.
        const std::size_t end = std::min(text.find(',', start), text.size());
        tags.push_back(std::atoi(text.substr(start, end - start).c_str()));
        start = end + 1;
    }
    return tags;
}

}  // namespace

// The transformer runs forward for display and in reverse for edits. A null control or model is
// ignored without a report.
void BindValue(QWidget* control, std::shared_ptr<KeyValueCoding> model, std::string key,
               std::string transformerName) {
    if (!control || !model) {
        return;
    }
    ShowValue(control, Transformed(transformerName, model->ValueForKey(key)));
    ConnectEdits(control, model, key, transformerName);
    ObservationToken token =
        model->Observe(key, [control = QPointer<QWidget>(control), transformerName](
                                std::string_view, const Value&, const Value& newValue) {
            if (control) {
                ShowValue(control, Transformed(transformerName, newValue));
            }
        });
    // The model is moved only now, because the calls above still use it.
    HolderOf(control)->Keep(std::move(model), std::move(token));
}

// One-way: nothing is read back from the control. The holder is shared with BindValue, so one
// control can carry both bindings.
void BindEnabled(QWidget* control, std::shared_ptr<KeyValueCoding> model, std::string key,
                 std::string transformerName) {
    if (!control || !model) {
        return;
    }
    control->setEnabled(IsTrue(Transformed(transformerName, model->ValueForKey(key))));
    ObservationToken token =
        model->Observe(key, [control = QPointer<QWidget>(control), transformerName](
                                std::string_view, const Value&, const Value& newValue) {
            if (control) {
                control->setEnabled(IsTrue(Transformed(transformerName, newValue)));
            }
        });
    HolderOf(control)->Keep(std::move(model), std::move(token));
}

void BindContentValues(QWidget* comboBox, std::shared_ptr<KeyValueCoding> model, std::string key) {
    auto* combo = qobject_cast<QComboBox*>(comboBox);
    if (!combo || !model) {
        return;
    }
    // Used for the first fill and by the observer. Items that aren't strings are skipped, and a
    // value that isn't an array leaves the list empty.
    auto fill = [combo = QPointer<QComboBox>(combo)](const Value& value) {
        if (!combo) {
            return;
        }
        // Replacing the list keeps what the field shows, as a combo box's list never sets it.
        const QSignalBlocker quiet(combo);
        // Clearing and refilling change the edit text, so it is saved first. The blocked signals
        // keep those interim texts from reaching a value binding on the same combo box.
        const QString shown = combo->currentText();
        combo->clear();
        if (const Array* items = value.AsArray()) {
            for (const Value& item : *items) {
                if (const std::string* text = item.AsString()) {
                    combo->addItem(QString::fromStdString(*text));
                }
            }
        }
        // The index comes before the text: setting it to -1 clears the edit text, which the next
        // call restores.
        combo->setCurrentIndex(-1);
        combo->setEditText(shown);
    };
    fill(model->ValueForKey(key));
    ObservationToken token = model->Observe(
        key, [fill](std::string_view, const Value&, const Value& newValue) { fill(newValue); });
    HolderOf(combo)->Keep(std::move(model), std::move(token));
}

// The link between one widget and one model key. The observer and the signal connections capture
// its address, so it must stay in place and alive for as long as either can call it.
struct ControlBindings::Binding {
    QPointer<QWidget> control;
    // Not owned: the objects the lookup returns must outlive the bindings.
    KeyValueCoding* object = nullptr;
    std::string key;
    bool enabledOnly = false;
    std::string transformer;
    // The control shows value * scale, and edits divide by it, so it must not be zero.
    double scale = 1;
    std::int32_t tag = 0;
    // Values by item index; empty means the index itself is the value.
    std::vector<std::int32_t> tags;
    bool numeric = false;
    // True while Show writes to the control. Edited returns at once then, so the signals this sets
    // off store nothing.
    bool showing = false;
    // Declared last and so destroyed first, while the fields its callback uses still exist.
    ObservationToken observation;

    Value Shown() const { return Transformed(transformer, object->ValueForKey(key)); }

    // Reads the key afresh rather than taking the value from the notification, so the first
    // display, a change, Refresh and a refused edit share one path.
    void Show() {
        if (!control) {
            return;
        }
        const Value value = Shown();
        showing = true;
        if (enabledOnly) {
            control->setEnabled(IsTrue(value));
        } else if (auto* radio = qobject_cast<QRadioButton*>(control)) {
            radio->setChecked(IntegerValueOf(value) == tag);
        } else if (auto* check = qobject_cast<QCheckBox*>(control)) {
            check->setChecked(IsTrue(value));
        } else if (auto* popup = qobject_cast<QComboBox*>(control)) {
            const std::int32_t wanted = IntegerValueOf(value);
            int index = wanted;
            // With the tags "10,20,30" the value 20 selects index 1, and 25 gives -1, no
            // selection.
            if (!tags.empty()) {
                const auto found = std::find(tags.begin(), tags.end(), wanted);
                index = found == tags.end() ? -1 : static_cast<int>(found - tags.begin());
            }
            popup->setCurrentIndex(index);
        } else if (auto* doubleSpin = qobject_cast<QDoubleSpinBox*>(control)) {
            doubleSpin->setValue(NumberOf(value) * scale);
        } else if (auto* spin = qobject_cast<QSpinBox*>(control)) {
            // Rounds rather than cuts: 0.29 * 100 comes out just below 29 in floating point, and a
            // plain cast would show 28.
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

    // Undoes the scaling of Show for integer controls. At scale 100 a shown 25 is stored as the
    // real 0.25; at scale 1 it stays the integer 25.
    Value Scaled(double shown) const {
        return scale == 1 ? Value::Int32(static_cast<std::int32_t>(shown))
                          : Value::Real(shown / scale);
    }

    // Where all connected signals end. The set may notify the observer, which calls Show from
    // inside this call; the flag then stops a second round.
    void Edited(Value value) {
        if (showing) {
            return;
        }
        if (SetValidatedValue(*object, key, ReverseTransformed(transformer, value))) {
            Show();  // refused: the control shows the value kept
        }
    }

    // Picks one signal by widget type. The widget is also the context object, so Qt drops the
    // connection when it is destroyed. Labels and enabled-only bindings send nothing back.
    void Connect() {
        QWidget* widget = control;
        if (enabledOnly) {
            return;
        }
        if (auto* radio = qobject_cast<QRadioButton*>(widget)) {
            QObject::connect(radio, &QRadioButton::toggled, radio, [this](bool on) {
                // Checking one button of a group unchecks another, whose own showing flag isn't
                // set. Ignoring the "off" signal keeps that from being stored as a second edit.
                if (on) {
                    Edited(Value::Int32(tag));
                }
            });
        } else if (auto* check = qobject_cast<QCheckBox*>(widget)) {
            QObject::connect(check, &QCheckBox::toggled, check,
                             [this](bool on) { Edited(Value::Boolean(on)); });
        } else if (auto* popup = qobject_cast<QComboBox*>(widget)) {
            QObject::connect(popup, &QComboBox::currentIndexChanged, popup, [this](int index) {
                // An index of -1 is no choice and isn't stored.
                if (index >= 0) {
                    const auto i = static_cast<std::size_t>(index);
                    // The reverse of the lookup in Show: with the tags "10,20" item 1 stores 20,
                    // without tags it stores 1.
                    Edited(Value::Int32(i < tags.size() ? tags[i] : index));
                }
            });
        } else if (auto* doubleSpin = qobject_cast<QDoubleSpinBox*>(widget)) {
            // Doesn't use Scaled, which would cut the fraction off at scale 1.
            QObject::connect(doubleSpin, &QDoubleSpinBox::valueChanged, doubleSpin,
                             [this](double shown) { Edited(Value::Real(shown / scale)); });
        } else if (auto* spin = qobject_cast<QSpinBox*>(widget)) {
            QObject::connect(spin, &QSpinBox::valueChanged, spin,
                             [this](int shown) { Edited(Scaled(shown)); });
        } else if (auto* slider = qobject_cast<QSlider*>(widget)) {
            QObject::connect(slider, &QSlider::valueChanged, slider,
                             [this](int shown) { Edited(Scaled(shown)); });
        } else if (auto* field = qobject_cast<QLineEdit*>(widget)) {
            // Unlike BindValue's text fields, this one stores when editing ends, on Return or loss
            // of focus, so half-typed text isn't validated.
            QObject::connect(field, &QLineEdit::editingFinished, field, [this, field] {
                const std::string text = field->text().toStdString();
                Edited(numeric ? Value::Int32(IntegerValueOf(Value::String(text)))
                               : Value::String(text));
            });
        }
    }
};

// One widget can give two bindings, one for each property. A path without a dot or with an unknown
// object is passed over silently, and a further call adds to the bindings already made.
void ControlBindings::BindTree(QWidget* root, const BindingObjects& objects) {
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    // findChildren leaves out the root itself.
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
        for (const char* property : {"zephBinding", "zephEnabled"}) {
            const std::string path = StringProperty(widget, property);
            // Only the first dot separates: "doc.page.width" is the object "doc" and the key
            // "page.width".
            const std::size_t dot = path.find('.');
            if (dot == std::string::npos) {
                continue;
            }
            KeyValueCoding* object = objects(std::string_view(path).substr(0, dot));
            if (!object) {
                continue;
            }
            auto binding = std::make_shared<Binding>();
            binding->control = widget;
            binding->object = object;
            binding->key = path.substr(dot + 1);
            binding->enabledOnly = std::string_view(property) == "zephEnabled";
            if (!binding->enabledOnly) {
                binding->transformer = StringProperty(widget, "zephTransformer");
                // A missing property would convert to 0, so the default of 1 is replaced only when
                // the property exists.
                if (widget->property("zephScale").isValid()) {
                    binding->scale = widget->property("zephScale").toDouble();
                }
                binding->tag = widget->property("zephTag").toInt();
                binding->tags = ParseTags(StringProperty(widget, "zephTags"));
                binding->numeric = widget->property("zephNumber").toBool();
            } else {
                binding->transformer = StringProperty(widget, "zephEnabledTransformer");
            }
            // A shared pointer in the callback could keep the binding alive through the
            // observation it owns itself.
            Binding* raw = binding.get();
            binding->observation = object->Observe(
                binding->key, [raw](std::string_view, const Value&, const Value&) { raw->Show(); });
            // Shown before the signals are connected, so the first display can't count as an edit.
            binding->Show();
            binding->Connect();
            bindings_.push_back(std::move(binding));
        }
    }
}

// Show skips a binding whose widget has gone, though Count still includes it.
void ControlBindings::Refresh() {
    for (const auto& binding : bindings_) {
        binding->Show();
    }
}

}  // namespace zl::gui
