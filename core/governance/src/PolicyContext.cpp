/*
 * Gathers the facts about a requested action that policy is judged on, and converts them to and
 * from JSON. Construction through make brings the executable and the remote host to a uniform
 * form, while the other values are stored as given. Reading JSON fills the fields directly and
 * does not pass through make.
 */
#include "governance/PolicyContext.hpp"

#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"

namespace tolvarine {

PolicyContext PolicyContext::make(PolicyAction action, std::optional<AgentRole> role,
                                  std::vector<std::string> projectRelativePaths,
                                  std::optional<PolicyCommandCategory> commandCategory,
                                  std::optional<std::string> executable, std::optional<std::string> subcommand,
                                  std::optional<std::string> remoteHost, std::optional<ModelToolPolicy> toolPolicy) {
    // Reduces a full path to its last component, so "/usr/bin/git" and "git" give the same
    // executable.
    if (executable) executable = lastPathComponent(*executable);
    // PolicyRule::make lowercases its hosts too, so rule and context can be compared without
    // regard to case. Change both together.
    if (remoteHost) remoteHost = lowercased(*remoteHost);
    return PolicyContext{action,
                         role,
                         std::move(projectRelativePaths),
                         commandCategory,
                         std::move(executable),
                         std::move(subcommand),
                         std::move(remoteHost),
                         toolPolicy};
}

void to_json(Json& out, const PolicyContext& context) {
    out = Json::object();
    out["action"] = context.action;
    json::setOptional(out, "role", context.role);
    out["projectRelativePaths"] = json::encode(context.projectRelativePaths);
    json::setOptional(out, "commandCategory", context.commandCategory);
    json::setOptional(out, "executable", context.executable);
    json::setOptional(out, "subcommand", context.subcommand);
    json::setOptional(out, "remoteHost", context.remoteHost);
    json::setOptional(out, "toolPolicy", context.toolPolicy);
}

void from_json(const Json& in, PolicyContext& context) {
    // The action and the path list are read as required; the rest may be absent, matching the
    // fields to_json writes through setOptional.
    context.action = json::required<PolicyAction>(in, "action");
    context.role = json::optional<AgentRole>(in, "role");
    context.projectRelativePaths = json::required<std::vector<std::string>>(in, "projectRelativePaths");
    context.commandCategory = json::optional<PolicyCommandCategory>(in, "commandCategory");
    context.executable = json::optional<std::string>(in, "executable");
    context.subcommand = json::optional<std::string>(in, "subcommand");
    context.remoteHost = json::optional<std::string>(in, "remoteHost");
    context.toolPolicy = json::optional<ModelToolPolicy>(in, "toolPolicy");
}

}  // namespace tolvarine
