// A clock that reads a settable time, for tests.
#pragma once

#include "foundation/Dates.hpp"

namespace tolvarine::test {

/// A clock that reads a settable time.
class FixedClock final : public Clock {
public:
    explicit FixedClock(Date date) : m_date(date) {}
    Date now() const override { return m_date; }
    void set(Date date) { m_date = date; }
    void advance(Date::duration by) { m_date += by; }

private:
    Date m_date;
};

}  // namespace tolvarine::test
