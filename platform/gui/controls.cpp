/*
 * Reads and sets the text, value, range and items of Qt widgets through one set of calls that tell
 * the widget's kind by qobject_cast. Controls are found by a number kept in a dynamic property.
 * Pop-up items and radio buttons count from 1, with 0 for no choice, and are turned into Qt's
 * indexes from 0 here. For a kind of widget a call doesn't handle, a getter returns an empty or
 * zero result and a setter does nothing, so the caller isn't told of a mismatch.
 */
#include "platform/gui/controls.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTextEdit>
#include <QToolButton>
#include <QVariant>

namespace zl::gui {
namespace {

// The length is passed along because a string_view need not end in a null character.
QString ToQ(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A checkable tool button with an arrow. SetControlValue only swaps one arrow for another, so the
// test still holds afterwards.
bool IsDisclosure(const QWidget* control) {
    const auto* button = qobject_cast<const QToolButton*>(control);
    return button && button->isCheckable() && button->arrowType() != Qt::NoArrow;
}

// A radio group is a control whose radio buttons are its own: those with no other control
// between them and the group, in the nib's order.
std::vector<QRadioButton*> RadioButtonsOf(const QWidget* group) {
    std::vector<QRadioButton*> buttons;
    // Null and buttons give an empty list, which the value functions treat as no group.
    if (!group || qobject_cast<const QAbstractButton*>(group)) {
        return buttons;
    }
    for (QRadioButton* radio : group->findChildren<QRadioButton*>()) {
        const QWidget* owner = radio->parentWidget();
        // findChildren goes all the way down, so each button's parents are climbed up to the group
        // or the first one with a control number. A button inside a numbered box belongs to that
        // box; widgets without a number are passed through.
        while (owner != group && !owner->property(kControlIDProperty).isValid()) {
            owner = owner->parentWidget();
        }
        if (owner == group) {
            buttons.push_back(radio);
        }
    }
    return buttons;
}

}  // namespace

// The pair must be replaced first: if single carriage returns went first, "a\r\nb" would get two
// line breaks.
QString WithLineBreaks(std::string_view text) {
    QString q = ToQ(text);
    q.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    q.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return q;
}

// Gives 0 both for no number and for the number 0; FindControl tests the property itself to tell
// them apart.
std::int32_t ControlNumber(const QWidget* control) {
    QVariant v = control ? control->property(kControlIDProperty) : QVariant();
    return v.isValid() ? v.toInt() : 0;
}

// The control must not be null. The property set here is what FindControl and RadioButtonsOf go
// by.
void SetControlNumber(QWidget* control, std::int32_t number) {
    control->setProperty(kControlIDProperty, number);
}

// Tries the root, then its descendants, and returns the first match if a number occurs twice.
// Widgets hold just the number, so the signature is checked once, up front.
QWidget* FindControl(QWidget* root, ControlID id) {
    if (!root || id.signature != kControlSignature) {
        return nullptr;
    }
    // Without the validity test an ID of 0 would match a widget that has no number.
    if (ControlNumber(root) == id.id && root->property(kControlIDProperty).isValid()) {
        return root;
    }
    const auto children = root->findChildren<QWidget*>();
    for (QWidget* child : children) {
        // A sheet is a child of its window's widget, but its controls are not the window's.
        if (child->window() != root->window()) {
            continue;
        }
        if (child->property(kControlIDProperty).isValid() && ControlNumber(child) == id.id) {
            return child;
        }
    }
    return nullptr;
}

// On failure out is set to null, not left as it was.
OSStatus GetControlByID(QWidget* root, ControlID id, QWidget*& out) {
    out = FindControl(root, id);
    return out ? noErr : errUnknownControl;
}

// Line breaks aren't turned back: text given to SetControlText with carriage returns comes back
// from labels and multi-line fields with line feeds.
std::string GetControlText(const QWidget* control) {
    QString text;
    if (const auto* label = qobject_cast<const QLabel*>(control)) {
        text = label->text();
    } else if (const auto* edit = qobject_cast<const QLineEdit*>(control)) {
        text = edit->text();
    } else if (const auto* plain = qobject_cast<const QPlainTextEdit*>(control)) {
        text = plain->toPlainText();
    } else if (const auto* rich = qobject_cast<const QTextEdit*>(control)) {
        text = rich->toPlainText();
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(control)) {
        text = button->text();
    } else if (const auto* group = qobject_cast<const QGroupBox*>(control)) {
        text = group->title();
    } else if (const auto* combo = qobject_cast<const QComboBox*>(control)) {
        text = combo->currentText();
    }
    return text.toStdString();
}

void SetControlText(QWidget* control, std::string_view text) {
    if (auto* label = qobject_cast<QLabel*>(control)) {
        // Qt's automatic format would take text that looks like HTML for markup instead of showing
        // it literally.
        label->setTextFormat(Qt::PlainText);
        label->setText(WithLineBreaks(text));
    } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        edit->setText(ToQ(text));
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(control)) {
        plain->setPlainText(WithLineBreaks(text));
    } else if (auto* rich = qobject_cast<QTextEdit*>(control)) {
        rich->setPlainText(WithLineBreaks(text));
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        button->setText(ToQ(text));
    } else if (auto* group = qobject_cast<QGroupBox*>(control)) {
        group->setTitle(ToQ(text));
    } else if (auto* combo = qobject_cast<QComboBox*>(control); combo && combo->isEditable()) {
        // Only an editable combo box has free text; another shows its current item, which
        // SetControlValue chooses.
        combo->setEditText(ToQ(text));
    }
}

// The check box comes before the general button test, since it is a QAbstractButton too and would
// lose its mixed state, 2, there.
std::int32_t GetControlValue(const QWidget* control) {
    if (const auto* check = qobject_cast<const QCheckBox*>(control)) {
        return check->checkState() == Qt::Checked            ? 1
               : check->checkState() == Qt::PartiallyChecked ? 2
                                                             : 0;
    }
    if (const auto* combo = qobject_cast<const QComboBox*>(control)) {
        // No selection is index -1 and so gives 0.
        return combo->currentIndex() + 1;
    }
    if (const auto* bar = qobject_cast<const QProgressBar*>(control)) {
        return bar->value();
    }
    if (const auto* slider = qobject_cast<const QAbstractSlider*>(control)) {
        return slider->value();
    }
    if (const auto* spin = qobject_cast<const QSpinBox*>(control)) {
        return spin->value();
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(control)) {
        return button->isChecked() ? 1 : 0;
    }
    // What is left may be a radio group: its value is the position of the checked button, so the
    // second of three gives 2.
    const auto radios = RadioButtonsOf(control);
    for (std::size_t i = 0; i < radios.size(); ++i) {
        if (radios[i]->isChecked()) {
            return static_cast<std::int32_t>(i + 1);
        }
    }
    return 0;
}

// Signals aren't blocked, so slots connected to the widget run as they do for a user's change.
void SetControlValue(QWidget* control, std::int32_t value) {
    if (auto* check = qobject_cast<QCheckBox*>(control)) {
        // The box stays tristate afterwards, so the user can then reach the mixed state by
        // clicking.
        if (value == 2) {
            check->setTristate(true);
        }
        check->setCheckState(value == 0   ? Qt::Unchecked
                             : value == 2 ? Qt::PartiallyChecked
                                          : Qt::Checked);
    } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
        // With three items, 3 selects index 2, while 0 and 4 clear the selection.
        combo->setCurrentIndex(value >= 1 && value <= combo->count() ? value - 1 : -1);
    } else if (auto* bar = qobject_cast<QProgressBar*>(control)) {
        bar->setValue(value);
    } else if (auto* slider = qobject_cast<QAbstractSlider*>(control)) {
        slider->setValue(value);
    } else if (auto* spin = qobject_cast<QSpinBox*>(control)) {
        spin->setValue(value);
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        button->setChecked(value != 0);
        // Qt doesn't turn the arrow with the checked state, so it is set here: down for open,
        // right for closed. IsDisclosure has already established that the cast to QToolButton
        // holds.
        if (IsDisclosure(control)) {
            static_cast<QToolButton*>(button)->setArrowType(value ? Qt::DownArrow : Qt::RightArrow);
        }
    } else if (const auto radios = RadioButtonsOf(control);
               value >= 1 && static_cast<std::size_t>(value) <= radios.size()) {
        // 0 or a number past the last button leaves the group as it is, so a choice can't be
        // cleared this way.
        radios[static_cast<std::size_t>(value) - 1]->setChecked(true);
    }
}

