// The session search: recency cut, query tokens, field and entry scores, and the snippet window.
#include "sessions/ExternalSessionSearchIndex.hpp"

#include "foundation/OrderedWorkPool.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <unordered_set>
#include <utility>

namespace tolvarine {

namespace {

constexpr std::string_view ellipsis = "\u2026";

// Hyphen, underscore and slash stay inside a token, so "core/ui-kit" is one token while "a.b"
// gives two. Brackets must stay separators: searchableEntryText relies on no token holding one.
bool isSearchTokenCharacter(char32_t scalar) {
    return scalar == U'-' || scalar == U'_' || scalar == U'/' || isLetterOrNumber(scalar);
}

bool containsText(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Changes A to Z and nothing else, whatever the locale, so it may stand in for full lower-casing
// only where the text is ASCII.
char asciiLowered(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

/// Whether the lower-cased text could hold `token` (lower-cased already), for ASCII text without making
/// the lower-cased copy.
bool asciiTextHolds(std::string_view text, std::string_view token) {
    return std::search(text.begin(), text.end(), token.begin(), token.end(),
                       [](char fromText, char fromToken) { return asciiLowered(fromText) == fromToken; }) != text.end();
}

/// The capital sigma lower-cases by what follows it, which a redaction may change.
constexpr std::string_view capitalSigma = "\u03a3";

/// The redacted, lower-cased text of an entry, or nothing when no token can be in it, so that most entries
/// of a rare word's search are never redacted. A redaction puts "[REDACTED]" in place of a secret; a token
/// holds no bracket, so it can appear after the redaction only where it stood before (outside the secret)
/// or inside the marker, which `tokenInMarker` says. Lower-casing works character by character but for the
/// capital sigma, whose form depends on what follows it.
std::optional<std::string> searchableEntryText(std::string_view text, const std::vector<std::string>& tokens,
                                               bool tokenInMarker, const SecretRedactor& redactor) {
    // Filled only by the second pre-check below. The ASCII check compares in place and leaves it
    // empty, which is why the clean shortcut further down tests it as well.
    std::optional<std::string> lowered;
    // The cheaper check comes first. A text with a capital sigma, or any text when a token lies
    // inside the marker, passes neither check and goes straight to redaction, because a miss in
    // the raw text would prove nothing there.
    if (!tokenInMarker && isAscii(text)) {
        const bool holds = std::any_of(tokens.begin(), tokens.end(),
                                       [&](const std::string& token) { return asciiTextHolds(text, token); });
        if (!holds) return std::nullopt;
    } else if (!tokenInMarker && text.find(capitalSigma) == std::string_view::npos) {
        lowered = lowercased(text);
        const bool holds = std::any_of(tokens.begin(), tokens.end(), [&](const std::string& token) {
            return lowered->find(token) != std::string::npos;
        });
        if (!holds) return std::nullopt;
    }
    // The redactor gets the text in its original case and lower-casing follows, the same order as
    // in SearchableSession::texts, so a session scores the same with or without kept texts.
    auto redaction = redactor.redact(text);
    // A clean text is returned unchanged, so its lower-cased form is the one made above.
    if (redaction.status == RedactionStatus::clean && lowered) return lowered;
    return lowercased(redaction.text);
}

/// The weights of the searched fields, in SearchableSession's order of them.
constexpr std::array<std::pair<ExternalSessionSearchField, std::int64_t>, SearchableSession::fieldCount> fieldWeights{
    {{ExternalSessionSearchField::name, 32},
     {ExternalSessionSearchField::project, 24},
     {ExternalSessionSearchField::thread, 28},
     {ExternalSessionSearchField::status, 18}}};

// An entry earns 12 for each distinct token it holds and 24 more for the whole phrase. The query
// "login" found in an entry gives 12 + 24 = 36; two tokens and their phrase give 24 + 24 = 48,
// just the cap; three and their phrase give 60, counted as 48.
constexpr std::int64_t entryTokenScore = 12;
constexpr std::int64_t entryPhraseScore = 24;
constexpr std::int64_t entryScoreCap = 48;

// Adds up the raw transcript bytes as an estimate of the scoring work; the name, project, thread
// and status fields are left out.
template <typename Searched>
std::size_t transcriptBytes(const std::vector<Searched>& sessions) {
    std::size_t bytes = 0;
    for (const auto& searched : sessions) {
        for (const auto& entry : searched.session->transcript.entries) bytes += entry.text.size();
    }
    return bytes;
}

// Below this much transcript text one thread scores faster than starting more.
constexpr std::size_t parallelScoringBytes = 1 << 20;
constexpr std::size_t maximumScoringThreads = 8;

/// Calls `scoreOne` for every index below `count`, each exactly once; on a few threads of its own when
/// the text is long. Each call writes only its own index's slot.
void scoreAll(std::size_t count, std::size_t bytes, const std::function<void(std::size_t)>& scoreOne) {
    const auto threads = OrderedWorkPool<int, bool>::defaultThreadCount(maximumScoringThreads);
    // Short text, a single usable thread or a single session is scored on the calling thread, in
    // index order.
    if (bytes < parallelScoringBytes || threads < 2 || count < 2) {
        for (std::size_t index = 0; index < count; ++index) scoreOne(index);
        return;
    }
    using Range = std::pair<std::size_t, std::size_t>;
    // The jobs are half-open index ranges. The returned `true` carries nothing, since the scores
    // leave through the slots that `scoreOne` writes.
    OrderedWorkPool<Range, bool> pool(threads, [&](Range& range) {
        for (auto index = range.first; index < range.second; ++index) scoreOne(index);
        return true;
    });
    // Several ranges per thread, so that one slow range does not hold the others back.
    const std::size_t rangeSize = std::max<std::size_t>(1, count / (threads * 4));
    // With 100 sessions and 8 threads the range size is 100 / 32 = 3, which makes 34 ranges, the
    // last holding index 99 alone. Below 32 sessions the division gives 0; the lower bound of 1
    // keeps this loop moving forward.
    for (std::size_t start = 0; start < count; start += rangeSize)
        pool.submit({start, std::min(count, start + rangeSize)});
    while (pool.pending() > 0) pool.takeNext();
}

}  // namespace

// Cuts the phrase into runs of token characters and returns the distinct ones in order of first
// appearance: "fix login, fix ui-kit" gives fix, login and ui-kit. Case is left as it is, so the
// caller lower-cases first. A phrase of nothing but punctuation gives an empty list, which
// searchAll treats like an empty query.
std::vector<std::string> ExternalSessionSearchIndex::tokens(std::string_view phrase) {
    std::vector<std::string> found;
    std::unordered_set<std::string> seen;
    std::string run;
    const auto finishRun = [&] {
        // A repeated word is dropped here; otherwise it would earn its weight twice in
        // scoreSession.
        if (!run.empty() && seen.insert(run).second) found.push_back(run);
        run.clear();
    };
    // Moves on by whole scalars, not bytes, so a letter of several bytes is tested once and copied
    // complete.
    for (std::size_t offset = 0; offset < phrase.size();) {
        char32_t scalar = 0;
        const auto length = decodeScalar(phrase, offset, scalar);
        if (isSearchTokenCharacter(scalar)) {
            run.append(phrase.substr(offset, length));
        } else {
            finishRun();
        }
        offset += length;
    }
    // The last run has no separator after it to end it.
    finishRun();
    return found;
}

// Returns at most `limit` characters of the text around the earliest token, plus an ellipsis on
// each side that was cut. Redaction comes before the cut, because a window through the middle of a
// secret could leave a piece the redactor no longer recognises.
std::string ExternalSessionSearchIndex::excerpt(std::string_view text, const std::vector<std::string>& tokens,
                                                std::size_t limit) const {
    const auto cleaned = trimmed(replacingAll(redactor.redact(text).text, "\n", " "));
    std::vector<std::string_view> characters;
    // The views point into `cleaned` and follow one another without gaps; the window below is
    // copied as one stretch between two of them, so `cleaned` must not change from here on.
    forEachGrapheme(cleaned, [&](std::string_view character) {
        characters.push_back(character);
        return true;
    });
    if (characters.size() <= limit) return cleaned;

    // The offset is counted in characters of the lower-cased text and applied to the text as it is.
    std::size_t offset = 0;
    if (!tokens.empty()) {
        const auto lowered = lowercased(cleaned);
        std::size_t firstByte = std::string::npos;
        // `find` gives npos, the largest value, for an absent token, so the minimum ignores it and
        // the earliest hit of any token wins.
        for (const auto& token : tokens) firstByte = std::min(firstByte, lowered.find(token));
        // Lower-casing can change how many bytes a letter takes, so a byte offset would not fit
        // the original text.
        if (firstByte != std::string::npos) offset = graphemeCount(std::string_view(lowered).substr(0, firstByte));
    }
    // A third of the window goes before the match. With a limit of 120, a match at character 200
    // and 500 characters, the window is 160 to 280.
    const std::size_t lead = limit / 3;
    std::size_t start = offset > lead ? offset - lead : 0;
    // Near the end the window slides back to stay full: with 210 characters in that example it
    // starts at 90, not 160. The subtraction cannot wrap, since shorter texts were returned above.
    start = std::min(start, characters.size() - limit);
    const std::size_t end = start + limit;

    std::string window;
    if (start > 0) window += ellipsis;
    const auto first = characters[start].data();
    const auto last = characters[end - 1].data() + characters[end - 1].size();
    window.append(first, static_cast<std::size_t>(last - first));
    if (end < characters.size()) window += ellipsis;
    return window;
}

// Walks back from the last entry to the first one that is more than white space. Without tokens
// the excerpt starts at the beginning of that entry.
std::string ExternalSessionSearchIndex::latestSnippet(const ExternalAgentSession& session) const {
    const auto& entries = session.transcript.entries;
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        if (!trimmed(entry->text).empty()) return excerpt(entry->text, {}, snippetCharacters);
    }
    return std::string(noSummarySnippet);
}

// Every token must be found somewhere in the session, but not all in one place: "login" in the
// name and "crash" in the transcript make a match. One missing token rejects the session, however
// high the rest scored. `bestEntry` points into the session's transcript, so the session must
// outlive the score.
std::optional<ExternalSessionSearchIndex::SessionScore> ExternalSessionSearchIndex::scoreSession(
    const Searched& searched, std::string_view phrase, const std::vector<std::string>& tokens) const {
    const auto& session = *searched.session;
    // A SearchableSession brings its redacted, lower-cased texts along; for a plain session they
    // are made anew in this call.
    const SearchableSession::Texts* kept = searched.searchable ? &searched.searchable->texts(redactor) : nullptr;
    SessionScore found;
    std::vector<bool> tokenMatched(tokens.size(), false);
    // Indexed by the value of ExternalSessionSearchField: four fields and the transcript. A new
    // field needs a larger array.
    std::array<bool, 5> fieldMatched{};

    const auto fields =
        kept ? std::array<std::string, SearchableSession::fieldCount>{} : SearchableSession::fieldTexts(session);
    for (std::size_t field = 0; field < SearchableSession::fieldCount; ++field) {
        const auto [name, weight] = fieldWeights[field];
        const auto text = kept ? kept->fields[field] : lowercased(redactor.redact(fields[field]).text);
        for (std::size_t index = 0; index < tokens.size(); ++index) {
            if (!containsText(text, tokens[index])) continue;
            tokenMatched[index] = true;
            fieldMatched[static_cast<std::size_t>(name)] = true;
            found.total += weight;
        }
        // The phrase earns the weight once more. "login" in the name gives 32 + 32 = 64; a name
        // holding both tokens of a query and also the phrase gives 96.
        if (containsText(text, phrase)) found.total += weight;
    }

    // A token inside the redaction marker can be found in any entry that holds a secret, so then every
    // entry is redacted and searched.
    const std::string marker = lowercased(SecretRedactor::marker);
    // "act", for example, lies inside "[redacted]", so the raw text of an entry cannot rule that
    // token out.
    const bool tokenInMarker = std::any_of(tokens.begin(), tokens.end(),
                                           [&](const std::string& token) { return containsText(marker, token); });
    std::int64_t bestScore = 0;
    const auto& entries = session.transcript.entries;
    for (std::size_t at = 0; at < entries.size(); ++at) {
        const auto& entry = entries[at];
        std::optional<std::string> made;
        if (!kept) {
            made = searchableEntryText(entry.text, tokens, tokenInMarker, redactor);
            // Skipping equals a score of 0: the phrase contains every token, so where no token
            // occurs the phrase cannot occur either.
            if (!made) continue;
        }
        // Kept entries are matched to transcript entries by position, so both lists need the same
        // order and length. `made` is declared outside the branch because this view may point into
        // it.
        const std::string_view text = kept ? std::string_view(kept->entries[at]) : std::string_view(*made);
        std::int64_t entryScore = 0;
        for (std::size_t index = 0; index < tokens.size(); ++index) {
            if (!containsText(text, tokens[index])) continue;
            tokenMatched[index] = true;
            entryScore += entryTokenScore;
        }
        if (containsText(text, phrase)) entryScore += entryPhraseScore;
        if (entryScore < 1) continue;
        fieldMatched[static_cast<std::size_t>(ExternalSessionSearchField::transcript)] = true;
        // The cap holds for each entry, not for the session: three entries of 36 add 108.
        found.total += std::min(entryScore, entryScoreCap);
        // Compares the uncapped scores, so an entry of 60 beats one of 48 as source of the
        // snippet. On a tie the earlier entry stays.
        if (entryScore > bestScore) {
            bestScore = entryScore;
            found.bestEntry = &entry;
        }
    }

    if (std::find(tokenMatched.begin(), tokenMatched.end(), false) != tokenMatched.end()) return std::nullopt;
    // Lists the fields in enum order, each once, whatever order they matched in.
    for (auto field : allCases<ExternalSessionSearchField>()) {
        if (fieldMatched[static_cast<std::size_t>(field)]) found.matchedFields.push_back(field);
    }
    return found;
}

// A session matched by its fields alone has no best entry and shows its latest text instead.
ExternalSessionSearchResult ExternalSessionSearchIndex::result(const ExternalAgentSession& session, SessionScore found,
                                                               const std::vector<std::string>& tokens) const {
    auto snippet =
        found.bestEntry != nullptr ? excerpt(found.bestEntry->text, tokens, snippetCharacters) : latestSnippet(session);
    return {session, found.total, std::move(found.matchedFields), std::move(snippet)};
}

// Scores one session without kept texts. `phrase` and `tokens` must be lower-cased already, as
// searchAll does, because they are compared with lower-cased text.
std::optional<ExternalSessionSearchResult> ExternalSessionSearchIndex::score(
    const ExternalAgentSession& session, std::string_view phrase, const std::vector<std::string>& tokens) const {
    auto found = scoreSession({&session, nullptr}, phrase, tokens);
    if (!found) return std::nullopt;
    return result(session, std::move(*found), tokens);
}

// The three overloads differ in how the sessions arrive and all end in searchAll, which works on
// pointers, so the sessions must stay in place until the search returns.
std::vector<ExternalSessionSearchResult> ExternalSessionSearchIndex::search(
    std::string_view query, const std::vector<ExternalAgentSession>& sessions, std::ptrdiff_t limit,
    std::ptrdiff_t maxSessions) const {
    std::vector<const ExternalAgentSession*> held;
    held.reserve(sessions.size());
    for (const auto& session : sessions) held.push_back(&session);
    return search(query, std::move(held), limit, maxSessions);
}

std::vector<ExternalSessionSearchResult> ExternalSessionSearchIndex::search(
    std::string_view query, std::vector<const ExternalAgentSession*> sessions, std::ptrdiff_t limit,
    std::ptrdiff_t maxSessions) const {
    std::vector<Searched> searched;
    searched.reserve(sessions.size());
    for (const auto* session : sessions) searched.push_back({session, nullptr});
    return searchAll(query, std::move(searched), limit, maxSessions);
}

// The one overload that passes kept texts on, which spares the redaction of fields and entries on
// repeated searches.
std::vector<ExternalSessionSearchResult> ExternalSessionSearchIndex::search(
    std::string_view query, const std::vector<const SearchableSession*>& sessions, std::ptrdiff_t limit,
    std::ptrdiff_t maxSessions) const {
    std::vector<Searched> searched;
    searched.reserve(sessions.size());
    for (const auto* session : sessions) searched.push_back({&session->session(), session});
    return searchAll(query, std::move(searched), limit, maxSessions);
}

std::vector<ExternalSessionSearchResult> ExternalSessionSearchIndex::searchAll(std::string_view query,
                                                                               std::vector<Searched> sessions,
                                                                               std::ptrdiff_t limit,
                                                                               std::ptrdiff_t maxSessions) const {
    auto recent = std::move(sessions);
    // Stable, so sessions updated at the same moment keep the caller's order.
    std::stable_sort(recent.begin(), recent.end(), [](const Searched& left, const Searched& right) {
        return left.session->updatedAt > right.session->updatedAt;
    });
    // Sessions beyond the newest `maxSessions` are not searched at all, even if they would match
    // better. Zero or a negative number counts as 1, here and for `limit` below.
    recent.resize(std::min(recent.size(), static_cast<std::size_t>(std::max<std::ptrdiff_t>(maxSessions, 1))));
    const auto wanted =
        static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(limit, 1, static_cast<std::ptrdiff_t>(maximumResults)));

