#include "models/CompatibleConversation.hpp"

#include "foundation/TolvarineError.hpp"

#include <cmath>
#include <string>

namespace tolvarine {
namespace {

// {"turns":[ and ]}
constexpr std::size_t conversationBrackets = 12;

// The seconds as the platform's JSON writer puts a date number: whole values without a fraction.
Json referenceSecondsNumber(Date date) {
    const double seconds = referenceDateSeconds(date);
    if (std::trunc(seconds) == seconds && std::fabs(seconds) < 9.0e15) return static_cast<std::int64_t>(seconds);
    return seconds;
}

}  // namespace

std::size_t CompatibleConversation::measuredByteCount(const CompatibleConversationTurn& turn) {
    // {"id":"<uuid>","user":…,"assistant":…,"createdAt":…}, counted without writing the texts out.
    constexpr std::size_t fixed = std::string_view(R"({"id":,"user":,"assistant":,"createdAt":})").size();
    return fixed + json::dumpedStringSize(turn.id.text(), true) + json::dumpedStringSize(turn.user, true) +
           json::dumpedStringSize(turn.assistant, true) + json::dump(referenceSecondsNumber(turn.createdAt)).size();
}

std::size_t CompatibleConversation::measuredByteCount() const {
    std::size_t total = conversationBrackets;
    for (const auto& turn : turns) total += measuredByteCount(turn);
    return total + (turns.empty() ? 0 : turns.size() - 1);
}

CompatibleConversation CompatibleConversation::appending(const CompatibleConversationTurn& turn,
                                                         const ProjectModelSettings& settings) const {
    const auto limits = ProjectModelSettings::make(settings.id, settings.maximumConversationTurns,
                                                   settings.maximumConversationBytes, settings.updatedAt);
    const auto maximumTurns = static_cast<std::size_t>(limits.maximumConversationTurns);
    const auto maximumBytes = static_cast<std::size_t>(limits.maximumConversationBytes);

    const std::size_t newTurnSize = measuredByteCount(turn);
    if (newTurnSize > maximumBytes) throw TolvarineError::commandFailed(std::string(turnTooLarge));
    std::size_t total = conversationBrackets + newTurnSize;
    if (total > maximumBytes) throw TolvarineError::commandFailed(std::string(conversationTooLarge));

    // Dropping the oldest turns until the rest fits keeps the longest run of newest turns that fits, so
    // the turns are measured from the newest back, each once, and those beyond the limits never.
    std::size_t first = turns.size();
    while (first > 0 && turns.size() - first + 1 < maximumTurns) {
        const std::size_t withOlder = total + measuredByteCount(turns[first - 1]) + 1;  // and its comma
        if (withOlder > maximumBytes) break;
        total = withOlder;
        --first;
    }

    CompatibleConversation result;
    result.turns.reserve(turns.size() - first + 1);
    result.turns.insert(result.turns.end(), turns.begin() + static_cast<std::ptrdiff_t>(first), turns.end());
    result.turns.push_back(turn);
    return result;
}

void to_json(Json& out, const CompatibleConversation& conversation) {
    out = Json::object();
    out["turns"] = json::encode(conversation.turns);
}

void from_json(const Json& in, CompatibleConversation& conversation) {
    json::requireObject(in);
    conversation.turns = json::required<std::vector<CompatibleConversationTurn>>(in, "turns");
}

}  // namespace tolvarine