// Qt moves the value of a slider or spin box into the new range, so limits belong before the
// value.
void SetControlMinimum(QWidget* control, std::int32_t value) {
    if (auto* bar = qobject_cast<QProgressBar*>(control)) {
        bar->setMinimum(value);
    } else if (auto* slider = qobject_cast<QAbstractSlider*>(control)) {
        slider->setMinimum(value);
    } else if (auto* spin = qobject_cast<QSpinBox*>(control)) {
        spin->setMinimum(value);
    }
}

// On a progress bar whose minimum is 0, a maximum of 0 turns on the busy look that
// SetProgressIndeterminate uses.
void SetControlMaximum(QWidget* control, std::int32_t value) {
    if (auto* bar = qobject_cast<QProgressBar*>(control)) {
        bar->setMaximum(value);
    } else if (auto* slider = qobject_cast<QAbstractSlider*>(control)) {
        slider->setMaximum(value);
    } else if (auto* spin = qobject_cast<QSpinBox*>(control)) {
        spin->setMaximum(value);
    }
}

void SetProgressIndeterminate(QWidget* control, bool indeterminate) {
    if (auto* bar = qobject_cast<QProgressBar*>(control)) {
        // A range of 0..0 is Qt's busy indicator.
        if (indeterminate) {
            bar->setRange(0, 0);
        } else if (bar->maximum() == 0) {
            // Reached only when the maximum is 0, so a bar with a normal range keeps it. The range
            // from before the busy state isn't remembered and becomes 0 to 100.
            bar->setRange(0, 100);
        }
    }
}

