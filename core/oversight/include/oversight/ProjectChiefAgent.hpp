// The read-only chief agent above a task's role agents. It builds the project-control brief on the
// machine alone: no model call, no secret lookup, no network. The brief carries the request a live chief
// call would send, which it never sends.
#pragma once

#include "context/ContextPack.hpp"
#include "foundation/Dates.hpp"
#include "foundation/TaskRun.hpp"
#include "models/ModelRoute.hpp"
#include "models/UserModelEndpoint.hpp"
#include "oversight/ProjectChiefBrief.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

class ProjectChiefAgent {
public:
    /// Characters of the trimmed request the background's "Request: " line keeps before "...".
    static constexpr std::size_t requestLineCharacters = 220;
    /// Evidence items the model prompt lists, and the characters of each trimmed excerpt it keeps.
    static constexpr std::size_t promptEvidenceItems = 10;
    static constexpr std::size_t promptExcerptCharacters = 240;

    /// The brief of the task. The route is the first chief route of `routes`, else the built-in chief
    /// route with the user's suitable endpoints; the endpoint is the first enabled one of `customModels`
    /// of the route's provider, if any. The user's prompt passes the secret redactor before it goes into
    /// the background or the model prompt, and otherwise stands as written. Never fails.
    ProjectChiefBrief brief(const TaskRun& task, std::string_view prompt, const ContextPack& contextPack,
                            const std::vector<ModelRoute>& routes, const std::vector<UserModelEndpoint>& customModels,
                            Date now = currentDate()) const;

    /// The chief model prompt: fixed instructions, the task, the request exactly as given and the first
    /// ten evidence items, lines joined by line feeds with none after the last.
    static std::string modelPrompt(const TaskRun& task, std::string_view originalPrompt,
                                   const ContextPack& contextPack);
};

}  // namespace tolvarine
