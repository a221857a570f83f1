#include "platform/gui/control_bindings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QObject>
#include <QPointer>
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
    void Keep(std::shared_ptr<KeyValueCoding> model, ObservationToken token) {
        models_.push_back(std::move(model));
        tokens_.push_back(std::move(token));
    }

  private:
    std::vector<std::shared_ptr<KeyValueCoding>> models_;
    std::vector<ObservationToken> tokens_;
};

BindingHolder* HolderOf(QWidget* control) {
    // Without a meta-object of its own the holder is told apart by its dynamic type.
    for (QObject* child : control->children()) {
        if (auto* holder = dynamic_cast<BindingHolder*>(child)) {
            return holder;
        }
    }
    return new BindingHolder(control);
}

Value Transformed(const std::string& transformerName, const Value& value) {
    if (transformerName.empty()) {
        return value;
    }
    const auto transformer = ValueTransformerForName(transformerName);
    return transformer ? transformer->TransformedValue(value) : value;
}

Value ReverseTransformed(const std::string& transformerName, const Value& value) {
    if (transformerName.empty()) {
        return value;
    }
    const auto transformer = ValueTransformerForName(transformerName);
    return transformer && transformer->AllowsReverseTransformation()
               ? transformer->ReverseTransformedValue(value)
               : value;
}

bool IsTrue(const Value& value) {
    return IntegerValueOf(value) != 0;
}

void ShowValue(QWidget* control, const Value& value) {
    if (auto* check = qobject_cast<QCheckBox*>(control)) {
        const QSignalBlocker quiet(check);
        check->setChecked(IsTrue(value));
        return;
    }
    const std::string* text = value.AsString();
    const std::string shown = text ? *text : std::string();
    // Setting the text it already shows would move the caret of a field being typed in.
    if (GetControlText(control) != shown) {
        const QSignalBlocker quiet(control);
        SetControlText(control, shown);
    }
}

// Reads what the user set and sends it to the model.
void ConnectEdits(QWidget* control, const std::shared_ptr<KeyValueCoding>& model,
                  const std::string& key, const std::string& transformerName) {
    auto store = [control = QPointer<QWidget>(control), weak = std::weak_ptr(model), key,
                  transformerName](Value shown) {
        const auto target = weak.lock();
        if (!target || !control) {
            return;
        }
        if (SetValidatedValue(*target, key, ReverseTransformed(transformerName, shown))) {
            ShowValue(control, Transformed(transformerName, target->ValueForKey(key)));
        }
    };
    if (auto* check = qobject_cast<QCheckBox*>(control)) {
        QObject::connect(check, &QCheckBox::toggled, check,
                         [store](bool on) { store(Value::Boolean(on)); });
    } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        QObject::connect(edit, &QLineEdit::textEdited, edit, [store](const QString& text) {
            store(Value::String(text.toStdString()));
        });
    } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
        QObject::connect(
            combo, &QComboBox::currentTextChanged, combo,
            [store](const QString& text) { store(Value::String(text.toStdString())); });
    }
}

}  // namespace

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
    HolderOf(control)->Keep(std::move(model), std::move(token));
}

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
    auto fill = [combo = QPointer<QComboBox>(combo)](const Value& value) {
        if (!combo) {
            return;
        }
        // Replacing the list keeps what the field shows, as a combo box's list never sets it.
        const QSignalBlocker quiet(combo);
        const QString shown = combo->currentText();
        combo->clear();
        if (const Array* items = value.AsArray()) {
            for (const Value& item : *items) {
                if (const std::string* text = item.AsString()) {
                    combo->addItem(QString::fromStdString(*text));
                }
            }
        }
        combo->setCurrentIndex(-1);
        combo->setEditText(shown);
    };
    fill(model->ValueForKey(key));
    ObservationToken token = model->Observe(
        key, [fill](std::string_view, const Value&, const Value& newValue) { fill(newValue); });
    HolderOf(combo)->Keep(std::move(model), std::move(token));
}

}  // namespace zl::gui
