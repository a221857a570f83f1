#pragma once

// Number fields that say why they refuse what is typed, rather than dropping a digit or putting
// back the old value without a word.

class QSpinBox;
class QWidget;

namespace zl::gui {

// A digit that would take the number above the field's range, or a number left below it, is
// refused with a sheet on the field's window that gives the range.
void ExplainRefusedNumbers(QSpinBox* field);
// The same for every number field inside `root`.
void ExplainRefusedNumbersIn(QWidget* root);

}  // namespace zl::gui
