#include "retrieval/LocalQueryExpansionClient.hpp"

#include "CompiledPattern.hpp"
#include "foundation/Json.hpp"
#include "foundation/Text.hpp"
#include "foundation/TolvarineError.hpp"
#include "foundation/Url.hpp"
#include "retrieval/CurlLocalQueryExpansionTransport.hpp"
#include "retrieval/RAGQueryPlanner.hpp"

#include <algorithm>
#include <exception>
#include <utility>

namespace tolvarine {
namespace {

using Additions = LocalQueryExpansionClient::Additions;

[[noreturn]] void fail(std::string_view message) {
    throw TolvarineError::commandFailed(std::string(message));
}

// The part of a chat-completion reply that is read: every key required, other keys ignored.
struct Message {
    std::string content;
};

void from_json(const Json& in, Message& message) {
    message.content = json::required<std::string>(in, "content");
}

struct Choice {
    Message message;
};

void from_json(const Json& in, Choice& choice) {
    choice.message = json::required<Message>(in, "message");
}

constexpr std::size_t maximumTermCharacters = 80;
constexpr std::size_t maximumSymbolCharacters = 120;

bool matchesWhole(const CompiledPattern& pattern, std::string_view text) {
    const auto subject = utf16(text);
    const auto matcher = pattern.matcher(subject);
    if (!matcher) return false;
    UErrorCode status = U_ZERO_ERROR;
    const bool matched = matcher->matches(status);
    return U_SUCCESS(status) && matched;
}

bool isAcceptableTerm(std::string_view term) {
    static const CompiledPattern pattern("^[\\p{Han}A-Za-z0-9_.:-]+$");
    const auto characters = graphemeCount(term);
    return characters >= 2 && characters <= maximumTermCharacters && matchesWhole(pattern, term);
}

bool isAcceptableSymbol(std::string_view symbol) {
    static const CompiledPattern pattern("^[A-Za-z_][A-Za-z0-9_.:]*$");
    return graphemeCount(symbol) <= maximumSymbolCharacters && matchesWhole(pattern, symbol);
}

// A path passes only when the planner, given the text alone, takes exactly that text as a path hint:
// relative, with a folder, no "..", nothing secret-bearing, inside the project.
bool isAcceptablePath(const std::string& path, TaskType taskType, std::string_view projectRoot) {
    const auto hints = RAGQueryPlanner().plan(path, taskType, projectRoot).pathHints;
    return std::ranges::find(hints, path) != hints.end();
}

// The plan's entries, then the accepted ones, de-duplicated and capped so that only additions can fall
// off the end.
std::vector<std::string> extended(const std::vector<std::string>& planned, std::vector<std::string> accepted,
                                  std::size_t maximumAdded) {
    accepted.insert(accepted.begin(), planned.begin(), planned.end());
    auto out = RAGQueryPlan::unique(accepted);
    if (out.size() > planned.size() + maximumAdded) out.resize(planned.size() + maximumAdded);
    return out;
}

}  // namespace

LocalQueryExpansionClient::LocalQueryExpansionClient(Uuid taskID, std::string endpoint, std::string model,
                                                     std::string policyHash, std::string projectRoot,
                                                     std::shared_ptr<LocalQueryExpansionTransport> transport)
    : m_taskID(taskID),
      m_endpoint(std::move(endpoint)),
      m_model(std::move(model)),
      m_policyHash(std::move(policyHash)),
      m_projectRoot(std::move(projectRoot)),
      m_transport(std::move(transport)) {}

RAGQueryPlan LocalQueryExpansionClient::expand(const RAGQueryPlan& plan,
                                               const std::optional<LocalQueryExpansionApproval>& approval,
                                               std::stop_token stopToken) {
    const std::scoped_lock operation(m_operation);
    // Refusals up to here cost nothing: no request, and the nonce stays unused.
    if (!approval || m_consumedApprovals.contains(approval->nonce)) return plan;
    if (!approval->isValid(m_taskID, plan, m_endpoint, m_model, m_policyHash)) return plan;
    if (!isLoopback(m_endpoint)) return plan;
    try {
        // Spent from here on, whatever happens next.
        m_consumedApprovals.insert(approval->nonce);
        return exchange(plan, std::move(stopToken));
    } catch (const std::exception&) {
        // The caller reports the failure in its own words; the plan stays as the planner made it.
        return plan;
    }
}

RAGQueryPlan LocalQueryExpansionClient::exchange(const RAGQueryPlan& plan, std::stop_token stopToken) const {
    const std::string message = safePlanJSON(plan);
    const auto url = Url::parse(m_endpoint);
    if (!url || !m_transport) fail("Local query expansion has no usable endpoint or transport.");

    HTTPRequest request;
    request.method = "POST";
    // An endpoint given as scheme, host and port means the usual chat-completions path under it.
    request.url = url->path().empty() || url->path() == "/" ? url->withPath("/v1/chat/completions") : url->text();
    request.headers.emplace_back("Content-Type", "application/json");
    Json body = Json::object();
    body["model"] = m_model;
    body["stream"] = false;
    body["messages"] = Json::array({Json{{"role", "user"}, {"content", message}}});
    body["response_format"] = Json{{"type", "json_object"}};
    request.body = json::dump(body);
    request.timeoutSeconds = timeoutSeconds;

    const std::string reply = m_transport->send(request, maximumReplyBytes, std::move(stopToken));
    if (reply.size() > maximumReplyBytes) fail(CurlLocalQueryExpansionTransport::invalidResponse);
    return merge(plan, parseAdditions(reply), m_projectRoot);
}

bool LocalQueryExpansionClient::isLoopback(std::string_view endpoint) {
    const auto url = Url::parse(endpoint);
    // The parser gives the scheme in lower case.
    if (!url || (url->scheme() != "http" && url->scheme() != "https")) return false;
    return !url->user() && !url->password() && isLoopbackHost(*url);
}

std::string LocalQueryExpansionClient::safePlanJSON(const RAGQueryPlan& plan) {
    // Slashes escaped, as the plan's JSON has always been written for this message, so the size limit
    // means the same bytes it always did.
    std::string encoded = json::dump(json::encode(plan), true);
    if (encoded.size() > maximumPlanBytes) fail(planTooLarge);
    return std::string(promptPrefix) + encoded;
}

Additions LocalQueryExpansionClient::strictAdditions(std::string_view bytes) {
    const Json document = json::parse(bytes);
    if (!document.is_object() || document.size() != 3) fail(notStrictJSON);
    const auto read = [&document](std::string_view key, std::size_t maximum) {
        const Json* value = json::member(document, key);
        if (value == nullptr || !value->is_array() || value->size() > maximum) fail(notStrictJSON);
        std::vector<std::string> texts;
        texts.reserve(value->size());
        for (const auto& entry : *value) {
            if (!entry.is_string()) fail(notStrictJSON);
            texts.push_back(entry.get<std::string>());
        }
        return texts;
    };
    Additions additions;
    additions.terms = read("terms", maximumAddedTerms);
    additions.symbols = read("symbols", maximumAddedSymbols);
    additions.paths = read("paths", maximumAddedPaths);
    return additions;
}

Additions LocalQueryExpansionClient::parseAdditions(std::string_view body) {
    try {
        return strictAdditions(body);
    } catch (const std::exception&) {
        // Not the bare object: read it as a chat completion instead.
    }
    const auto choices = json::required<std::vector<Choice>>(json::parse(body), "choices");
    if (choices.empty()) fail(missingJSON);
    const std::string& content = choices.front().message.content;
    if (content.size() > maximumReplyBytes || !isValidUtf8(content)) fail(missingJSON);
    return strictAdditions(content);
}

RAGQueryPlan LocalQueryExpansionClient::merge(const RAGQueryPlan& plan, const Additions& additions,
                                              std::string_view projectRoot) {
    std::vector<std::string> terms;
    for (const auto& proposed : additions.terms) {
        if (auto term = trimmed(proposed); isAcceptableTerm(term)) terms.push_back(std::move(term));
    }
    std::vector<std::string> symbols;
    for (const auto& proposed : additions.symbols) {
        if (auto symbol = trimmed(proposed); isAcceptableSymbol(symbol)) symbols.push_back(std::move(symbol));
    }
    std::vector<std::string> paths;
    for (const auto& proposed : additions.paths) {
        if (isAcceptablePath(proposed, plan.taskType, projectRoot)) paths.push_back(proposed);
    }

    RAGQueryPlan widened = plan;
    widened.terms = extended(plan.terms, std::move(terms), maximumAddedTerms);
    widened.symbols = extended(plan.symbols, std::move(symbols), maximumAddedSymbols);
    widened.pathHints = extended(plan.pathHints, std::move(paths), maximumAddedPaths);
    const bool added =
        widened.terms != plan.terms || widened.symbols != plan.symbols || widened.pathHints != plan.pathHints;
    // A plan widened before stays marked: it still holds keys the model proposed.
    widened.usedLocalExpansion = plan.usedLocalExpansion || added;
    return widened;
}

}  // namespace tolvarine