// Null is ignored, so the result of FindControl can be passed straight in.
void SetControlEnabled(QWidget* control, bool enabled) {
    if (control) {
        control->setEnabled(enabled);
    }
}

void SetControlVisible(QWidget* control, bool visible) {
    if (control) {
        control->setVisible(visible);
    }
}

// Alt and Control both count as Option; either is enough.
bool HasOptionModifier(Qt::KeyboardModifiers modifiers) {
    return modifiers & (Qt::AltModifier | Qt::ControlModifier);
}

// Asks for the keys' state at this moment, not as of the last event received, so it also works
// outside an event handler.
bool IsOptionKeyDown() {
    return HasOptionModifier(QGuiApplication::queryKeyboardModifiers());
}

// Replaces the whole list and selects the first item. These items have no key, so GetPopupItemKey
// returns nothing for them.
void SetPopupItems(QWidget* control, const std::vector<std::string>& titles) {
    if (auto* combo = qobject_cast<QComboBox*>(control)) {
        combo->clear();
        for (const auto& title : titles) {
            combo->addItem(ToQ(title));
        }
        combo->setCurrentIndex(titles.empty() ? -1 : 0);
    }
}

// The key is kept as the item's user data, where GetPopupItemKey finds it.
void AppendPopupItem(QWidget* control, std::string_view title, std::uint32_t key) {
    if (auto* combo = qobject_cast<QComboBox*>(control)) {
        combo->addItem(ToQ(title), QVariant::fromValue(key));
    }
}

// Items count from 1, as in GetControlValue, so a pop-up's value can be passed on directly; 0, no
// selection, gives nothing.
std::optional<std::uint32_t> GetPopupItemKey(const QWidget* control, std::int32_t item) {
    const auto* combo = qobject_cast<const QComboBox*>(control);
    if (!combo || item < 1 || item > combo->count()) {
        return std::nullopt;
    }
    const QVariant key = combo->itemData(item - 1);
    // Tells an item without a key from one whose key is 0, as both would convert to 0.
    if (!key.isValid()) {
        return std::nullopt;
    }
    return key.value<std::uint32_t>();
}

}  // namespace zl::gui
