/*
 * Gives each published field its name and lists the members of a field set, both resting on an
 * enumerator's value being its position in the field list.
 */
#include "state/WorkbenchField.hpp"

namespace tolvarine {
namespace {

// Each list entry yields its name as a string, in list order.
#define TOLVARINE_WORKBENCH_FIELD_NAME(FieldType, name, initial) #name,
constexpr std::array<std::string_view, workbenchFieldCount> fieldNames{
    TOLVARINE_WORKBENCH_PUBLISHED_FIELDS(TOLVARINE_WORKBENCH_FIELD_NAME)};
#undef TOLVARINE_WORKBENCH_FIELD_NAME

}  // namespace

std::string_view workbenchFieldName(WorkbenchField field) {
    const auto index = static_cast<std::size_t>(field);
    // A value past the list gives an empty name.
    return index < fieldNames.size() ? fieldNames[index] : std::string_view{};
}

std::vector<WorkbenchField> WorkbenchFieldSet::fields() const {
    std::vector<WorkbenchField> fields;
    fields.reserve(size());
    // Members come out in ascending enumerator order, not insertion order.
    for (std::size_t index = 0; index < workbenchFieldCount; ++index) {
        if (m_bits.test(index)) fields.push_back(static_cast<WorkbenchField>(index));
    }
    return fields;
}

}  // namespace tolvarine
