#include "state/WorkbenchState.hpp"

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

}  // namespace tolvarine
