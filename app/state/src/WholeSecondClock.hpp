// The hub's clock to the whole second, for services that stamp records the store keeps: the store's
// times have whole seconds, so a record read back equals the one the hub holds.
#pragma once

#include "foundation/Dates.hpp"

namespace tolvarine {

/// Reads `clock`, which must outlive it.
class WholeSecondClock final : public Clock {
public:
    explicit WholeSecondClock(const Clock& clock) : m_clock(clock) {}
    Date now() const override { return wholeSeconds(m_clock.now()); }

private:
    const Clock& m_clock;
};

}  // namespace tolvarine
