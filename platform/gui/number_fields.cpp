/*
 * Watches spin boxes with an event filter and shows a sheet when a number falls outside the range.
 * A digit that would exceed the maximum is swallowed as it is typed, while a number below the
 * minimum is reported when the field loses focus. Each watched field owns its filter object, and a
 * property on the field keeps a second one from being added.
 */
#include "platform/gui/number_fields.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QSpinBox>
#include <QTimer>
#include <optional>

#include "platform/gui/localized_strings.h"
#include "platform/gui/modal_dialog.h"

namespace zl::gui {
namespace {

// Dynamic property that marks a field as watched. Two filters on one field would both answer a
// loss of focus, giving two sheets.
constexpr char kExplainedProperty[] = "zephExplainsRefusals";

// The number the field would hold with `typed` put where the cursor or selection is.
std::optional<long long> NumberAfterTyping(const QSpinBox& field, const QString& typed) {
    const QLineEdit* edit = field.findChild<QLineEdit*>();
    if (!edit) {
        return std::nullopt;
    }
    // Works on the full text, prefix and suffix included, because the cursor and selection
    // positions count in it. With suffix " s", text "12 s", the cursor after the 2 and a typed 5,
    // it becomes "125 s" and then 125.
    QString text = edit->text();
    const int start = edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition();
    const int length = edit->hasSelectedText() ? static_cast<int>(edit->selectedText().size()) : 0;
    text.replace(start, length, typed);
    text.remove(field.prefix()).remove(field.suffix());
    bool ok = false;
    // long long leaves room for a digit beyond int: 2147483647 followed by 5 is still a number
    // that can be compared. Empty text gives nullopt.
    const long long number = text.trimmed().toLongLong(&ok);
    return ok ? std::optional<long long>(number) : std::nullopt;
}

std::optional<long long> NumberShown(const QSpinBox& field) {
    return NumberAfterTyping(field, QString());
}

class RefusalExplainer : public QObject {
  public:
    explicit RefusalExplainer(QSpinBox* field) : QObject(field), field_(field) {
        field->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != field_ || !field_->isEnabled()) {
            return false;
        }
        // The spin box holds the focus for its line edit, so keys pass through here first. With a
        // range of 10 to 100 and "15" shown, a 0 at the end would make 150 and is refused. A 1 in
        // an empty field is let through although it is below 10, since another digit may follow.
        // Keys that are not a single digit are not checked.
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            const bool digit = key->text().size() == 1 && key->text().front().isDigit();
            const auto typed = digit ? NumberAfterTyping(*field_, key->text()) : std::nullopt;
            if (typed && *typed > field_->maximum()) {
                Explain();
                return true;
            }
        } else if (event->type() == QEvent::FocusOut) {
            // The filter runs before the field's own handler, so the typed number is still there
            // to be read.
            ExplainWhenBelow();
        }
        return false;
    }

  private:
    void ExplainWhenBelow() {
        if (const auto shown = NumberShown(*field_); shown && *shown < field_->minimum()) {
            Explain();
            // The field takes back its last number; the user goes on correcting it there.
            QTimer::singleShot(0, field_.data(), [this] {
                // The field is the timer's context, so this does not run once the field is gone.
                // This object is the field's child and lives as long. Waiting for the event loop
                // lets the loss of focus finish first.
                field_->setFocus(Qt::OtherFocusReason);
                field_->selectAll();
            });
        }
    }
    void Explain() {
        // The range is read at each refusal, so a later change of limits shows in the message.
        const std::string message =
            FormatString(LocalizedString("Enter a number from %d to %d."),
                         {std::int64_t{field_->minimum()}, std::int64_t{field_->maximum()}});
        ShowInformationalAlertSheet(field_->window(), message, {"OK"}, {});
    }

    QPointer<QSpinBox> field_;
};

}  // namespace

void ExplainRefusedNumbers(QSpinBox* field) {
    // A null field is ignored, and so is one that is already watched.
    if (field && !field->property(kExplainedProperty).toBool()) {
        field->setProperty(kExplainedProperty, true);
        new RefusalExplainer(field);  // owned by the field
    }
}

void ExplainRefusedNumbersIn(QWidget* root) {
    // Covers the fields that exist now below `root`; one added later needs a call of its own.
    for (QSpinBox* field : root->findChildren<QSpinBox*>()) {
        ExplainRefusedNumbers(field);
    }
}

}  // namespace zl::gui
