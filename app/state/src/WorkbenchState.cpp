/*
 * Moves published fields from one workbench state to another and reports which ones really
 * changed. Both functions expand the published field list through a macro, so a field added to
 * that list is covered without an edit here. A field is touched only when it was asked for and its
 * two values differ.
 */
#include "state/WorkbenchState.hpp"

#include <utility>

namespace tolvarine {

WorkbenchFieldSet assignFields(WorkbenchState& current, const WorkbenchState& next, const WorkbenchFieldSet& fields) {
    WorkbenchFieldSet changed;
#define TOLVARINE_WORKBENCH_ASSIGN_FIELD(FieldType, name, initial)               \
    if (fields.contains(WorkbenchField::name) && !(current.name == next.name)) { \
        current.name = next.name;                                                \
        changed.insert(WorkbenchField::name);                                    \
    }
    TOLVARINE_WORKBENCH_PUBLISHED_FIELDS(TOLVARINE_WORKBENCH_ASSIGN_FIELD)
#undef TOLVARINE_WORKBENCH_ASSIGN_FIELD
    return changed;
}

// The old values end up in next, so calling this again with the returned set swaps them back.
WorkbenchFieldSet exchangeFields(WorkbenchState& current, WorkbenchState& next, const WorkbenchFieldSet& fields) {
    WorkbenchFieldSet changed;
#define TOLVARINE_WORKBENCH_EXCHANGE_FIELD(FieldType, name, initial)             \
    if (fields.contains(WorkbenchField::name) && !(current.name == next.name)) { \
        std::swap(current.name, next.name);                                      \
        changed.insert(WorkbenchField::name);                                    \
    }
    TOLVARINE_WORKBENCH_PUBLISHED_FIELDS(TOLVARINE_WORKBENCH_EXCHANGE_FIELD)
#undef TOLVARINE_WORKBENCH_EXCHANGE_FIELD
    return changed;
}

}  // namespace tolvarine
