// The running product's version and build: the sync client's client version, the update check's point of
// comparison, and the version the initial sync record names.
#pragma once

#include <cstdint>
#include <string_view>

namespace tolvarine {

struct TolvarineProductIdentity {
    /// Keeps its leading "v"; readers that compare versions drop it themselves.
    static constexpr std::string_view currentVersion = "v0.37.8";
    static constexpr std::int64_t currentBuild = 80;

    TolvarineProductIdentity() = delete;
};

}  // namespace tolvarine
