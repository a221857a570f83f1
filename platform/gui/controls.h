#pragma once

// Controls of nib windows: each carries its number of the {'Zeph', number} pair as the dynamic
// property "zephID" and is reached by it. Values follow the toolbox: check boxes 0/1 (2 mixed),
// pop-up buttons 1-based, progress and sliders their value, disclosure triangles 0/1, radio
// groups (a control holding radio buttons) the 1-based number of the chosen button, 0 for none.

#include <Qt>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/four_char_code.h"
#include "platform/runtime/result_codes.h"

class QString;
class QWidget;

namespace zl::gui {

inline constexpr FourCharCode kControlSignature = FourCC("Zeph");
inline constexpr char kControlIDProperty[] = "zephID";

struct ControlID {
    FourCharCode signature = kControlSignature;
    std::int32_t id = 0;
};

// The control of `root` (or root itself) with that ID, or null. Only the signature 'Zeph' exists.
QWidget* FindControl(QWidget* root, ControlID id);
OSStatus GetControlByID(QWidget* root, ControlID id, QWidget*& out);
// The control's number, or 0 for a widget that has none.
std::int32_t ControlNumber(const QWidget* control);
void SetControlNumber(QWidget* control, std::int32_t number);

// Classic text breaks its lines with CR (or CR LF); Qt text breaks them with LF.
QString WithLineBreaks(std::string_view text);

// Text of static text, edit text, password fields, buttons, group boxes and editable pop-ups.
std::string GetControlText(const QWidget* control);
void SetControlText(QWidget* control, std::string_view text);

std::int32_t GetControlValue(const QWidget* control);
void SetControlValue(QWidget* control, std::int32_t value);
void SetControlMinimum(QWidget* control, std::int32_t value);
void SetControlMaximum(QWidget* control, std::int32_t value);
// A progress indicator without a known end shows a moving bar.
void SetProgressIndeterminate(QWidget* control, bool indeterminate);

void SetControlEnabled(QWidget* control, bool enabled);
void SetControlVisible(QWidget* control, bool visible);

// The Option key of the design. Window managers on Linux take Alt with a click for themselves
// (moving windows), so Ctrl counts as Option as well.
bool HasOptionModifier(Qt::KeyboardModifiers modifiers);
// Whether Option (Alt or Ctrl) is held at this moment.
bool IsOptionKeyDown();

// Pop-up buttons: replaces the items; the value becomes 1.
void SetPopupItems(QWidget* control, const std::vector<std::string>& titles);
// Appends an item that stands for a record, with the record's key as the item's property.
void AppendPopupItem(QWidget* control, std::string_view title, std::uint32_t key);
// The key of item `item` (1-based); none for an item without one, or no such item.
std::optional<std::uint32_t> GetPopupItemKey(const QWidget* control, std::int32_t item);

}  // namespace zl::gui