    const auto cut = graphemePrefix(trimmed(query), maximumQueryCharacters);
    const auto redaction = redactor.redact(cut);
    // A query in which the redactor finds something gives no results, not even the list of recent
    // sessions.
    if (redaction.status != RedactionStatus::clean) return {};
    const auto phrase = lowercased(redaction.text);
    const auto queryTokens = tokens(phrase);

    std::vector<ExternalSessionSearchResult> results;
    // Nothing to look for: the newest sessions are listed with score 0 and no matched fields.
    if (queryTokens.empty()) {
        for (std::size_t index = 0; index < recent.size() && index < wanted; ++index) {
            results.push_back({*recent[index].session, 0, {}, latestSnippet(*recent[index].session)});
        }
        return results;
    }

    // All slots exist before the scoring starts, so each thread writes its own element and the
    // vector never grows under them.
    std::vector<std::optional<SessionScore>> scores(recent.size());
    scoreAll(recent.size(), transcriptBytes(recent),
             [&](std::size_t index) { scores[index] = scoreSession(recent[index], phrase, queryTokens); });

    // Sorting works on indexes, and the results with their snippets are built only for the
    // sessions that survive the cut to `wanted`.
    std::vector<std::size_t> matched;
    for (std::size_t index = 0; index < scores.size(); ++index) {
        if (scores[index]) matched.push_back(index);
    }
    // Equal totals are ordered newest first, and equal times keep their order in `recent`.
    std::stable_sort(matched.begin(), matched.end(), [&](std::size_t left, std::size_t right) {
        if (scores[left]->total != scores[right]->total) return scores[left]->total > scores[right]->total;
        return recent[left].session->updatedAt > recent[right].session->updatedAt;
    });
    if (matched.size() > wanted) matched.resize(wanted);
    results.reserve(matched.size());
    for (auto index : matched) {
        results.push_back(result(*recent[index].session, std::move(*scores[index]), queryTokens));
    }
    return results;
}

}  // namespace tolvarine
