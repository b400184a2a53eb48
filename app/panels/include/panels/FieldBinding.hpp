// How a text field or a picker shows a published field of the hub and hands back what the user did. The
// field is written back only when it shows something else than the hub holds, so a refresh never moves a
// cursor, clears a selection or closes an open list; a picker's options and choice change without a signal,
// and only the user's pick reaches the hub.
#pragma once

#include "foundation/EnumNames.hpp"
#include "interface/WorkbenchPicker.hpp"
#include "interface/WorkbenchTextField.hpp"

#include <QString>
#include <QVariant>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

struct FieldBinding {
    FieldBinding() = delete;

    /// Shows `value` in the field unless it shows it already; no signal either way.
    static void showText(WorkbenchTextField& field, std::string_view value);
    /// Chooses the option of `value` unless it is chosen already; no signal either way.
    static void showChoice(WorkbenchPicker& picker, const QVariant& value);

    /// A picker option's value for a field's value: the text of a text, the case name of an enumeration.
    static QVariant pickerValue(const std::string& value) { return QString::fromStdString(value); }
    template <NamedEnum E>
    static QVariant pickerValue(E value) {
        const std::string_view name = enumName(value);
        return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    }

    /// The field's value for a picker option's value; nothing for a value no case has.
    template <typename T>
    static std::optional<T> fieldValue(const QVariant& value);

    /// One option per case of the enumeration, titled by its case name (translated where the interface's
    /// table has it), in declaration order.
    template <NamedEnum E>
    static std::vector<WorkbenchPicker::Option> caseOptions() {
        std::vector<WorkbenchPicker::Option> options;
        for (const E value : allCases<E>()) {
            options.push_back({std::string(enumName(value)), pickerValue(value), TextMode::translated});
        }
        return options;
    }
};

template <>
inline std::optional<std::string> FieldBinding::fieldValue<std::string>(const QVariant& value) {
    if (!value.isValid()) return std::nullopt;
    return value.toString().toStdString();
}

template <typename T>
std::optional<T> FieldBinding::fieldValue(const QVariant& value) {
    static_assert(NamedEnum<T>, "a picker binds a text or an enumeration with case names");
    if (!value.isValid()) return std::nullopt;
    return enumFromName<T>(value.toString().toStdString());
}

}  // namespace tolvarine
