// A clock that reads a settable time, for tests.
#pragma once

#include "foundation/Dates.hpp"

#include <atomic>

namespace tolvarine::test {

/// A clock that reads a settable time. A test may move it while the hub's workers read it.
class FixedClock final : public Clock {
public:
    explicit FixedClock(Date date) : m_date(date) {}
    FixedClock(const FixedClock& other) : Clock(other), m_date(other.now()) {}
    FixedClock& operator=(const FixedClock& other) {
        set(other.now());
        return *this;
    }
    Date now() const override { return m_date.load(); }
    void set(Date date) { m_date.store(date); }
    void advance(Date::duration by) { m_date.store(m_date.load() + by); }

private:
    std::atomic<Date> m_date;
};

}  // namespace tolvarine::test
