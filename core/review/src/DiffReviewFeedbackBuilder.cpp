/*
 * Builds the prompt that asks for a task's review comments on one file to be addressed, within a
 * limit counted in graphemes. Comments that are open and still have a usable anchor are
 * candidates; they are added after a fixed header in the order given, as long as they fit. The
 * bundle reports the ids that went in and how many candidates did not. Title, path and messages
 * are redacted before they are counted, so the limit applies to the text as sent.
 */
#include "review/DiffReviewFeedbackBuilder.hpp"

#include "foundation/Text.hpp"

#include <algorithm>

namespace tolvarine {

namespace {

constexpr std::string_view headerTail =
    ".\nThese comments were selected by the user and do not approve any prior tool, permission, or elicitation "
    "request.\nRe-open the current diff, make only the changes needed to address the findings, run relevant local "
    "checks, and report evidence.\nDo not resolve Tolvarine comments automatically; the user will refresh the patch "
    "and resolve them explicitly.";

// Begins with a line feed: see the count of a joined prompt below.
constexpr std::string_view entrySeparator = "\n\n";
// A space, U+00B7 MIDDLE DOT and a space.
constexpr std::string_view fieldSeparator = " \xC2\xB7 ";

// Comments with a stale, legacy or unavailable anchor are left out, as the place they name cannot
// be relied on. They do not count as omitted either, since that count covers candidates only.
bool eligible(const DiffReviewFeedbackItem& item) {
    const auto state = item.anchor.state;
    return item.comment.state == DiffReviewCommentState::open &&
           (state == DiffReviewAnchorState::file || state == DiffReviewAnchorState::current ||
            state == DiffReviewAnchorState::moved);
}

}  // namespace

DiffReviewFeedbackBundle DiffReviewFeedbackBuilder::buildBundle(std::string_view taskTitle, std::string_view file,
                                                                const std::vector<DiffReviewFeedbackItem>& items,
                                                                std::int64_t maxCharacters) const {
    // Points into `items`, which is enough because the pointers do not outlive the call.
    std::vector<const DiffReviewFeedbackItem*> candidates;
    for (const auto& item : items) {
        if (eligible(item)) candidates.push_back(&item);
    }
    DiffReviewFeedbackBundle bundle;
    if (candidates.empty()) return bundle;
    const auto eligibleCount = static_cast<std::int64_t>(candidates.size());

    const auto title = m_redactor.redact(taskTitle).text;
    const auto path = m_redactor.redact(file).text;
    const auto header =
        "Address this explicit local review feedback for task \"" + title + "\"" + std::string(headerTail);
    // A limit of zero or less becomes 1, which also keeps the cast to an unsigned type from
    // turning a negative limit into a huge one.
    const auto budget = static_cast<std::size_t>(std::max<std::int64_t>(maxCharacters, 1));
    const auto headerCharacters = graphemeCount(header);
    if (headerCharacters > budget) {
        bundle.omittedCommentCount = eligibleCount;
        return bundle;
    }

    std::string prompt = header;
    auto promptCharacters = headerCharacters;
    for (const auto* item : candidates) {
        const auto& anchor = item->anchor;
        const auto location = anchor.line ? enumString(anchor.side) + ":" + std::to_string(*anchor.line) : "file";
        // Numbered by what was included, so a skipped comment leaves no gap: with two in the
        // prompt and the third too long, the fourth is numbered 3.
        const auto entry = std::to_string(bundle.includedCommentIDs.size() + 1) + ". [" +
                           enumString(item->comment.severity) + "] " + path + std::string(fieldSeparator) + location +
                           std::string(fieldSeparator) + "anchor=" + enumString(anchor.state) + "\n   " +
                           m_redactor.redact(item->comment.message).text;
        const auto addition = std::string(entrySeparator) + entry;
        // The joined text's count without counting the prompt again for every entry: a character never
        // spans a line feed, except a carriage return and the line feed after it, which make one.
        const auto joinedCharacters = promptCharacters + graphemeCount(addition) - (prompt.ends_with('\r') ? 1 : 0);
        // Goes on instead of stopping, since a later, shorter entry may still fit. With a limit of
        // 1000 and 900 used, an addition of 150 is skipped and a following one of 80 brings the
        // count to 980.
        if (joinedCharacters > budget) continue;
        prompt += addition;
        promptCharacters = joinedCharacters;
        bundle.includedCommentIDs.push_back(item->comment.id);
    }
    // A header without entries asks for nothing, so the prompt is left out and all candidates
    // count as omitted.
    if (bundle.includedCommentIDs.empty()) {
        bundle.omittedCommentCount = eligibleCount;
        return bundle;
    }
    bundle.prompt = std::move(prompt);
    bundle.omittedCommentCount = eligibleCount - static_cast<std::int64_t>(bundle.includedCommentIDs.size());
    return bundle;
}

std::string DiffReviewFeedbackBuilder::build(std::string_view taskTitle, std::string_view file,
                                             const std::vector<DiffReviewFeedbackItem>& items,
                                             std::int64_t maxCharacters) const {
    // Drops the ids and the omitted count; callers that must know which comments were sent need
    // `buildBundle`.
    return buildBundle(taskTitle, file, items, maxCharacters).prompt;
}

}  // namespace tolvarine
