// Reads a project's policy file and decides guarded actions against it and the built-in boundaries.
//
// The engine keeps no state: every load reads the file again and every evaluation uses only its
// arguments. Neither ever fails: a file that cannot be used yields a load result that denies every
// protected action.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/SecretRedactor.hpp"
#include "governance/PolicyContext.hpp"
#include "governance/PolicyDecision.hpp"
#include "governance/PolicyLoadResult.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tolvarine {

struct LocalPolicyEngine {
    static constexpr std::int64_t supportedVersion = 1;
    static constexpr std::string_view policyFileRelativePath = ".tolvarine/policy.json";
    /// A file of more bytes is refused (64,000 passes).
    static constexpr std::size_t maximumFileBytes = 64'000;
    static constexpr std::size_t maximumRules = 100;
    /// Deepest nesting of arrays and objects read; a valid file needs four levels.
    static constexpr std::size_t maximumNestingDepth = 16;
    /// An oversized file up to this size is hashed by streaming its bytes. A larger one is not read at
    /// all and is named by the hash of "unreadable-policy", so that a huge or sparse file cannot hold
    /// the caller up.
    static constexpr std::uint64_t maximumHashedFileBytes = 64ull * 1024 * 1024;
    static constexpr std::size_t errorMessageLength = 1000;

    SecretRedactor redactor;

    /// Reads `<projectRoot>/.tolvarine/policy.json`. Never throws. Only a regular file is read (a
    /// link is followed); a folder, device, pipe or socket at that path is refused as unreadable
    /// without being read.
    PolicyLoadResult load(const std::filesystem::path& projectRoot) const;

    /// Decides the action under the given load result. Never fails, has no side effects.
    PolicyDecision evaluate(const PolicyContext& context, const PolicyLoadResult& policy, Date now) const;
    PolicyDecision evaluate(const PolicyContext& context, const PolicyLoadResult& policy) const;

    /// Loads the project's policy afresh and decides the action under it.
    PolicyDecision evaluate(const PolicyContext& context, const std::filesystem::path& projectRoot, Date now) const;
    PolicyDecision evaluate(const PolicyContext& context, const std::filesystem::path& projectRoot) const;

    /// Lower-case hexadecimal SHA-256 of the bytes exactly as given.
    static std::string hash(std::string_view data);

    /// Whether the bytes are a JSON object with only the keys "version" and "rules", "rules" an array
    /// of objects with only the rule keys. Values are not examined.
    static bool hasSupportedShape(std::string_view data);

    /// Whether the whole path matches the rule pattern (see PathGlob).
    static bool glob(std::string_view pattern, std::string_view path);
};

}  // namespace tolvarine
