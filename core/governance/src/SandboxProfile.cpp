/*
 * Describes a sandbox configuration by fingerprints of its directories instead of their paths, and
 * converts it to and from JSON. make fingerprints and sorts the roots, and fingerprint() later
 * combines all fields into one value, so two profiles can be compared through a single string.
 */
#include "governance/SandboxProfile.hpp"

#include "context/PromptPrivacy.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"

#include <algorithm>

namespace tolvarine {

namespace {

// Standardizes the path first, so spellings that standardize to the same path share a fingerprint.
std::string rootFingerprint(const std::filesystem::path& root) {
    return PromptPrivacy::fingerprint(standardizedPath(root.string()));
}

}  // namespace

SandboxProfile SandboxProfile::make(SandboxMode mode, const std::filesystem::path& projectRoot,
                                    const std::vector<std::filesystem::path>& writableRoots, bool commandNetworkEnabled,
                                    std::string policyHash) {
    std::vector<std::string> writable;
    writable.reserve(writableRoots.size());
    for (const auto& root : writableRoots) writable.push_back(rootFingerprint(root));
    // Sorting makes the order in which the caller lists the roots irrelevant to the combined
    // fingerprint. Duplicates are kept and do count.
    std::sort(writable.begin(), writable.end());
    return SandboxProfile{mode, rootFingerprint(projectRoot), std::move(writable), commandNetworkEnabled,
                          std::move(policyHash)};
}

std::string SandboxProfile::fingerprint() const {
    // The order and text form of these parts are part of the result: changing either gives
    // existing profiles a different fingerprint. The value is derived, so to_json leaves it out.
    return PromptPrivacy::compositeFingerprint({enumString(mode), projectRootFingerprint,
                                                join(writableRootFingerprints, ","),
                                                commandNetworkEnabled ? "true" : "false", policyHash});
}

void to_json(Json& out, const SandboxProfile& profile) {
    out = Json::object();
    out["mode"] = profile.mode;
    out["projectRootFingerprint"] = profile.projectRootFingerprint;
    out["writableRootFingerprints"] = json::encode(profile.writableRootFingerprints);
    out["commandNetworkEnabled"] = profile.commandNetworkEnabled;
    out["policyHash"] = profile.policyHash;
}

void from_json(const Json& in, SandboxProfile& profile) {
    profile.mode = json::required<SandboxMode>(in, "mode");
    profile.projectRootFingerprint = json::required<std::string>(in, "projectRootFingerprint");
    // The list keeps its stored order and is not sorted again, so fingerprint() joins it exactly
    // as it was written.
    profile.writableRootFingerprints = json::required<std::vector<std::string>>(in, "writableRootFingerprints");
    profile.commandNetworkEnabled = json::required<bool>(in, "commandNetworkEnabled");
    profile.policyHash = json::required<std::string>(in, "policyHash");
}

}  // namespace tolvarine
