// Widens a task's query plan through a model on the user's own machine: the plan's search keys (never
// the prompt or project text) go to an OpenAI-compatible chat endpoint on a loopback address, and at
// most 16 terms, 8 symbols and 8 project paths come back, each checked strictly before it is added.
#pragma once

#include "foundation/Uuid.hpp"
#include "retrieval/LocalQueryExpansionApproval.hpp"
#include "retrieval/LocalQueryExpansionTransport.hpp"
#include "retrieval/RAGQueryPlan.hpp"

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tolvarine {

/// Every expansion needs its own approval: the client takes each approval's nonce once, before the
/// request goes out, so the same approval never sends twice. Its operations run one at a time (a
/// second call waits for the first, at most one request's time-out), and it may be shared between
/// threads.
class LocalQueryExpansionClient {
public:
    /// What a reply proposes, exactly as the model wrote it; the merge filters it.
    struct Additions {
        std::vector<std::string> terms;
        std::vector<std::string> symbols;
        std::vector<std::string> paths;

        friend bool operator==(const Additions&, const Additions&) = default;
    };

    static constexpr std::size_t maximumPlanBytes = 12'288;
    static constexpr std::size_t maximumReplyBytes = 16'384;
    static constexpr std::size_t maximumAddedTerms = 16;
    static constexpr std::size_t maximumAddedSymbols = 8;
    static constexpr std::size_t maximumAddedPaths = 8;
    static constexpr double timeoutSeconds = 8;

    static constexpr std::string_view planTooLarge = "Deterministic query plan is too large for local expansion.";
    static constexpr std::string_view notStrictJSON = "Local expansion must be strict bounded JSON.";
    static constexpr std::string_view missingJSON = "Local expansion JSON was missing.";
    static constexpr std::string_view promptPrefix =
        "Add only useful terms, symbols, and project-relative paths. Return JSON with terms, symbols, paths. "
        "Deterministic plan: ";

    /// `endpoint` is the chat-completions URL as text; `projectRoot` the project folder that returned
    /// paths must stay inside.
    LocalQueryExpansionClient(Uuid taskID, std::string endpoint, std::string model, std::string policyHash,
                              std::string projectRoot, std::shared_ptr<LocalQueryExpansionTransport> transport);

    const Uuid& taskID() const { return m_taskID; }
    const std::string& endpoint() const { return m_endpoint; }
    const std::string& model() const { return m_model; }
    const std::string& policyHash() const { return m_policyHash; }
    const std::string& projectRoot() const { return m_projectRoot; }

    /// The plan widened add-only by the model's proposals, or `plan` unchanged when there is no
    /// approval, its nonce was taken before, it does not match this client and the plan, the endpoint
    /// is no loopback address, or anything after that fails (the plan is too large, the exchange or the
    /// reply fails); `usedLocalExpansion` tells the two apart. Never throws. A refusal before the
    /// exchange leaves the nonce untaken; from the exchange on it is spent, whatever happens.
    RAGQueryPlan expand(const RAGQueryPlan& plan, const std::optional<LocalQueryExpansionApproval>& approval,
                        std::stop_token stopToken = {});

    /// An http or https URL (any letter case) without user name or password whose host is a loopback
    /// literal (the foundation's `isLoopbackHost`); false for text that is no URL.
    static bool isLoopback(std::string_view endpoint);

    /// The one user message: `promptPrefix` and the plan's compact JSON, slashes escaped. Throws
    /// TolvarineError::commandFailed `planTooLarge` when the JSON exceeds `maximumPlanBytes`.
    static std::string safePlanJSON(const RAGQueryPlan& plan);

    /// Reads an object of exactly the keys "terms", "symbols" and "paths", arrays of strings of at most
    /// 16, 8 and 8 entries. Text that is not JSON throws JsonDecodeError; any other shape throws
    /// TolvarineError::commandFailed `notStrictJSON`.
    static Additions strictAdditions(std::string_view bytes);

    /// The body as the strict object itself, else as a chat completion whose first choice's message
    /// content is the strict object. A body of neither shape throws the decoder's JsonDecodeError; no
    /// choice, or a content over `maximumReplyBytes`, throws `missingJSON`; a content that is not the
    /// strict object throws as `strictAdditions` does.
    static Additions parseAdditions(std::string_view body);

    /// The plan with the proposals that pass the checks appended (terms and symbols by pattern and
    /// length, paths only when the planner would take the text alone as that very path hint under
    /// `projectRoot`), de-duplicated without regard to letter case and capped at 16, 8 and 8 more
    /// entries. Nothing of the plan is changed or dropped; `usedLocalExpansion` is set when a key was
    /// added and kept when the plan was widened before.
    static RAGQueryPlan merge(const RAGQueryPlan& plan, const Additions& additions, std::string_view projectRoot);

private:
    // Steps from building the request on; throws what fails.
    RAGQueryPlan exchange(const RAGQueryPlan& plan, std::stop_token stopToken) const;

    Uuid m_taskID;
    std::string m_endpoint;
    std::string m_model;
    std::string m_policyHash;
    std::string m_projectRoot;
    std::shared_ptr<LocalQueryExpansionTransport> m_transport;

    // Held across one whole expansion, so that operations run one at a time.
    std::mutex m_operation;
    std::unordered_set<Uuid> m_consumedApprovals;
};

}  // namespace tolvarine
