// The proof that one remote-action approval was consumed, which the GitHub adapter checks before acting.
// Only consuming an approval makes one, so no caller can hand the adapter a proof of its own making.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/Uuid.hpp"

#include <string>
#include <utility>

namespace tolvarine {

struct RemoteActionApproval;

class ConsumedRemoteActionApproval {
public:
    const Uuid& approvalID() const { return m_approvalID; }
    const std::string& intentFingerprint() const { return m_intentFingerprint; }
    Date consumedAt() const { return m_consumedAt; }

    friend bool operator==(const ConsumedRemoteActionApproval&, const ConsumedRemoteActionApproval&) = default;

private:
    friend struct RemoteActionApproval;

    ConsumedRemoteActionApproval(const Uuid& approvalID, std::string intentFingerprint, Date consumedAt)
        : m_approvalID(approvalID), m_intentFingerprint(std::move(intentFingerprint)), m_consumedAt(consumedAt) {}

    Uuid m_approvalID;
    std::string m_intentFingerprint;
    Date m_consumedAt;
};

}  // namespace tolvarine
