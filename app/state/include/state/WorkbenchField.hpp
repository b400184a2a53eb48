// The published fields of the state hub as an enumeration, and the set of fields one change signal
// reports. Both are made from the one list of published fields.
#pragma once

#include "state/WorkbenchPublishedFields.hpp"

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include <QMetaType>

namespace tolvarine {

#define TOLVARINE_WORKBENCH_FIELD_CASE(FieldType, name, initial) name,
/// One case per published field, in declaration order.
enum class WorkbenchField : std::uint8_t { TOLVARINE_WORKBENCH_PUBLISHED_FIELDS(TOLVARINE_WORKBENCH_FIELD_CASE) };
#undef TOLVARINE_WORKBENCH_FIELD_CASE

#define TOLVARINE_WORKBENCH_FIELD_COUNT(FieldType, name, initial) +1
inline constexpr std::size_t workbenchFieldCount =
    0 TOLVARINE_WORKBENCH_PUBLISHED_FIELDS(TOLVARINE_WORKBENCH_FIELD_COUNT);
#undef TOLVARINE_WORKBENCH_FIELD_COUNT

/// The field's name as it is declared ("statusMessage").
std::string_view workbenchFieldName(WorkbenchField field);

/// A set of published fields: what changed during one turn of the event loop.
class WorkbenchFieldSet {
public:
    WorkbenchFieldSet() = default;
    WorkbenchFieldSet(std::initializer_list<WorkbenchField> fields) {
        for (const auto field : fields) insert(field);
    }

    /// Every published field.
    static WorkbenchFieldSet all() {
        WorkbenchFieldSet set;
        set.m_bits.set();
        return set;
    }

    void insert(WorkbenchField field) { m_bits.set(index(field)); }
    void erase(WorkbenchField field) { m_bits.reset(index(field)); }
    void clear() { m_bits.reset(); }

    bool contains(WorkbenchField field) const { return m_bits.test(index(field)); }
    /// True when the two sets share a field: a view asks whether any field it shows changed.
    bool intersects(const WorkbenchFieldSet& other) const { return (m_bits & other.m_bits).any(); }
    bool empty() const { return m_bits.none(); }
    std::size_t size() const { return m_bits.count(); }

    /// The fields in declaration order.
    std::vector<WorkbenchField> fields() const;

    WorkbenchFieldSet& operator|=(const WorkbenchFieldSet& other) {
        m_bits |= other.m_bits;
        return *this;
    }
    friend WorkbenchFieldSet operator-(WorkbenchFieldSet left, const WorkbenchFieldSet& right) {
        left.m_bits &= ~right.m_bits;
        return left;
    }

    friend bool operator==(const WorkbenchFieldSet&, const WorkbenchFieldSet&) = default;

private:
    static std::size_t index(WorkbenchField field) { return static_cast<std::size_t>(field); }

    std::bitset<workbenchFieldCount> m_bits;
};

}  // namespace tolvarine

Q_DECLARE_METATYPE(tolvarine::WorkbenchFieldSet)
