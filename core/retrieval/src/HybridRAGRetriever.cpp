#include "retrieval/HybridRAGRetriever.hpp"

#include "foundation/OrderedWorkPool.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "retrieval/RAGFileParser.hpp"
#include "retrieval/RAGIndexFileSelection.hpp"
#include "retrieval/RAGTokenEstimator.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <queue>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <variant>

namespace tolvarine {

namespace {

using Positions = RAGSnapshotIndex::Positions;
constexpr std::size_t channelCount = EnumTraits<RAGRetrievalChannel>::names.size();

// The channels in the order of their raw values as plain text, the order evidence lists them in.
const std::array<RAGRetrievalChannel, channelCount>& channelsByName() {
    static const auto order = [] {
        std::array<RAGRetrievalChannel, channelCount> channels{};
        for (std::size_t index = 0; index < channelCount; ++index) channels[index] = RAGRetrievalChannel(index);
        std::sort(channels.begin(), channels.end(), [](auto a, auto b) { return enumName(a) < enumName(b); });
        return channels;
    }();
    return order;
}

std::int64_t saturatingSum(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// The path without its last component; the empty text at the project's top.
std::string_view folderOf(std::string_view relativePath) {
    const auto slash = relativePath.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : relativePath.substr(0, slash);
}

// Calls `visit` with the positions of every list in ascending order until it answers false; each list
// is ascending already.
template <typename Visit>
void forEachAscending(const std::vector<Positions>& lists, Visit visit) {
    using Head = std::pair<std::uint32_t, std::size_t>;
    std::priority_queue<Head, std::vector<Head>, std::greater<>> heads;
    std::vector<std::size_t> next(lists.size(), 1);
    for (std::size_t list = 0; list < lists.size(); ++list) {
        if (!lists[list].empty()) heads.emplace(lists[list][0], list);
    }
    while (!heads.empty()) {
        const auto [position, list] = heads.top();
        heads.pop();
        if (!visit(position)) return;
        if (next[list] < lists[list].size()) heads.emplace(lists[list][next[list]++], list);
    }
}

// Runs `work(index)` for every index below `count`: on the shared work pool with `threads` threads, or on
// the calling thread when one thread is asked for, there is one index, or the system starts no thread.
// The pool takes runs of indices, a few per thread, so that its hand-over costs little beside the work.
void runEach(std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& work) {
    using Run = std::pair<std::size_t, std::size_t>;
    if (threads > 1 && count > 1) {
        std::optional<OrderedWorkPool<Run, bool>> pool;
        try {
            pool.emplace(std::min(threads, count), [&](Run& run) {
                for (std::size_t index = run.first; index < run.second; ++index) work(index);
                return true;
            });
        } catch (const std::system_error&) {
            pool.reset();
        }
        if (pool) {
            const std::size_t step = std::max<std::size_t>(1, count / (threads * 4));
            std::size_t runs = 0;
            for (std::size_t first = 0; first < count; first += step, ++runs) {
                pool->submit({first, std::min(count, first + step)});
            }
            while (runs-- > 0) pool->takeNext();
            return;
        }
    }
    for (std::size_t index = 0; index < count; ++index) work(index);
}

// The line feeds in `bytes`, eight bytes at a time.
std::size_t lineFeeds(std::string_view bytes) {
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t low = 0x7F7F7F7F7F7F7F7F;
    std::size_t count = 0;
    std::size_t k = 0;
    for (; k + 8 <= bytes.size(); k += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data() + k, sizeof word);
        const std::uint64_t x = word ^ (ones * '\n');
        // The top bit of each byte of x that is zero, and of no other: adding 0x7F carries into it only
        // from a nonzero low part.
        const std::uint64_t zero = ~(((x & low) + low) | x | low);
        count += static_cast<std::size_t>(((zero >> 7) * ones) >> 56);
    }
    for (; k < bytes.size(); ++k) count += bytes[k] == '\n' ? 1 : 0;
    return count;
}

// The lines of one candidate file, read and proved unchanged once per retrieval, or why it cannot serve.
struct FileLines {
    std::optional<std::string> failure;
    std::string body;
    std::vector<std::string_view> lines;
};

// Only the lines up to `neededLines` are split off: no chunk checked against the file ends after it, and
// a file with more lines gives every such chunk the same excerpt. A file whose size, times and inode are
// still those `state` holds from when the index read it has the bytes it had then, which were valid
// UTF-8 and hashed to the document's fingerprint: it is taken as it is, as a refresh takes it (git's
// rule), and read only as far as its needed lines; any other is read whole, checked and hashed.
void load(FileLines& file, const RAGIndexedDocument& document, const RAGIndexedFileState* state,
          std::int64_t neededLines, const OpenedFolder& project, const SecretRedactor& redactor) {
    const std::string& path = document.relativePath;
    const auto unavailable = [&] { file.failure = "Indexed file became unavailable: " + path; };
    const auto drifted = [&] { file.failure = "Fingerprint drift excluded: " + path; };
    // The secret-path rule reads the project-relative path alone: a project kept under a folder whose
    // name looks secret is retrieved like any other.
    if (redactor.status(path) == RedactionStatus::blocked) return unavailable();
    const auto needed = static_cast<std::size_t>(std::max<std::int64_t>(neededLines, 0));
    const auto isUnchanged = [&](const struct stat& status) {
        return state != nullptr && state->skip == RAGIndexedFileState::Skip::none && state->matches(status);
    };
    // The line feeds in the bytes read so far: with `needed` of them, every needed line is complete.
    std::size_t scanned = 0;
    std::size_t feeds = 0;
    const auto enough = [&](const struct stat& status, std::string_view bytes) {
        if (!isUnchanged(status)) return false;
        feeds += lineFeeds(bytes.substr(scanned));
        scanned = bytes.size();
        return feeds >= needed;
    };
    struct stat status {};
    auto read = project.readFile(path, HybridRAGRetriever::maximumRereadBytes, &status, enough);
    if (const auto* refusal = std::get_if<FileReadRefusal>(&read)) {
        // A file that grew past the limit from an indexed size within it cannot hold the indexed bytes.
        const bool grew = *refusal == FileReadRefusal::tooLarge && document.size >= 0 &&
                          static_cast<std::uint64_t>(document.size) <= HybridRAGRetriever::maximumRereadBytes;
        return grew ? drifted() : unavailable();
    }
    file.body = std::move(std::get<std::string>(read));
    if (!isUnchanged(status)) {
        if (!isValidUtf8(file.body)) return unavailable();
        if (RAGIndexFileSelection::hash(file.body) != document.contentFingerprint) return drifted();
    }
    file.lines = RAGFileParser::lines(file.body, needed);
}

double freshness(Date modifiedAt, Date now) {
    std::int64_t microseconds = 0;
    if (__builtin_sub_overflow(now.time_since_epoch().count(), modifiedAt.time_since_epoch().count(), &microseconds)) {
        return now < modifiedAt ? 1 : 0;
    }
    if (microseconds < 0) return 1;
    const double x = (static_cast<double>(microseconds) / 1e6) / HybridRAGRetriever::freshnessHorizonSeconds;
    return x < 1 ? 1 - x : 0;
}

// What scoring needs beyond the chunk, the same for every candidate of one retrieval.
struct Scoring {
    // The number of plan digests, at least 1.
    double termCount;
    Date now;
    const std::string& projectRoot;
};

// One candidate chunk checked against its file: a reason it was excluded, or its evidence without an id.
struct CandidateOutcome {
    std::optional<std::string> reason;
    std::optional<ContextEvidence> evidence;
};

CandidateOutcome candidateOutcome(const RAGIndexedChunk& chunk, const RAGIndexedDocument& document,
                                  const FileLines& file, const HybridRAGRetriever::Match* match, const Scoring& scoring,
                                  const SecretRedactor& redactor) {
    CandidateOutcome outcome;
    const std::string& path = chunk.relativePath;
    const auto lineCount = static_cast<std::int64_t>(file.lines.size());
    // A range outside 1 <= start <= end is no chunk the index makes.
    if (lineCount < chunk.startLine || chunk.startLine < 1 || chunk.endLine < chunk.startLine) return outcome;
    const std::int64_t lastLine = std::min(chunk.endLine, lineCount);
    const std::string excerpt = RAGFileParser::joinedLines(file.lines, chunk.startLine, lastLine);
    if (RAGIndexFileSelection::hash(excerpt) != chunk.contentFingerprint) {
        outcome.reason = "Chunk drift excluded: " + path + ":" + std::to_string(chunk.startLine);
        return outcome;
    }
    auto redaction = redactor.redact(excerpt);
    if (redaction.status == RedactionStatus::blocked || redaction.text.empty()) return outcome;

    const bool governance = HybridRAGRetriever::isGovernance(path);
    std::vector<RAGRetrievalChannel> channels;
    if (match != nullptr) {
        for (const auto channel : channelsByName()) {
            if (match->channels.test(std::size_t(channel))) channels.push_back(channel);
        }
    } else {
        channels.push_back(RAGRetrievalChannel::structuralExpansion);
    }
    if (governance && std::find(channels.begin(), channels.end(), RAGRetrievalChannel::governance) == channels.end()) {
        channels.push_back(RAGRetrievalChannel::governance);
    }

    const double coverage =
        match != nullptr ? static_cast<double>(match->digestMatches) / scoring.termCount : 1 / scoring.termCount;
    const double frequencyPart = match != nullptr ? 0.125 * static_cast<double>(match->frequency) : 0.125;
    const double relevance = std::min(1.0, 0.75 * coverage + 0.25 * std::min(1.0, frequencyPart));
    double confidence = channels.empty() ? HybridRAGRetriever::channelConfidence(std::nullopt) : 0;
    for (const auto channel : channels)
        confidence = std::max(confidence, HybridRAGRetriever::channelConfidence(channel));
    const double sourceTrust = governance ? 1 - 0.32 : 1.0;
    const double fresh = freshness(document.modifiedAt, scoring.now);
    const double structural = match != nullptr ? 1.0 : 0.65;
    // 0.15 x source trust and 0.15 x structural, written as the constants they give.
    const double trustPart = governance ? 0.102 : 0.15;
    const double structuralPart = match != nullptr ? 0.15 : 0.0975;
    const double total = 0.45 * relevance + 0.15 * confidence + trustPart + 0.10 * fresh + structuralPart;

    std::vector<std::string> matchReasons;
    if (match != nullptr) {
        matchReasons.push_back(std::to_string(match->digestMatches) + " query digest match(es)");
    } else {
        matchReasons.push_back("one-hop structural expansion");
    }
    if (chunk.symbolKind) matchReasons.push_back(*chunk.symbolKind + " declaration chunk");
    if (chunk.isTest) matchReasons.push_back("test mapping");
    if (chunk.isConfiguration) matchReasons.push_back("adjacent configuration");

    auto& evidence = outcome.evidence.emplace();
    evidence.title = path + ":" + std::to_string(chunk.startLine) + "-" + std::to_string(lastLine);
    evidence.excerpt = std::move(redaction.text);
    evidence.source.label = "hybrid RAG";
    evidence.source.path = appendingPathComponent(scoring.projectRoot, path);
    evidence.source.collectedAt = scoring.now;
    evidence.source.trustTier = governance ? TrustTier::governedDocumentation : TrustTier::currentFileFact;
    evidence.tokenEstimate = RAGTokenEstimator::estimate(evidence.excerpt);
    evidence.stale = false;
    evidence.redactionStatus = redaction.status;
    const std::string fingerprint = chunk.contentFingerprint.hex();
    evidence.sourceLocation = RAGSourceLocation::make(path, chunk.startLine, lastLine, fingerprint);
    evidence.contentFingerprint = fingerprint;
    evidence.retrievalChannels = std::move(channels);
    evidence.scoreBreakdown =
        RAGScoreBreakdown::make(relevance, confidence, sourceTrust, std::min(fresh, 1.0), structural, total);
    evidence.structuralDistance = match != nullptr ? 0 : 1;
    evidence.matchReasons = std::move(matchReasons);
    return outcome;
}

}  // namespace

bool HybridRAGRetriever::isGovernance(std::string_view relativePath) {
    const std::string path = lowercased(relativePath);
    for (std::string_view folder :
         {"docs/", ".agents/skills/", ".claude/rules/", ".claude/skills/", ".codex/skills/"}) {
        if (path.starts_with(folder)) return true;
    }
    for (std::string_view file : {"agents.md", "project_context.md", "coding_rules.md", "task_template.md"}) {
        if (path == file) return true;
    }
    return false;
}

double HybridRAGRetriever::channelConfidence(std::optional<RAGRetrievalChannel> channel) {
    if (!channel) return 0.4;
    switch (*channel) {
        case RAGRetrievalChannel::fullText:
            return 0.72;
        case RAGRetrievalChannel::symbolDefinition:
            return 1.0;
        case RAGRetrievalChannel::symbolReference:
            return 0.88;
        case RAGRetrievalChannel::importRelation:
            return 0.84;
        case RAGRetrievalChannel::testMapping:
            return 0.92;
        case RAGRetrievalChannel::gitDiffHunk:
            return 0.98;
        case RAGRetrievalChannel::governance:
            return 0.82;
        case RAGRetrievalChannel::approvedKnowledge:
            return 0.70;
        case RAGRetrievalChannel::localMemory:
            return 0.58;
        case RAGRetrievalChannel::historicalDecision:
            return 0.52;
        case RAGRetrievalChannel::structuralExpansion:
            return 0.65;
    }
    return 0.4;
}

namespace {

// The expansion, with whether the chunk at a position is matched directly (its id a key of the match
// records) as a question rather than a table.
template <typename IsMatched>
std::vector<RAGDigest> expansion(const std::vector<RAGDigest>& directIDs, IsMatched isMatched,
                                 const RAGSnapshotIndex& index, std::int64_t limit) {
    std::vector<RAGDigest> output;
    if (limit < 1) return output;
    const auto maximum = static_cast<std::uint64_t>(limit);
    const auto& chunks = index.snapshot().chunks;

    std::vector<const RAGIndexedChunk*> seeds;
    for (std::size_t position = 0; position < directIDs.size() && position < HybridRAGRetriever::expansionSeeds;
         ++position) {
        if (const auto* chunk = index.chunk(directIDs[position])) seeds.push_back(chunk);
    }
    std::vector<RAGDigest> seedSymbols;
    for (const auto* seed : seeds) {
        if (seed->symbolDigest) seedSymbols.push_back(*seed->symbolDigest);
    }
    std::sort(seedSymbols.begin(), seedSymbols.end());
    seedSymbols.erase(std::unique(seedSymbols.begin(), seedSymbols.end()), seedSymbols.end());

    const std::unordered_set<RAGDigest> direct(directIDs.begin(), directIDs.end());
    std::unordered_set<RAGDigest> added;
    const auto full = [&] { return output.size() >= maximum; };
    const auto admit = [&](const RAGDigest& id) {
        if (full() || direct.contains(id) || !added.insert(id).second) return;
        output.push_back(id);
    };

    // (1) Other declarations of the seed symbols, in snapshot order.
    std::vector<Positions> declaring;
    for (const auto& symbol : seedSymbols) declaring.push_back(index.chunksDeclaring(symbol));
    forEachAscending(declaring, [&](std::uint32_t position) {
        if (full()) return false;
        if (chunks[position].symbolKind) admit(chunks[position].id);
        return true;
    });

    // (2) The first content postings that mention a seed symbol, across all of them in snapshot order:
    // by position, or, for postings read by key, by digest (the seed symbols are sorted) and then in the
    // order they come.
    std::vector<std::pair<std::uint64_t, RAGDigest>> mentions;
    for (std::size_t symbol = 0; symbol < seedSymbols.size(); ++symbol) {
        std::uint64_t taken = 0;
        for (auto& [chunk, position] :
             index.firstContentPostings(seedSymbols[symbol], HybridRAGRetriever::expansionMentions)) {
            mentions.emplace_back(position ? *position : (std::uint64_t{symbol} << 32 | taken), chunk);
            ++taken;
        }
    }
    std::sort(mentions.begin(), mentions.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    if (mentions.size() > HybridRAGRetriever::expansionMentions) mentions.resize(HybridRAGRetriever::expansionMentions);
    for (const auto& mention : mentions) admit(mention.second);

    // (3) The first test chunks that are matched or declare a seed symbol.
    std::vector<std::uint32_t> tests;
    for (const auto position : index.testChunks()) {
        if (tests.size() >= HybridRAGRetriever::expansionTests) break;
        if (isMatched(position)) tests.push_back(position);
    }
    std::size_t declaringTests = 0;
    forEachAscending(declaring, [&](std::uint32_t position) {
        if (!chunks[position].isTest) return true;
        tests.push_back(position);
        return ++declaringTests < HybridRAGRetriever::expansionTests;
    });
    std::sort(tests.begin(), tests.end());
    tests.erase(std::unique(tests.begin(), tests.end()), tests.end());
    if (tests.size() > HybridRAGRetriever::expansionTests) tests.resize(HybridRAGRetriever::expansionTests);
    for (const auto position : tests) admit(chunks[position].id);

    // (4) The first configuration chunks near a seed: one folder a text prefix of the other.
    if (!seeds.empty()) {
        std::vector<std::string_view> seedFolders;
        for (const auto* seed : seeds) seedFolders.push_back(folderOf(seed->relativePath));
        std::sort(seedFolders.begin(), seedFolders.end());
        seedFolders.erase(std::unique(seedFolders.begin(), seedFolders.end()), seedFolders.end());
        std::size_t qualified = 0;
        for (const auto position : index.configurationChunks()) {
            if (qualified >= HybridRAGRetriever::expansionConfigurations) break;
            const auto folder = folderOf(chunks[position].relativePath);
            const bool near = std::any_of(seedFolders.begin(), seedFolders.end(), [&](std::string_view seedFolder) {
                return folder.starts_with(seedFolder) || seedFolder.starts_with(folder);
            });
            if (!near) continue;
            ++qualified;
            admit(chunks[position].id);
        }
    }
    return output;
}

// The direct matches of one retrieval, kept by the position of their chunk (the first with its id), or
// by id for an id the index holds no chunk of (an edge may name one).
class DirectMatches {
public:
    using Match = HybridRAGRetriever::Match;

    explicit DirectMatches(const RAGSnapshotIndex& index)
        : m_index(index), m_slots(index.snapshot().chunks.size(), none) {}

    // The match of the chunk at `position`, the first with its id.
    Match& ofChunk(std::uint32_t position) {
        auto& slot = m_slots[position];
        if (slot == none) {
            slot = static_cast<std::uint32_t>(m_entries.size());
            // The id is pointed at, not copied: most matches never reach the ranking's ties, and reading
            // each matched chunk here would cost a cache miss per chunk.
            m_entries.push_back({&m_index.snapshot().chunks[position].id, {}, position});
        }
        return m_entries[slot].match;
    }

    Match& ofID(const RAGDigest& id) {
        if (const auto position = m_index.chunkPosition(id)) return ofChunk(*position);
        const auto [found, added] = m_unknown.try_emplace(id, m_entries.size());
        if (added) m_entries.push_back({&found->first, {}, std::nullopt});
        return m_entries[found->second].match;
    }

    // The match of the chunk at `position` (the first with its id), or none.
    const Match* find(std::uint32_t position) const {
        const auto slot = m_slots[position];
        return slot == none ? nullptr : &m_entries[slot].match;
    }
    bool isMatched(std::uint32_t position) const { return m_slots[m_index.firstWithSameID(position)] != none; }

    struct Entry {
        const RAGDigest* id;
        Match match;
        std::optional<std::uint32_t> position;
    };
    const std::vector<Entry>& entries() const { return m_entries; }

private:
    static constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();
    const RAGSnapshotIndex& m_index;
    std::vector<std::uint32_t> m_slots;
    std::vector<Entry> m_entries;
    std::unordered_map<RAGDigest, std::size_t> m_unknown;
};

}  // namespace

std::vector<RAGDigest> HybridRAGRetriever::expansionIDs(const std::vector<RAGDigest>& directIDs,
                                                        const MatchTable& matches, const RAGSnapshotIndex& index,
                                                        std::int64_t limit) {
    const auto& chunks = index.snapshot().chunks;
    return expansion(
        directIDs, [&](std::uint32_t position) { return matches.contains(chunks[position].id); }, index, limit);
}

RAGRetrievalResult HybridRAGRetriever::retrieve(const RAGQueryPlan& plan,
                                                std::shared_ptr<const RAGIndexSnapshot> snapshot,
                                                const RAGRetrievalOptions& options) const {
    return retrieve(plan, RAGSnapshotIndex(std::move(snapshot)), options);
}

RAGRetrievalResult HybridRAGRetriever::retrieve(const RAGQueryPlan& plan, const RAGSnapshotIndex& index,
                                                const RAGRetrievalOptions& options) const {
    const auto& snapshot = index.snapshot();
    const auto& chunks = snapshot.chunks;
    const Date now = clock != nullptr ? clock->now() : currentDate();

    // The plan's keys as salted digests of the snapshot: every search term, and the symbols apart.
    std::vector<RAGDigest> termDigests;
    for (const auto& term : plan.allSearchTerms()) termDigests.push_back(RAGDigest::salted(snapshot.salt, term));
    std::sort(termDigests.begin(), termDigests.end());
    termDigests.erase(std::unique(termDigests.begin(), termDigests.end()), termDigests.end());
    std::vector<RAGDigest> symbolDigests;
    for (const auto& symbol : plan.symbols) symbolDigests.push_back(RAGDigest::salted(snapshot.salt, symbol));
    std::sort(symbolDigests.begin(), symbolDigests.end());

    // Direct matches through postings and structure edges, one plan digest at a time.
    DirectMatches matches(index);
    const auto countDigest = [](Match& match, std::size_t digest) {
        if (match.lastDigest == digest) return;
        match.lastDigest = digest;
        ++match.digestMatches;
    };
    // An index read by key may fail to read; the retrieval then goes on with what it read.
    bool unreadable = false;
    const auto reading = [&](const auto& read) {
        if (unreadable) return;
        try {
            read();
        } catch (const std::exception&) {
            unreadable = true;
        }
    };
    for (std::size_t k = 0; k < termDigests.size(); ++k)
        reading([&] {
            const auto& digest = termDigests[k];
            const auto symbolChannel =
                std::size_t(std::binary_search(symbolDigests.begin(), symbolDigests.end(), digest)
                                ? RAGRetrievalChannel::symbolReference
                                : RAGRetrievalChannel::fullText);
            index.forEachPosting(digest, [&](const RAGIndexPosting& posting, std::optional<std::uint32_t> chunkPosition,
                                             std::optional<std::uint32_t>) {
                if (!chunkPosition) return true;
                auto& match = matches.ofChunk(*chunkPosition);
                match.frequency = saturatingSum(match.frequency, posting.frequency);
                countDigest(match, k + 1);
                switch (posting.field) {
                    case RAGPostingField::definition:
                        match.channels.set(std::size_t(RAGRetrievalChannel::symbolDefinition));
                        break;
                    case RAGPostingField::test:
                        match.channels.set(std::size_t(RAGRetrievalChannel::testMapping));
                        break;
                    default:
                        match.channels.set(symbolChannel);
                }
                if (index.isTestChunk(*chunkPosition))
                    match.channels.set(std::size_t(RAGRetrievalChannel::testMapping));
                return true;
            });
            index.forEachEdgeTo(digest, [&](const RAGStructureEdge& edge) {
                auto& match = matches.ofID(edge.sourceChunkID);
                match.frequency = saturatingSum(match.frequency, 1);
                countDigest(match, k + 1);
                match.channels.set(std::size_t(RAGRetrievalChannel::importRelation));
            });
        });

    // Direct matches through path hints: the first hint a chunk's path contains, once per path.
    if (!plan.pathHints.empty()) {
        std::vector<std::string> hints;
        for (const auto& hint : plan.pathHints) hints.push_back(lowercased(hint));
        for (const auto& path : index.chunkPaths()) {
            const bool hinted = std::any_of(hints.begin(), hints.end(), [&](const std::string& hint) {
                return contains(path.lowerCasedPath, hint);
            });
            if (!hinted) continue;
            for (const auto position : path.chunks) {
                auto& match = matches.ofChunk(index.firstWithSameID(position));
                match.frequency = saturatingSum(match.frequency, 2);
                match.channels.set(std::size_t(RAGRetrievalChannel::fullText));
            }
        }
    }

    // The strongest direct matches: more digests, then more weight, then the id ascending.
    struct Ranked {
        std::int64_t digestMatches;
        std::int64_t frequency;
        const RAGDigest* id;
        std::optional<std::uint32_t> position;
    };
    std::vector<Ranked> ranked;
    ranked.reserve(matches.entries().size());
    for (const auto& entry : matches.entries()) {
        ranked.push_back({entry.match.digestMatches, entry.match.frequency, entry.id, entry.position});
    }
    const auto kept = static_cast<std::size_t>(
        std::clamp<std::int64_t>(options.maximumCandidates, 0, static_cast<std::int64_t>(ranked.size())));
    const auto strongerKey = [](const Ranked& a, const Ranked& b) {
        if (a.digestMatches != b.digestMatches) return a.digestMatches > b.digestMatches;
        return a.frequency > b.frequency;
    };
    const auto stronger = [&](const Ranked& a, const Ranked& b) {
        if (strongerKey(a, b) || strongerKey(b, a)) return strongerKey(a, b);
        return *a.id < *b.id;
    };
    // The kept strongest, found by their counts first: only the matches tied with the weakest kept one
    // need their ids compared to choose among them (reading an id reads its chunk).
    const auto first = ranked.begin();
    const auto last = first + static_cast<std::ptrdiff_t>(kept);
    if (kept > 0 && kept < ranked.size()) {
        std::nth_element(first, last - 1, ranked.end(), strongerKey);
        const Ranked weakestKept = *(last - 1);
        const auto tiedFrom =
            std::partition(first, ranked.end(), [&](const Ranked& entry) { return strongerKey(entry, weakestKept); });
        const auto tiedTo = std::partition(tiedFrom, ranked.end(),
                                           [&](const Ranked& entry) { return !strongerKey(weakestKept, entry); });
        std::partial_sort(tiedFrom, last, tiedTo, stronger);
    }
    std::sort(first, last, stronger);
    // The candidates by the position of their chunk (the first with their id), none for an id the index
    // holds no chunk of: a direct match knows its position, an expanded id is looked up.
    std::vector<RAGDigest> candidateIDs;
    std::vector<std::optional<std::uint32_t>> candidatePositions;
    candidateIDs.reserve(kept);
    candidatePositions.reserve(kept);
    for (std::size_t k = 0; k < kept; ++k) {
        candidateIDs.push_back(*ranked[k].id);
        candidatePositions.push_back(ranked[k].position);
    }
    reading([&] {
        const auto expanded = expansion(
            candidateIDs, [&](std::uint32_t position) { return matches.isMatched(position); }, index,
            options.expansionLimit);
        for (const auto& id : expanded) candidatePositions.push_back(index.chunkPosition(id));
    });

    // Evidence. The candidates' files are read and checked, and each candidate chunk is re-read, redacted
    // and scored, on several threads; the outcomes are then taken in candidate order, so that reasons,
    // ids and evidence come out exactly as they would one candidate at a time.
    struct Candidate {
        const RAGIndexedChunk* chunk;
        const Match* match;
        std::size_t file;
    };
    std::vector<Candidate> resolved;
    std::vector<const RAGIndexedDocument*> fileDocuments;
    std::vector<std::int64_t> fileNeededLines;
    // Each path's file ordinal, or `noDocument` for a path the snapshot has no document at.
    constexpr std::size_t noDocument = std::numeric_limits<std::size_t>::max();
    std::unordered_map<std::string_view, std::size_t> fileOrdinals;
    for (const auto& position : candidatePositions) {
        if (!position) continue;
        const auto* chunk = &chunks[*position];
        const auto [ordinal, added] = fileOrdinals.try_emplace(chunk->relativePath, noDocument);
        if (added) {
            if (const auto* document = index.document(chunk->relativePath)) {
                ordinal->second = fileDocuments.size();
                fileDocuments.push_back(document);
                fileNeededLines.push_back(0);
            }
        }
        if (ordinal->second == noDocument) continue;
        fileNeededLines[ordinal->second] = std::max(fileNeededLines[ordinal->second], chunk->endLine);
        resolved.push_back({chunk, matches.find(*position), ordinal->second});
    }
    const std::size_t threads =
        concurrency > 0 ? concurrency : OrderedWorkPool<int, bool>::defaultThreadCount(maximumConcurrency);
    // File by file: read and checked once, then each of its candidate chunks while its text is at hand.
    std::vector<std::vector<std::size_t>> candidatesOfFile(fileDocuments.size());
    for (std::size_t k = 0; k < resolved.size(); ++k) candidatesOfFile[resolved[k].file].push_back(k);
    const Scoring scoring{static_cast<double>(std::max<std::size_t>(termDigests.size(), 1)), now, options.projectRoot};
    std::vector<FileLines> files(fileDocuments.size());
    std::vector<CandidateOutcome> outcomes(resolved.size());
    const OpenedFolder project(options.projectRoot);
    runEach(files.size(), threads, [&](std::size_t fileIndex) {
        auto& file = files[fileIndex];
        load(file, *fileDocuments[fileIndex], index.fileState(fileDocuments[fileIndex]->relativePath),
             fileNeededLines[fileIndex], project, redactor);
        if (file.failure) return;
        for (const auto k : candidatesOfFile[fileIndex]) {
            outcomes[k] = candidateOutcome(*resolved[k].chunk, *fileDocuments[fileIndex], file, resolved[k].match,
                                           scoring, redactor);
        }
        file.lines = {};
        file.body = {};
    });

    std::vector<std::string> reasons = snapshot.degradedReasons;
    if (unreadable) reasons.emplace_back(unreadableIndexReason);
    std::vector<ContextEvidence> candidates;
    for (std::size_t k = 0; k < resolved.size(); ++k) {
        const auto& file = files[resolved[k].file];
        if (file.failure) {
            reasons.push_back(*file.failure);
            continue;
        }
        auto& outcome = outcomes[k];
        if (outcome.reason) reasons.push_back(std::move(*outcome.reason));
        if (!outcome.evidence) continue;
        outcome.evidence->id = makeEvidenceID ? makeEvidenceID() : Uuid::random();
        candidates.push_back(std::move(*outcome.evidence));
    }

    auto evidence = reranker.rank(candidates, plan.taskType, options.tokenBudget, options.maximumFinalChunks);

    std::int64_t usedTokens = 0;
    std::map<std::string, std::int64_t> channelCounts;
    for (const auto& item : evidence) {
        usedTokens = saturatingSum(usedTokens, item.tokenEstimate);
        for (const auto channel : item.retrievalChannels) ++channelCounts[enumString(channel)];
    }
    const auto status = snapshot.status == RAGRetrievalStatus::complete && reasons.empty()
                            ? RAGRetrievalStatus::complete
                            : RAGRetrievalStatus::incomplete;
    auto degradedReasons = RAGQueryPlan::unique(reasons);
    if (degradedReasons.size() > RAGIndexSnapshot::maximumDegradedReasons) {
        degradedReasons.resize(RAGIndexSnapshot::maximumDegradedReasons);
    }

    RAGRetrievalResult result;
    result.plan = plan;
    result.snapshot = index.sharedSnapshot();
    result.diagnostics = RAGRetrievalDiagnostics::make(
        status, snapshot.scannedFileCount, snapshot.skippedFileCount, static_cast<std::int64_t>(candidates.size()),
        static_cast<std::int64_t>(evidence.size()), options.tokenBudget, usedTokens, snapshot.fingerprint,
        std::move(degradedReasons), std::move(channelCounts));
    result.diagnostics.skippedFiles = snapshot.skippedFiles;
    result.candidates = std::move(candidates);
    result.evidence = std::move(evidence);
    return result;
}

}  // namespace tolvarine
