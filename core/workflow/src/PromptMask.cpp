#include "workflow/PromptMask.hpp"

#include "foundation/Json.hpp"
#include "foundation/ProcessResult.hpp"
#include "foundation/Text.hpp"

#include <algorithm>

namespace tolvarine {

namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

// The text a JSON writer puts between the quotes of a string holding `text`.
std::string jsonEscaped(const std::string& text) {
    const auto quoted = json::dump(Json(text));
    return quoted.substr(1, quoted.size() - 2);
}

// Where the longest tail of `text` that begins `form` (but is not all of it) starts; npos when none.
std::size_t cutOffEchoStart(std::string_view text, std::string_view form) {
    // A tail as long as the form would be a whole echo, which is already masked.
    const std::size_t from = text.size() >= form.size() ? text.size() - form.size() + 1 : 0;
    for (auto start = text.find(form.front(), from); start != std::string_view::npos;
         start = text.find(form.front(), start + 1)) {
        if (text.size() - start < PromptMask::minimumTailEchoBytes) break;
        if (form.starts_with(text.substr(start))) return start;
    }
    return std::string_view::npos;
}

}  // namespace

PromptMask::PromptMask(std::string_view prompt) : m_prompt(prompt), m_trimmedPrompt(trimmed(prompt)) {
    if (m_trimmedPrompt.empty()) return;
    for (const auto& form : {m_prompt, m_trimmedPrompt, jsonEscaped(m_prompt), jsonEscaped(m_trimmedPrompt)}) {
        if (std::ranges::find(m_forms, form) == m_forms.end()) m_forms.push_back(form);
    }
    std::ranges::stable_sort(m_forms, std::greater<>(), &std::string::size);
}

bool PromptMask::isPrompt(std::string_view word) const {
    return !m_forms.empty() && (word == m_prompt || word == m_trimmedPrompt);
}

std::string PromptMask::commandText(const std::vector<std::string>& words) const {
    std::string text;
    for (std::size_t index = 0; index < words.size(); ++index) {
        if (index > 0) text.push_back(' ');
        text.append(isPrompt(words[index]) ? placeholder : std::string_view(words[index]));
    }
    return text;
}

std::string PromptMask::masked(std::string_view output) const {
    if (m_forms.empty()) return std::string(output);

    // The runner's markers close a stream it cut short; what lies before them may end inside an echo.
    std::string_view kept = output;
    if (kept.ends_with(ProcessResult::forcedClosedMarker)) kept.remove_suffix(ProcessResult::forcedClosedMarker.size());
    const bool truncated = kept.ends_with(ProcessResult::truncatedMarker);
    if (truncated) kept.remove_suffix(ProcessResult::truncatedMarker.size());
    const std::string_view markers = output.substr(kept.size());

    std::string text;
    text.reserve(output.size());
    // The next place of each form at or after the cursor.
    std::vector<std::size_t> next;
    for (const auto& form : m_forms) next.push_back(kept.find(form));
    std::size_t cursor = 0;
    for (;;) {
        std::size_t best = std::string_view::npos;
        std::size_t bestForm = 0;
        for (std::size_t index = 0; index < m_forms.size(); ++index) {
            if (next[index] != std::string_view::npos && next[index] < cursor)
                next[index] = kept.find(m_forms[index], cursor);
            // Forms are longest first, so on a tie the longer one wins.
            if (next[index] < best) {
                best = next[index];
                bestForm = index;
            }
        }
        if (best == std::string_view::npos) break;
        text.append(kept.substr(cursor, best - cursor));
        text.append(placeholder);
        cursor = best + m_forms[bestForm].size();
    }
    text.append(kept.substr(cursor));

    if (truncated) {
        // A character cut in half at the cap was decoded as U+FFFD.
        std::string_view tail = text;
        if (tail.ends_with(replacementCharacter)) tail.remove_suffix(replacementCharacter.size());
        std::size_t start = std::string_view::npos;
        for (const auto& form : m_forms) start = std::min(start, cutOffEchoStart(tail, form));
        if (start != std::string_view::npos) {
            text.resize(start);
            text.append(placeholder);
        }
    }
    text.append(markers);
    return text;
}

}  // namespace tolvarine
