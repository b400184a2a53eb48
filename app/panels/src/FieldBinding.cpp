/*
 * Hands a value to a text field or picker only when it differs from the one shown, so an unchanged
 * value never reaches the setter.
 */
#include "panels/FieldBinding.hpp"

namespace tolvarine {

void FieldBinding::showText(WorkbenchTextField& field, std::string_view value) {
    const QString text = QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
    if (field.text() != text) field.setText(text);
}

void FieldBinding::showChoice(WorkbenchPicker& picker, const QVariant& value) {
    if (picker.currentValue() != value) picker.setCurrentValue(value);
}

}  // namespace tolvarine
