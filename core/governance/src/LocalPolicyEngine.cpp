#include "governance/LocalPolicyEngine.hpp"

#include "foundation/Crypto.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "governance/PathGlob.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <set>
#include <system_error>

namespace tolvarine {

namespace {

constexpr std::string_view builtinPolicyText = "builtin-v1";
constexpr std::string_view unreadablePolicyText = "unreadable-policy";

constexpr std::string_view secretPathRule = "builtin.secret-path";
constexpr std::string_view readOnlyWriteRule = "builtin.read-only-write";
constexpr std::string_view failClosedRule = "builtin.invalid-policy-fail-closed";
constexpr std::string_view destructiveApprovalRule = "builtin.destructive-approval";
constexpr std::string_view remoteApprovalRule = "builtin.remote-approval";

constexpr std::string_view secretPathText = "Secret-bearing paths are blocked from Tolvarine actions.";
constexpr std::string_view readOnlyWriteText = "A read-only model route cannot write files.";
constexpr std::string_view failClosedPrefix =
    "Protected action blocked because the project policy could not be loaded: ";
constexpr std::string_view destructiveApprovalText =
    "Destructive actions require an exact command, target, recovery path, and one-time approval.";
constexpr std::string_view remoteApprovalText = "Remote and provider actions require an exact, one-time user approval.";
constexpr std::string_view nothingAppliesText = "No built-in or project policy blocks this local action.";

// ---- reading the file ---------------------------------------------------------------------------

struct PolicyFile {
    enum class Outcome { absent, unreadable, oversized, contents };
    Outcome outcome = Outcome::absent;
    std::string bytes;   // contents
    std::string reason;  // unreadable
    std::string hash;    // oversized
};

std::string describe(int error) {
    return std::system_category().message(error);
}

PolicyFile unreadable(std::string reason) {
    return {PolicyFile::Outcome::unreadable, {}, std::move(reason), {}};
}

PolicyFile oversized(std::string hash) {
    return {PolicyFile::Outcome::oversized, {}, {}, std::move(hash)};
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Reads up to `count` bytes, retrying after signals; -1 on an input error.
ssize_t readSome(int fd, char* buffer, std::size_t count) {
    for (;;) {
        const ssize_t got = ::read(fd, buffer, count);
        if (got >= 0 || errno != EINTR) return got;
    }
}

// The hash of `head` followed by the rest of the file, streamed in chunks; nothing when the file
// turns out longer than the hashing limit or cannot be read to its end.
std::optional<std::string> streamedHash(int fd, std::string_view head) {
    Sha256Hasher hasher;
    hasher.update(head);
    std::uint64_t total = head.size();
    std::vector<char> chunk(1 << 16);
    for (;;) {
        const ssize_t got = readSome(fd, chunk.data(), chunk.size());
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        total += static_cast<std::uint64_t>(got);
        if (total > LocalPolicyEngine::maximumHashedFileBytes) return std::nullopt;
        hasher.update(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
    }
    return hexLower(hasher.finish());
}

PolicyFile readPolicyFile(const std::string& location) {
    // Look before opening: opening a device or a pipe can block or have effects of its own.
    struct stat info {};
    if (::stat(location.c_str(), &info) != 0) {
        const int error = errno;
        // Nothing there (a link pointing nowhere included). Any other failure hides what is there,
        // so it counts as a file that cannot be read.
        if (error == ENOENT || error == ENOTDIR) return {};
        return unreadable(describe(error));
    }
    if (S_ISDIR(info.st_mode)) return unreadable(describe(EISDIR));
    if (!S_ISREG(info.st_mode)) return unreadable("Not a regular file");

    // Non-blocking, in case the path was swapped for a pipe since the look.
    const FileDescriptor file(::open(location.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.get() < 0) return unreadable(describe(errno));
    if (::fstat(file.get(), &info) != 0) return unreadable(describe(errno));
    if (S_ISDIR(info.st_mode)) return unreadable(describe(EISDIR));
    if (!S_ISREG(info.st_mode)) return unreadable("Not a regular file");

    const auto unreadableHash = LocalPolicyEngine::hash(unreadablePolicyText);
    if (static_cast<std::uint64_t>(info.st_size) > LocalPolicyEngine::maximumHashedFileBytes) {
        return oversized(unreadableHash);
    }

    // The size on record may be stale or zero (files of virtual file systems), so read until the end
    // or one byte past the limit, whichever comes first.
    std::string bytes(LocalPolicyEngine::maximumFileBytes + 1, '\0');
    std::size_t total = 0;
    while (total < bytes.size()) {
        const ssize_t got = readSome(file.get(), bytes.data() + total, bytes.size() - total);
        if (got < 0) return unreadable(describe(errno));
        if (got == 0) break;
        total += static_cast<std::size_t>(got);
    }
    bytes.resize(total);
    if (total > LocalPolicyEngine::maximumFileBytes) {
        auto hash = streamedHash(file.get(), bytes);
        return oversized(hash ? std::move(*hash) : unreadableHash);
    }
    return {PolicyFile::Outcome::contents, std::move(bytes), {}, {}};
}

// ---- evaluation ---------------------------------------------------------------------------------

// The lead text (when given) and the rules' explanations, joined with single spaces.
std::string joined(const std::vector<const PolicyRule*>& rules, std::optional<std::string_view> lead) {
    std::vector<std::string> parts;
    if (lead) parts.emplace_back(*lead);
    for (const auto* rule : rules) parts.push_back(rule->explanation);
    return join(parts, " ");
}

template <typename T>
bool listContains(const std::vector<T>& values, const T& value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

// A context's paths, decoded once for all the patterns they are tried against.
class ContextPaths {
public:
    explicit ContextPaths(const std::vector<std::string>& paths) : m_paths(paths) {}

    bool anyMatches(const std::vector<std::string>& patterns) {
        if (m_paths.empty()) return false;
        for (const auto& pattern : patterns) {
            if (!mayMatch(pattern)) continue;
            if (m_decoded.empty()) {
                m_decoded.reserve(m_paths.size());
                for (const auto& path : m_paths) m_decoded.push_back(toScalars(path));
            }
            const PathGlob glob(pattern);
            for (const auto& path : m_decoded) {
                if (glob.matches(std::u32string_view(path))) return true;
            }
        }
        return false;
    }

private:
    // A match begins with the pattern's leading literal characters and, unless the path ends with a
    // line break that the match may leave over, ends with its trailing ones. When these characters are
    // ASCII, a path can only begin or end with them byte for byte (no other UTF-8 sequence decodes to
    // an ASCII character), so most patterns are settled without being compiled.
    bool mayMatch(std::string_view pattern) const {
        const auto firstWildcard = pattern.find_first_of("*?");
        if (firstWildcard == std::string_view::npos) return true;
        const auto prefix = pattern.substr(0, firstWildcard);
        const auto suffix = pattern.substr(pattern.find_last_of("*?") + 1);
        const bool usePrefix = !prefix.empty() && isAscii(prefix);
        const bool useSuffix = !suffix.empty() && isAscii(suffix);
        if (!usePrefix && !useSuffix) return true;
        return std::any_of(m_paths.begin(), m_paths.end(), [&](const std::string& path) {
            if (usePrefix && !startsWith(path, prefix)) return false;
            return !useSuffix || endsWithLineTerminator(path) || endsWith(path, suffix);
        });
    }

    // U+000A to U+000D, U+0085, U+2028 or U+2029 as the last character.
    static bool endsWithLineTerminator(std::string_view path) {
        if (path.empty()) return false;
        const auto last = static_cast<unsigned char>(path.back());
        return (last >= 0x0A && last <= 0x0D) || endsWith(path, "\xC2\x85") || endsWith(path, "\xE2\x80\xA8") ||
               endsWith(path, "\xE2\x80\xA9");
    }

    const std::vector<std::string>& m_paths;
    std::vector<std::u32string> m_decoded;
};

bool ruleMatches(const PolicyRule& rule, const PolicyContext& context, ContextPaths& paths) {
    if (!listContains(rule.actions, context.action)) return false;
    if (!rule.roles.empty() && !(context.role && listContains(rule.roles, *context.role))) return false;
    if (!rule.commandCategories.empty() &&
        !(context.commandCategory && listContains(rule.commandCategories, *context.commandCategory))) {
        return false;
    }
    if (!rule.remoteHosts.empty() &&
        !(context.remoteHost && listContains(rule.remoteHosts, lowercased(*context.remoteHost)))) {
        return false;
    }
    if (!rule.pathPatterns.empty() && !paths.anyMatches(rule.pathPatterns)) return false;
    return true;
}

std::string decisionFingerprint(const PolicyContext& context, const std::string& policyHash, PolicyEffect effect) {
    std::string material = policyHash;
    try {
        material += json::dump(json::encode(context));
    } catch (const std::exception&) {
        // A context without a JSON form contributes nothing.
    }
    material += enumName(effect);
    return sha256Hex(material);
}

}  // namespace

std::string LocalPolicyEngine::hash(std::string_view data) {
    return sha256Hex(data);
}

bool LocalPolicyEngine::hasSupportedShape(std::string_view data) {
    static const std::set<std::string, std::less<>> topLevelKeys{"version", "rules"};
    static const std::set<std::string, std::less<>> ruleKeys{
        "id", "effect", "actions", "pathPatterns", "commandCategories", "roles", "remoteHosts", "explanation"};
    const auto document = json::tryParse(data, maximumNestingDepth);
    if (!document || !document->is_object()) return false;
    for (auto it = document->begin(); it != document->end(); ++it) {
        if (!topLevelKeys.contains(it.key())) return false;
    }
    const auto* rules = json::member(*document, "rules");
    if (rules == nullptr || !rules->is_array()) return false;
    for (const auto& rule : *rules) {
        if (!rule.is_object()) return false;
    }
    for (const auto& rule : *rules) {
        for (auto it = rule.begin(); it != rule.end(); ++it) {
            if (!ruleKeys.contains(it.key())) return false;
        }
    }
    return true;
}

bool LocalPolicyEngine::glob(std::string_view pattern, std::string_view path) {
    return PathGlob(pattern).matches(path);
}

PolicyLoadResult LocalPolicyEngine::load(const std::filesystem::path& projectRoot) const {
    const auto refuse = [this](std::string_view message, std::string policyHash) {
        return PolicyLoadResult{std::nullopt, std::move(policyHash),
                                graphemePrefix(redactor.redact(message).text, errorMessageLength)};
    };
    const auto unreadableHash = [] { return hash(unreadablePolicyText); };

    const auto location = appendingPathComponent(projectRoot.string(), policyFileRelativePath);
    auto file = readPolicyFile(location);
    switch (file.outcome) {
        case PolicyFile::Outcome::absent:
            return PolicyLoadResult{std::nullopt, hash(builtinPolicyText), std::nullopt};
        case PolicyFile::Outcome::unreadable:
            return refuse("Project policy is invalid: " + file.reason, unreadableHash());
        case PolicyFile::Outcome::oversized:
            return refuse("Project policy exceeds the 64 KiB limit.", std::move(file.hash));
        case PolicyFile::Outcome::contents:
            break;
    }

    const auto& bytes = file.bytes;
    auto fileHash = hash(bytes);
    if (!hasSupportedShape(bytes)) {
        return refuse("Project policy contains unknown fields or an invalid object shape.", std::move(fileHash));
    }
    ProjectPolicyDocument document;
    try {
        document = json::decode<ProjectPolicyDocument>(json::parse(bytes, maximumNestingDepth));
    } catch (const std::exception& error) {
        return refuse(std::string("Project policy is invalid: ") + error.what(), unreadableHash());
    }
    if (document.version != supportedVersion) {
        return refuse("Unsupported project policy version " + std::to_string(document.version) + ".",
                      std::move(fileHash));
    }
    if (document.rules.size() > maximumRules) {
        return refuse("Project policy contains more than 100 rules.", std::move(fileHash));
    }
    std::set<std::string, std::less<>> seen;
    for (const auto& rule : document.rules) {
        const bool blankID = trimmed(rule.id).empty();
        const bool repeatedID = !blankID && !seen.insert(rule.id).second;
        if (blankID || repeatedID || rule.actions.empty() || rule.effect == PolicyEffect::allow) {
            return refuse("Project rules require unique IDs, at least one action, and deny or requireApproval effects.",
                          std::move(fileHash));
        }
    }
    return PolicyLoadResult{std::move(document), std::move(fileHash), std::nullopt};
}

PolicyDecision LocalPolicyEngine::evaluate(const PolicyContext& context, const PolicyLoadResult& policy,
                                           Date now) const {
    const auto decide = [&](PolicyEffect effect, std::string_view explanation, std::vector<std::string> ruleIDs,
                            bool hardBoundary) {
        return PolicyDecision::make(Uuid::random(), effect, explanation, std::move(ruleIDs), policy.policyHash,
                                    decisionFingerprint(context, policy.policyHash, effect), hardBoundary, now);
    };

    // 1. Built-in boundaries, whatever the action and the state of the policy file.
    for (const auto& path : context.projectRelativePaths) {
        if (redactor.status(path) == RedactionStatus::blocked) {
            return decide(PolicyEffect::deny, secretPathText, {std::string(secretPathRule)}, true);
        }
    }
    if (context.action == PolicyAction::localWrite && context.toolPolicy == ModelToolPolicy::readOnlyContext) {
        return decide(PolicyEffect::deny, readOnlyWriteText, {std::string(readOnlyWriteRule)}, true);
    }

    // 2. A policy that could not be loaded denies every protected action.
    if (policy.errorMessage && isProtected(context.action)) {
        return decide(PolicyEffect::deny, std::string(failClosedPrefix) + *policy.errorMessage,
                      {std::string(failClosedRule)}, true);
    }

    // 3. Project rules, in file order.
    std::vector<const PolicyRule*> matched;
    if (policy.document) {
        ContextPaths paths(context.projectRelativePaths);
        for (const auto& rule : policy.document->rules) {
            if (ruleMatches(rule, context, paths)) matched.push_back(&rule);
        }
    }

    // 4. Built-in approvals; the destructive one wins over the remote one.
    std::optional<std::pair<std::string_view, std::string_view>> approval;
    if (context.action == PolicyAction::destructive || context.commandCategory == PolicyCommandCategory::destructive) {
        approval.emplace(destructiveApprovalRule, destructiveApprovalText);
    } else if (isRemote(context.action)) {
        approval.emplace(remoteApprovalRule, remoteApprovalText);
    }

    // 5. The strongest effect; a rule can raise a built-in approval to a denial, never lower it.
    const auto hasEffect = [&](PolicyEffect effect) {
        return std::any_of(matched.begin(), matched.end(),
                           [effect](const auto* rule) { return rule->effect == effect; });
    };
    PolicyEffect effect = PolicyEffect::allow;
    if (hasEffect(PolicyEffect::deny)) {
        effect = PolicyEffect::deny;
    } else if (approval || hasEffect(PolicyEffect::requireApproval)) {
        effect = PolicyEffect::requireApproval;
    }

    // 6. Rule ids: the built-in approval first, then the matched rules.
    std::vector<std::string> ruleIDs;
    if (approval) ruleIDs.emplace_back(approval->first);
    for (const auto* rule : matched) ruleIDs.push_back(rule->id);

    // 7. Explanation.
    std::string explanation;
    if (effect == PolicyEffect::deny) {
        explanation = joined(matched, std::nullopt);
    } else if (approval) {
        explanation = joined(matched, approval->second);
    } else if (!matched.empty()) {
        explanation = joined(matched, std::nullopt);
    } else {
        explanation = nothingAppliesText;
    }

    // 8. The decision is shaped by a built-in exactly when there is a built-in approval.
    return decide(effect, explanation, std::move(ruleIDs), approval.has_value());
}

PolicyDecision LocalPolicyEngine::evaluate(const PolicyContext& context, const PolicyLoadResult& policy) const {
    return evaluate(context, policy, currentDate());
}

PolicyDecision LocalPolicyEngine::evaluate(const PolicyContext& context, const std::filesystem::path& projectRoot,
                                           Date now) const {
    return evaluate(context, load(projectRoot), now);
}

PolicyDecision LocalPolicyEngine::evaluate(const PolicyContext& context,
                                           const std::filesystem::path& projectRoot) const {
    return evaluate(context, load(projectRoot), currentDate());
}

}  // namespace tolvarine
