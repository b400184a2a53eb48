#include "retrieval/RAGIndexCoordinator.hpp"

#include "foundation/FileDescriptor.hpp"
#include "foundation/OrderedWorkPool.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "foundation/Uuid.hpp"
#include "retrieval/RAGFileParser.hpp"
#include "retrieval/RAGIndexBuildCancelled.hpp"
#include "retrieval/RAGIndexFileSelection.hpp"
#include "retrieval/RAGIndexOrder.hpp"
#include "retrieval/RAGSnapshotIndex.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <set>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace tolvarine {

namespace {

// A regular file the walk accepted as a candidate, named by its folder's descriptor and its own name so
// that opening it never walks a path that something may have swapped for a link meanwhile.
struct Candidate {
    std::shared_ptr<const FileDescriptor> folder;
    std::string name;
    std::string relativePath;
    RAGIndexLanguage language = RAGIndexLanguage::text;
};

enum class OutcomeKind { skipped, unreadable, reused, parsed };

// What a worker made of one candidate.
struct FileOutcome {
    OutcomeKind kind = OutcomeKind::skipped;
    // Why a skipped or unreadable file was left out.
    RAGSkipReason skipReason = RAGSkipReason::tooLarge;
    RAGIndexedDocument document;
    RAGFileParser::ParsedFile parsed;
    // The file's state, for a reused or parsed file that is not racy.
    std::optional<RAGIndexedFileState> state;
};

// Why a file whose stored state says it was passed over for its text is left out.
RAGSkipReason skipReason(RAGIndexedFileState::Skip skip) {
    return skip == RAGIndexedFileState::Skip::notUTF8 ? RAGSkipReason::notUTF8Text : RAGSkipReason::secretText;
}

// The file system's modification time, within the years a date can be stored in.
Date modificationDate(const struct stat& info) {
    using std::chrono::microseconds;
    constexpr auto first = std::chrono::duration_cast<std::chrono::seconds>(distantPast.time_since_epoch()).count();
    constexpr auto end = std::chrono::duration_cast<std::chrono::seconds>(dateRangeEnd.time_since_epoch()).count();
    const auto seconds = static_cast<std::int64_t>(info.st_mtim.tv_sec);
    if (seconds < first) return distantPast;
    if (seconds >= end) return dateRangeEnd - microseconds(1);
    return Date(microseconds(seconds * 1'000'000 + static_cast<std::int64_t>(info.st_mtim.tv_nsec) / 1000));
}

enum class ReadStatus { read, tooLarge, unreadable };

struct ReadFile {
    ReadStatus status = ReadStatus::unreadable;
    std::string bytes;
    struct stat info {};
};

// Opened without following a link and without blocking: a FIFO swapped in after the walk saw a regular
// file neither blocks the open nor passes the check after it.
constexpr int fileOpenFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

FileDescriptor openCandidate(const Candidate& candidate) {
    return FileDescriptor(::openat(candidate.folder->get(), candidate.name.c_str(), fileOpenFlags));
}

// Reads at most `maximumBytes` of an open regular file. Plain reads rather than a mapping: a file
// truncated by another program while mapped would end the process.
ReadFile readOpenFile(const FileDescriptor& descriptor, std::int64_t maximumBytes) {
    ReadFile file;
    if (!descriptor.isOpen()) return file;
    if (::fstat(descriptor.get(), &file.info) != 0 || !S_ISREG(file.info.st_mode)) return file;
    if (file.info.st_size > maximumBytes) {
        file.status = ReadStatus::tooLarge;
        return file;
    }
    // One byte more than the size tells a file that grew since.
    const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(maximumBytes, 0));
    file.bytes.resize(std::min(static_cast<std::size_t>(file.info.st_size), limit) + 1);
    std::size_t filled = 0;
    while (true) {
        if (filled == file.bytes.size()) {
            if (file.bytes.size() > limit) {
                file.status = ReadStatus::tooLarge;
                file.bytes.clear();
                return file;
            }
            file.bytes.resize(std::min(file.bytes.size() * 2, limit + 1));
        }
        const auto count = ::read(descriptor.get(), file.bytes.data() + filled, file.bytes.size() - filled);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            file.bytes.clear();
            return file;
        }
        if (count == 0) break;
        filled += static_cast<std::size_t>(count);
    }
    file.bytes.resize(filled);
    file.status = ReadStatus::read;
    return file;
}

// What every worker reads and nobody writes while workers run. The salt, the stored documents and their
// states are set before the workers start.
struct WorkContext {
    const SecretRedactor& redactor;
    RAGIndexLimits limits;
    std::int64_t buildStartSeconds = 0;
    std::string salt;
    std::unordered_map<std::string_view, const RAGIndexedDocument*> previousDocuments;
    std::unordered_map<std::string_view, const RAGIndexedFileState*> previousStates;

    // A document whose chunks were cut or dropped is parsed again: its stored records are not whole.
    bool reusable(const RAGIndexedDocument& document) const {
        const auto previous = previousDocuments.find(document.relativePath);
        return previous != previousDocuments.end() &&
               previous->second->contentFingerprint == document.contentFingerprint &&
               previous->second->indexStatus == RAGRetrievalStatus::complete;
    }
};

// A file whose size, times and inode are those stored with its complete document has the document's
// bytes: its records are reused without reading it. The document is made from what the file system says
// now, as a read would make it.
std::optional<FileOutcome> reusedByState(const Candidate& candidate, const WorkContext& context) {
    if (context.previousStates.empty()) return std::nullopt;
    const auto state = context.previousStates.find(candidate.relativePath);
    if (state == context.previousStates.end()) return std::nullopt;
    struct stat info {};
    if (::fstatat(candidate.folder->get(), candidate.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode) || info.st_size > context.limits.maximumFileBytes || !state->second->matches(info)) {
        return std::nullopt;
    }
    using Skip = RAGIndexedFileState::Skip;
    if (const auto skip = state->second->skip; skip != Skip::none) {
        // Passed over again for the text it held when it was read.
        FileOutcome outcome;
        outcome.kind = skip == Skip::notUTF8 ? OutcomeKind::unreadable : OutcomeKind::skipped;
        outcome.skipReason = skipReason(skip);
        outcome.document.relativePath = candidate.relativePath;
        outcome.state = RAGIndexedFileState::of(candidate.relativePath, info, context.buildStartSeconds);
        if (outcome.state) outcome.state->skip = skip;
        return outcome;
    }
    const auto previous = context.previousDocuments.find(candidate.relativePath);
    if (previous == context.previousDocuments.end()) return std::nullopt;
    // A complete document, or one cut by the per-file chunk limit in force now.
    const auto chunkLimit = state->second->chunkLimit;
    const bool complete = previous->second->indexStatus == RAGRetrievalStatus::complete && chunkLimit == 0;
    const bool cutAlike = previous->second->indexStatus == RAGRetrievalStatus::incomplete && chunkLimit > 0 &&
                          chunkLimit == context.limits.maximumChunksPerFile;
    if (!complete && !cutAlike) return std::nullopt;
    FileOutcome outcome;
    outcome.kind = OutcomeKind::reused;
    auto& document = outcome.document;
    document.relativePath = candidate.relativePath;
    document.language = candidate.language;
    document.size = static_cast<std::int64_t>(info.st_size);
    document.modifiedAt = modificationDate(info);
    document.contentFingerprint = previous->second->contentFingerprint;
    document.indexStatus = previous->second->indexStatus;
    outcome.state = RAGIndexedFileState::of(candidate.relativePath, info, context.buildStartSeconds);
    if (outcome.state) outcome.state->chunkLimit = chunkLimit;
    return outcome;
}

// Reuse by state, or read, decode, secret check and hash, then reuse or parse: everything about one file
// that does not depend on the files before it.
FileOutcome examineFile(Candidate& candidate, const WorkContext& context) {
    FileOutcome outcome;
    auto& document = outcome.document;
    document.relativePath = std::move(candidate.relativePath);
    document.language = candidate.language;
    auto read = readOpenFile(openCandidate(candidate), context.limits.maximumFileBytes);
    if (read.status == ReadStatus::tooLarge) return outcome;
    using Skip = RAGIndexedFileState::Skip;
    const auto passedOver = [&](OutcomeKind kind, Skip skip) {
        outcome.kind = kind;
        outcome.skipReason = skipReason(skip);
        outcome.state = RAGIndexedFileState::of(document.relativePath, read.info, context.buildStartSeconds);
        if (outcome.state) outcome.state->skip = skip;
        return std::move(outcome);
    };
    if (read.status == ReadStatus::unreadable) {
        outcome.kind = OutcomeKind::unreadable;
        outcome.skipReason = RAGSkipReason::unreadable;
        return outcome;
    }
    if (!isValidUtf8(read.bytes)) return passedOver(OutcomeKind::unreadable, Skip::notUTF8);
    if (context.redactor.redact(read.bytes).status == RedactionStatus::redacted) {
        return passedOver(OutcomeKind::skipped, Skip::secretText);
    }

    document.size = static_cast<std::int64_t>(read.info.st_size);
    document.modifiedAt = modificationDate(read.info);
    document.contentFingerprint = RAGIndexFileSelection::hash(read.bytes);
    document.indexStatus = RAGRetrievalStatus::complete;
    outcome.state = RAGIndexedFileState::of(document.relativePath, read.info, context.buildStartSeconds);
    if (context.reusable(document)) {
        outcome.kind = OutcomeKind::reused;
        return outcome;
    }
    outcome.parsed = RAGFileParser::parse(read.bytes, document, context.salt, context.limits.maximumChunksPerFile);
    outcome.kind = OutcomeKind::parsed;
    return outcome;
}

struct FolderEntry {
    std::string name;
    unsigned char type = DT_UNKNOWN;
};

// The entries of an open folder, sorted by name; none when it cannot be read.
std::vector<FolderEntry> folderEntries(int folder) {
    std::vector<FolderEntry> entries;
    const int copy = ::dup(folder);
    if (copy < 0) return entries;
    DIR* stream = ::fdopendir(copy);
    if (stream == nullptr) {
        ::close(copy);
        return entries;
    }
    ::rewinddir(stream);
    while (const auto* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        entries.push_back({std::string(name), entry->d_type});
    }
    ::closedir(stream);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return entries;
}

// DT_DIR, DT_REG, or DT_UNKNOWN for anything else (links included), asking the file system when the
// folder listing did not say.
unsigned char entryType(int folder, const FolderEntry& entry) {
    if (entry.type == DT_DIR || entry.type == DT_REG) return entry.type;
    if (entry.type != DT_UNKNOWN) return DT_UNKNOWN;
    struct stat info {};
    if (::fstatat(folder, entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
    if (S_ISDIR(info.st_mode)) return DT_DIR;
    if (S_ISREG(info.st_mode)) return DT_REG;
    return DT_UNKNOWN;
}

// The reused records come in the previous snapshot's order, sorted unless the store handed back
// something else; the parsed ones are sorted and merged in. Keys are unique within a build (a chunk id
// names its path), so a sort needs no stability.
template <typename T, typename Less>
void sortInto(std::vector<T>& reused, std::vector<T>&& parsed, Less less) {
    if (!std::is_sorted(reused.begin(), reused.end(), less)) std::stable_sort(reused.begin(), reused.end(), less);
    std::sort(parsed.begin(), parsed.end(), less);
    RAGIndexOrder::mergeInto(reused, std::move(parsed), less);
}

template <typename T, typename Keep>
void keepOnly(std::vector<T>& records, Keep keep) {
    records.erase(std::remove_if(records.begin(), records.end(), [&](const T& record) { return !keep(record); }),
                  records.end());
}

// The postings of parsed files held compactly for a build that writes them to the store: each distinct
// term digest once, and a posting as the numbers of its term and of its chunk among the parsed chunks,
// in blocks that are sorted each by itself and merged as they are written. A project's two million
// postings then take a seventh of the memory of their records, and never twice that while they grow or
// are sorted.
class PostingTable {
public:
    void add(const RAGIndexPosting& posting, std::uint32_t chunk) {
        const auto [found, added] =
            m_termNumbers.try_emplace(posting.termDigest, static_cast<std::uint32_t>(m_terms.size()));
        if (added) m_terms.push_back(posting.termDigest);
        if (m_blocks.empty() || m_blocks.back().size() == blockSize) m_blocks.emplace_back().reserve(blockSize);
        Entry entry{found->second, chunk, static_cast<std::int16_t>(posting.frequency), posting.field};
        // The index counts 1 or 2; anything wider is kept aside by term and chunk (which make one posting
        // of a build), so that the store sees it as it is.
        if (entry.frequency != posting.frequency || entry.frequency == wide) {
            entry.frequency = wide;
            m_wideFrequencies[{posting.termDigest, posting.chunkID}] = posting.frequency;
        }
        m_blocks.back().push_back(entry);
    }

    bool empty() const { return m_blocks.empty(); }

    // Puts the postings in snapshot order, by term digest then chunk id, given the rank of each parsed
    // chunk by id. Postings added afterwards are not ordered.
    void sort(const std::vector<std::uint32_t>& chunkRanks) {
        std::vector<std::uint32_t> byDigest(m_terms.size());
        for (std::uint32_t term = 0; term < byDigest.size(); ++term) byDigest[term] = term;
        std::sort(byDigest.begin(), byDigest.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return RAGIndexOrder::compare(m_terms[a], m_terms[b]) < 0; });
        std::vector<std::uint32_t> termRanks(m_terms.size());
        std::vector<RAGDigest> sortedTerms(m_terms.size());
        for (std::uint32_t rank = 0; rank < byDigest.size(); ++rank) {
            termRanks[byDigest[rank]] = rank;
            sortedTerms[rank] = m_terms[byDigest[rank]];
        }
        m_terms = std::move(sortedTerms);
        m_termNumbers = {};
        for (auto& block : m_blocks) {
            for (auto& entry : block) {
                entry.term = termRanks[entry.term];
                entry.chunk = chunkRanks[entry.chunk];
            }
            std::sort(block.begin(), block.end(), [](const Entry& a, const Entry& b) { return a.key() < b.key(); });
        }
    }

    // Each posting as a record, the sorted blocks merged; `chunkIDs` gives the id of each chunk number.
    void forEach(const std::vector<RAGDigest>& chunkIDs,
                 const std::function<void(const RAGIndexPosting&)>& visit) const {
        using Head = std::pair<std::uint64_t, std::size_t>;
        std::priority_queue<Head, std::vector<Head>, std::greater<>> heads;
        std::vector<std::size_t> next(m_blocks.size(), 0);
        for (std::size_t block = 0; block < m_blocks.size(); ++block) {
            if (!m_blocks[block].empty()) heads.emplace(m_blocks[block].front().key(), block);
        }
        RAGIndexPosting posting;
        while (!heads.empty()) {
            const auto block = heads.top().second;
            heads.pop();
            const auto& entry = m_blocks[block][next[block]++];
            if (next[block] < m_blocks[block].size()) heads.emplace(m_blocks[block][next[block]].key(), block);
            posting.termDigest = m_terms[entry.term];
            posting.chunkID = chunkIDs[entry.chunk];
            posting.frequency =
                entry.frequency == wide ? m_wideFrequencies.at({posting.termDigest, posting.chunkID}) : entry.frequency;
            posting.field = entry.field;
            visit(posting);
        }
    }

private:
    struct Entry {
        std::uint32_t term;
        std::uint32_t chunk;
        std::int16_t frequency;
        RAGPostingField field;

        std::uint64_t key() const { return std::uint64_t{term} << 32 | chunk; }
    };
    static constexpr std::size_t blockSize = 1 << 16;
    static constexpr std::int16_t wide = std::numeric_limits<std::int16_t>::min();

    std::unordered_map<RAGDigest, std::uint32_t> m_termNumbers;
    std::vector<RAGDigest> m_terms;
    std::vector<std::vector<Entry>> m_blocks;
    std::map<std::pair<RAGDigest, RAGDigest>, std::int64_t> m_wideFrequencies;
};

// What a build that writes to the store made: the rows to write (every document, and the chunks,
// postings and edges of the files parsed anew), and what changed against the stored index it began from.
class BuiltRows final : public RAGIndexRows {
public:
    // Its scalars, documents and file states, and the chunks to write, ascending by id.
    RAGIndexSnapshot snapshot;
    // The postings, by chunk number within `snapshot.chunks`.
    PostingTable postings;
    std::vector<RAGStructureEdge> edges;
    std::optional<RAGIndexChanges> changes;

    const RAGIndexSnapshot& head() const override { return snapshot; }
    void forEachPosting(const std::function<void(const RAGIndexPosting&)>& visit) const override {
        if (postings.empty()) return;
        std::vector<RAGDigest> ids;
        ids.reserve(snapshot.chunks.size());
        for (const auto& chunk : snapshot.chunks) ids.push_back(chunk.id);
        postings.forEach(ids, visit);
    }
    void forEachEdge(const std::function<void(const RAGStructureEdge&)>& visit) const override {
        for (const auto& edge : edges) visit(edge);
    }
};

// One build: the walk on the calling thread, the per-file work on the pool, and the results committed
// in the walk's order.
class IndexBuild {
public:
    IndexBuild(const SecretRedactor& redactor, const RAGIndexLimits& limits, std::size_t threadCount,
               std::stop_token stop)
        : m_limits(limits),
          m_context{redactor, limits, currentUnixSeconds(), {}, {}, {}},
          m_stop(std::move(stop)),
          m_threadCount(threadCount) {}

    using HeadLoaded = std::function<void(const RAGIndexSnapshot& head)>;
    using PreviousLoader = std::function<std::optional<RAGIndexSnapshot>(const HeadLoaded&)>;

    /// Without `load`, every file is read and parsed. With it, the stored index is read on a thread of its
    /// own: as soon as its documents, chunks and file states are there the walk starts, reusing each file
    /// whose state or bytes did not change, while the postings and edges are still being read.
    RAGIndexSnapshot run(std::shared_ptr<const FileDescriptor> root, const PreviousLoader& load) {
        warmUp();
        m_root = std::move(root);
        if (!load) {
            usePrevious(nullptr);
            walkAndCommit();
        } else {
            std::optional<RAGIndexSnapshot> previous;
            std::mutex mutex;
            std::condition_variable headReady;
            bool headSeen = false;
            bool headUsed = false;
            std::exception_ptr loadFailure;
            {
                const std::jthread loader([&] {
                    try {
                        previous = load([&](const RAGIndexSnapshot& head) {
                            usePrevious(&head);
                            const std::lock_guard lock(mutex);
                            headSeen = headUsed = true;
                            headReady.notify_one();
                        });
                    } catch (...) {
                        loadFailure = std::current_exception();
                    }
                    const std::lock_guard lock(mutex);
                    headSeen = true;
                    headReady.notify_one();
                });
                {
                    std::unique_lock lock(mutex);
                    headReady.wait(lock, [&] { return headSeen; });
                }
                if (!headUsed) usePrevious(nullptr);
                walkAndCommit();
            }
            if (headUsed && (loadFailure || !previous)) {
                // Files were reused from an index whose postings and edges could not be read: build afresh.
                IndexBuild fresh(m_context.redactor, m_limits, m_threadCount, m_stop);
                return fresh.run(m_root, {});
            }
            m_previous = std::move(previous);
        }
        if (m_candidateLimitReached && !m_chunkLimitEnded) {
            addReason(std::string(RAGIndexCoordinator::safetyLimitReason));
        }
        return assemble();
    }

    /// A reason given first among the index's degraded reasons that says nothing of the index built (so its
    /// status stays what the build makes it): why it was built from scratch.
    void addNotice(std::string notice) { m_notices.push_back(std::move(notice)); }

    /// A build whose rows go to the store: it begins from the head of the stored index `previous` (none
    /// for a build from scratch) and keeps no records of the files it reuses, which stay stored. Files
    /// parsed anew are compared with their stored records through `store`. None when only a build over
    /// the whole stored index can be exact: when the project chunk limit may be reached, since the
    /// chunks of reused files are not counted here.
    std::optional<BuiltRows> runStored(std::shared_ptr<const FileDescriptor> root, std::optional<RAGIndexHead> previous,
                                       RAGIndexStoring* store) {
        warmUp();
        m_root = std::move(root);
        m_stored = true;
        m_store = store;
        if (previous) {
            m_storedChunkBound = previous->chunkCountBound;
            usePrevious(&previous->snapshot);
        } else {
            usePrevious(nullptr);
        }
        walkAndCommit();
        const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(m_limits.maximumProjectChunks, 0));
        if (m_needsWholeBuild || (m_previousHead && chunkBoundExceeds(limit, 0))) return std::nullopt;
        if (m_candidateLimitReached && !m_chunkLimitEnded) {
            addReason(std::string(RAGIndexCoordinator::safetyLimitReason));
        }
        return assembleRows();
    }

    /// What the build changed against the stored index it began from; none when it began from none, or
    /// when the project chunk limit cut reused records.
    std::optional<RAGIndexChanges> changes(const RAGIndexSnapshot& snapshot) const {
        if (!m_previousHead || m_cutReused) return std::nullopt;
        RAGIndexChanges changes;
        changes.previousSalt = m_previousHead->salt;
        changes.previousFingerprint = m_previousHead->fingerprint;
        changes.previousGeneratedAt = m_previousHead->generatedAt;
        std::set<std::string_view> replaced;
        const auto kept = [&](std::string_view path) {
            return m_reusedPaths.contains(path) || m_reparsedAlike.contains(path) || m_rewrittenPaths.contains(path);
        };
        for (const auto& document : m_previousHead->documents) {
            if (!kept(document.relativePath)) replaced.insert(document.relativePath);
        }
        for (const auto& chunk : m_previousHead->chunks) {
            if (!kept(chunk.relativePath)) replaced.insert(chunk.relativePath);
        }
        for (const auto& document : snapshot.documents) {
            if (!kept(document.relativePath)) replaced.insert(document.relativePath);
        }
        changes.replacedPaths.assign(replaced.begin(), replaced.end());
        changes.replacedChunks = m_replacedChunks;
        std::sort(changes.replacedChunks.begin(), changes.replacedChunks.end());
        changes.replacedChunks.erase(std::unique(changes.replacedChunks.begin(), changes.replacedChunks.end()),
                                     changes.replacedChunks.end());
        // Both lists are sorted by path.
        const auto& before = m_previousHead->documents;
        const auto& after = snapshot.documents;
        std::size_t a = 0;
        std::size_t b = 0;
        while (a < before.size() || b < after.size()) {
            if (b == after.size() || (a < before.size() && before[a].relativePath < after[b].relativePath)) {
                changes.changedDocuments.push_back(before[a++].relativePath);
            } else if (a == before.size() || after[b].relativePath < before[a].relativePath) {
                changes.changedDocuments.push_back(after[b++].relativePath);
            } else {
                if (!(before[a] == after[b])) changes.changedDocuments.push_back(after[b].relativePath);
                ++a;
                ++b;
            }
        }
        return changes;
    }

private:
    struct CommittedFile {
        // Within m_documents, which grows until the walk ends.
        std::size_t document = 0;
        bool reused = false;
        // The file's parsed chunks, in line order, within m_parsedChunks.
        std::size_t firstChunk = 0;
        std::size_t chunkCount = 0;
    };

    // ICU sets up its shared tables lazily, on whichever thread first needs them, behind
    // synchronisation of its own that thread checkers cannot see. One small parse per kind of pattern and
    // one redaction here, before the workers start, does that once on this thread.
    static void warmUp() {
        static const bool warmed = [] {
            for (const auto language : {RAGIndexLanguage::swift, RAGIndexLanguage::typescript, RAGIndexLanguage::python,
                                        RAGIndexLanguage::markdown}) {
                RAGIndexedDocument document;
                document.relativePath = "warm-up";
                document.language = language;
                RAGFileParser::parse("# Title\nimport os\nclass Example:\n", document, "salt", 4);
            }
            return SecretRedactor().redact("token: example").status == RedactionStatus::redacted;
        }();
        (void)warmed;
    }

    static std::int64_t currentUnixSeconds() {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        return static_cast<std::int64_t>(now.tv_sec);
    }

    // The salt and the lookups of the stored index (its documents, chunk counts and file states), set
    // before any worker starts. The head is copied: the loader goes on reading into it.
    void usePrevious(const RAGIndexSnapshot* head) {
        if (head == nullptr) {
            m_context.salt = lowercased(Uuid::random().text());
            return;
        }
        m_previousHead.emplace();
        m_previousHead->fingerprint = head->fingerprint;
        m_previousHead->salt = head->salt;
        m_previousHead->generatedAt = head->generatedAt;
        m_previousHead->documents = head->documents;
        m_previousHead->fileStates = head->fileStates;
        m_previousHead->chunks = head->chunks;
        m_context.salt = head->salt;
        for (const auto& document : m_previousHead->documents) {
            m_context.previousDocuments.emplace(document.relativePath, &document);
        }
        for (const auto& state : m_previousHead->fileStates) {
            m_context.previousStates.emplace(state.relativePath, &state);
        }
        for (const auto& chunk : m_previousHead->chunks) ++m_previousChunkCounts[chunk.relativePath];
    }

    std::size_t window() const { return 4 * m_threadCount; }

    // Each file reused by its state, or read, hashed and parsed, on the pool, in batches; the outcomes are
    // committed in walk order.
    void walkAndCommit() {
        Pool pool(m_threadCount, [this](Batch& batch) {
            std::vector<FileOutcome> outcomes;
            outcomes.reserve(batch.size());
            for (auto& candidate : batch) {
                auto reused = reusedByState(candidate, m_context);
                outcomes.push_back(reused ? std::move(*reused) : examineFile(candidate, m_context));
            }
            return outcomes;
        });
        m_pool = &pool;
        walkFolder(m_root, "", 0);
        submitBatch();
        while (!m_chunkLimitEnded && pool.pending() > 0) {
            checkStop();
            commitNextBatch();
        }
        m_pool = nullptr;
    }

    void checkStop() const {
        if (m_stop.stop_requested()) throw RAGIndexBuildCancelled();
    }

    void addReason(std::string reason) { m_reasons.push_back(std::move(reason)); }

    void walkFolder(const std::shared_ptr<const FileDescriptor>& folder, const std::string& prefix, std::size_t depth) {
        for (auto& entry : folderEntries(folder->get())) {
            if (m_walkEnded) return;
            checkStop();
            std::string relative = prefix.empty() ? entry.name : prefix + "/" + entry.name;
            if (!isValidUtf8(entry.name)) {
                passOverNamed(folder->get(), entry, relative);
                continue;
            }
            if (RAGIndexFileSelection::shouldSkip(relative, entry.type == DT_DIR, m_context.redactor)) continue;
            const auto type = entryType(folder->get(), entry);
            if (type == DT_DIR) {
                if (depth >= RAGIndexCoordinator::maximumFolderDepth) {
                    passOver(relative, RAGSkipReason::tooDeep);
                    continue;
                }
                FileDescriptor child(
                    ::openat(folder->get(), entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (!child.isOpen()) continue;
                walkFolder(std::make_shared<const FileDescriptor>(std::move(child)), relative, depth + 1);
                continue;
            }
            if (type != DT_REG) continue;
            const auto language = RAGIndexFileSelection::language(entry.name, relative);
            if (!language) continue;
            offer(Candidate{folder, std::move(entry.name), std::move(relative), *language});
        }
    }

    // An entry whose name is not UTF-8 cannot be named in the index: it is passed over, and counted and
    // listed when its name would otherwise have made it a candidate or a folder walked.
    void passOverNamed(int folder, const FolderEntry& entry, const std::string& relative) {
        const auto readable = decodeUtf8Lossy(relative);
        if (RAGIndexFileSelection::shouldSkip(readable, entry.type == DT_DIR, m_context.redactor)) return;
        const auto type = entryType(folder, entry);
        if (type != DT_DIR && (type != DT_REG || !RAGIndexFileSelection::language(entry.name, readable))) return;
        passOver(relative, RAGSkipReason::nameNotUTF8);
    }

    // An entry the walk met and does not index: counted as scanned and skipped, and listed while the list
    // has room.
    void passOver(std::string_view relativePath, RAGSkipReason reason) {
        ++m_scanned;
        ++m_skipped;
        listSkipped(relativePath, reason);
    }

    void listSkipped(std::string_view relativePath, RAGSkipReason reason) {
        if (m_skippedFiles.size() >= RAGIndexSnapshot::maximumSkippedFiles) return;
        // The name comes from the project, like any text that is shown.
        m_skippedFiles.push_back({m_context.redactor.redact(RAGSkippedFile::shownPath(relativePath)).text, reason});
    }

    void offer(Candidate candidate) {
        if (m_submitted >= m_limits.maximumCandidateFiles) {
            m_candidateLimitReached = true;
            m_walkEnded = true;
            return;
        }
        ++m_submitted;
        // A batch holds many files a stored state may vouch for, each one status call, or a few to read and
        // parse: each costs a hand-over to the pool that is small beside it.
        m_batchCost += m_context.previousStates.contains(candidate.relativePath) ? 1 : 16;
        m_batch.push_back(std::move(candidate));
        if (m_batchCost >= 64) submitBatch();
    }

    void submitBatch() {
        if (m_batch.empty()) return;
        m_pool->submit(std::move(m_batch));
        m_batch = {};
        m_batchCost = 0;
        // Results are taken once the walk runs far enough ahead, which bounds what waits in memory (and
        // the folders held open for the files waiting).
        while (!m_walkEnded && m_pool->pending() > window()) commitNextBatch();
    }

    // Commits the outcomes of the oldest batch not yet taken, in order, until the project chunk limit ends
    // the walk.
    void commitNextBatch() {
        for (auto& outcome : m_pool->takeNext()) {
            if (m_chunkLimitEnded) return;
            commit(std::move(outcome));
        }
    }

    void commit(FileOutcome outcome) {
        ++m_scanned;
        auto& document = outcome.document;
        switch (outcome.kind) {
            case OutcomeKind::skipped:
                ++m_skipped;
                listSkipped(document.relativePath, outcome.skipReason);
                if (outcome.state) m_fileStates.push_back(std::move(*outcome.state));
                return;
            case OutcomeKind::unreadable:
                ++m_skipped;
                listSkipped(document.relativePath, outcome.skipReason);
                addReason(std::string(RAGIndexCoordinator::unreadableFilePrefix) + document.relativePath);
                if (outcome.state) m_fileStates.push_back(std::move(*outcome.state));
                return;
            case OutcomeKind::reused: {
                const auto previous = m_context.previousDocuments.find(document.relativePath);
                const std::string_view path = previous->first;
                // Reused as cut by the per-file chunk limit, as its parse would be.
                if (document.indexStatus != RAGRetrievalStatus::complete) {
                    addReason(std::string(RAGIndexCoordinator::fileChunkLimitPrefix) + document.relativePath);
                }
                m_reusedPaths.insert(path);
                const auto counted = m_previousChunkCounts.find(path);
                const std::size_t chunks = counted == m_previousChunkCounts.end() ? 0 : counted->second;
                m_chunkCount += chunks;
                m_files.push_back({m_documents.size(), true, 0, chunks});
                m_documents.push_back(std::move(document));
                if (outcome.state) m_fileStates.push_back(std::move(*outcome.state));
                return;
            }
            case OutcomeKind::parsed:
                break;
        }
        auto& parsed = outcome.parsed;
        const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(m_limits.maximumProjectChunks, 0));
        if (m_stored && m_previousHead && chunkBoundExceeds(limit, parsed.chunks.size())) {
            m_needsWholeBuild = m_chunkLimitEnded = m_walkEnded = true;
            return;
        }
        if (m_chunkCount + parsed.chunks.size() > limit) {
            document.indexStatus = RAGRetrievalStatus::incomplete;
            m_documents.push_back(std::move(document));
            addReason(std::string(RAGIndexCoordinator::safetyLimitReason));
            m_chunkLimitEnded = true;
            m_walkEnded = true;
            return;
        }
        if (parsed.cutByChunkLimit) {
            document.indexStatus = RAGRetrievalStatus::incomplete;
            addReason(std::string(RAGIndexCoordinator::fileChunkLimitPrefix) + document.relativePath);
        }
        m_files.push_back({m_documents.size(), false, m_parsedChunks.size(), parsed.chunks.size()});
        if (outcome.state && (document.indexStatus == RAGRetrievalStatus::complete || parsed.cutByChunkLimit)) {
            if (parsed.cutByChunkLimit) outcome.state->chunkLimit = m_limits.maximumChunksPerFile;
            m_fileStates.push_back(std::move(*outcome.state));
        }
        m_chunkCount += parsed.chunks.size();
        if (m_stored) {
            commitStored(document.relativePath, parsed);
            m_documents.push_back(std::move(document));
            return;
        }
        m_documents.push_back(std::move(document));
        std::move(parsed.chunks.begin(), parsed.chunks.end(), std::back_inserter(m_parsedChunks));
        std::move(parsed.postings.begin(), parsed.postings.end(), std::back_inserter(m_parsedPostings));
        std::move(parsed.edges.begin(), parsed.edges.end(), std::back_inserter(m_parsedEdges));
    }

    // Whether the stored chunks, at most the bound, with those parsed so far and `more` could exceed the
    // project chunk limit.
    bool chunkBoundExceeds(std::size_t limit, std::size_t more) const {
        const auto bound = static_cast<std::uint64_t>(std::max<std::int64_t>(m_storedChunkBound, 0));
        return bound + m_chunkCount + more > limit;
    }

    // A parsed file of a build that writes to the store. When it had stored records, only what differs
    // from them is written: nothing when its parse made them again; when every chunk it shares with them
    // kept its record, postings and edges, the chunks that are gone are deleted and the new ones written
    // with their postings and edges; otherwise, or when its stored records cannot be read, all its rows
    // are written anew. The postings are kept compactly.
    void commitStored(const std::string& path, RAGFileParser::ParsedFile& parsed) {
        const auto previous = m_context.previousDocuments.find(path);
        if (previous != m_context.previousDocuments.end() && m_store != nullptr) {
            std::optional<RAGIndexRecords> stored;
            try {
                stored = m_store->loadRAGIndexRecords({path});
            } catch (const std::exception&) {
                stored.reset();
            }
            if (const auto changed = stored ? chunkChanges(*stored, parsed) : std::nullopt) {
                const std::string_view kept = previous->first;
                if (changed->gone.empty() && changed->added.empty()) {
                    // Its records stay stored; the build keeps none of them.
                    m_reparsedAlike.insert(kept);
                    return;
                }
                m_rewrittenPaths.insert(kept);
                m_replacedChunks.insert(m_replacedChunks.end(), changed->gone.begin(), changed->gone.end());
                // A row a new chunk's id may name already (one that could not be read) goes first.
                m_replacedChunks.insert(m_replacedChunks.end(), changed->added.begin(), changed->added.end());
                const auto isAdded = [&](const RAGDigest& id) { return changed->added.contains(id); };
                std::erase_if(parsed.chunks, [&](const RAGIndexedChunk& chunk) { return !isAdded(chunk.id); });
                std::erase_if(parsed.postings,
                              [&](const RAGIndexPosting& posting) { return !isAdded(posting.chunkID); });
                std::erase_if(parsed.edges, [&](const RAGStructureEdge& edge) { return !isAdded(edge.sourceChunkID); });
            }
        }
        const auto first = static_cast<std::uint32_t>(m_parsedChunks.size());
        for (const auto& posting : parsed.postings) {
            // Chunk by chunk: a posting names one of the few chunks of its file.
            std::uint32_t chunk = first;
            while (chunk - first < parsed.chunks.size() && parsed.chunks[chunk - first].id != posting.chunkID) ++chunk;
            if (chunk - first == parsed.chunks.size()) continue;
            m_postingTable.add(posting, chunk);
        }
        std::move(parsed.chunks.begin(), parsed.chunks.end(), std::back_inserter(m_parsedChunks));
        std::move(parsed.edges.begin(), parsed.edges.end(), std::back_inserter(m_parsedEdges));
    }

    // The chunks of a file's stored records that its parse no longer makes, and those it makes anew;
    // none when a chunk of both differs in its record, postings or edges.
    struct ChunkChanges {
        std::vector<RAGDigest> gone;
        std::unordered_set<RAGDigest> added;
    };
    static std::optional<ChunkChanges> chunkChanges(const RAGIndexRecords& stored,
                                                    const RAGFileParser::ParsedFile& parsed) {
        std::unordered_map<RAGDigest, const RAGIndexedChunk*> parsedChunks;
        for (const auto& chunk : parsed.chunks) parsedChunks.emplace(chunk.id, &chunk);
        std::unordered_set<RAGDigest> storedIDs;
        ChunkChanges changes;
        for (const auto& chunk : stored.chunks) {
            storedIDs.insert(chunk.id);
            const auto found = parsedChunks.find(chunk.id);
            if (found == parsedChunks.end()) {
                changes.gone.push_back(chunk.id);
            } else if (!(*found->second == chunk)) {
                return std::nullopt;
            }
        }
        for (const auto& chunk : parsed.chunks) {
            if (!storedIDs.contains(chunk.id)) changes.added.insert(chunk.id);
        }
        // The chunks of both keep their postings and edges, compared as whole records.
        const auto shared = [&](const RAGDigest& id) { return storedIDs.contains(id) && parsedChunks.contains(id); };
        const auto sameRecords = [&](const auto& storedList, const auto& parsedList, auto chunkOf, auto key) {
            using Record = std::remove_cvref_t<decltype(storedList.front())>;
            std::vector<Record> a;
            std::vector<Record> b;
            for (const auto& record : storedList) {
                if (shared(chunkOf(record))) a.push_back(record);
            }
            for (const auto& record : parsedList) {
                if (shared(chunkOf(record))) b.push_back(record);
            }
            const auto less = [&](const Record& x, const Record& y) { return key(x) < key(y); };
            std::sort(a.begin(), a.end(), less);
            std::sort(b.begin(), b.end(), less);
            return a == b;
        };
        const bool postingsAlike = sameRecords(
            stored.postings, parsed.postings, [](const RAGIndexPosting& posting) { return posting.chunkID; },
            [](const RAGIndexPosting& posting) {
                return std::tie(posting.termDigest, posting.chunkID, posting.field, posting.frequency);
            });
        const bool edgesAlike = sameRecords(
            stored.edges, parsed.edges, [](const RAGStructureEdge& edge) { return edge.sourceChunkID; },
            [](const RAGStructureEdge& edge) {
                return std::tie(edge.sourceChunkID, edge.targetDigest, edge.kind, edge.distance);
            });
        if (!postingsAlike || !edgesAlike) return std::nullopt;
        return changes;
    }

    // The rows of a build that writes to the store.
    BuiltRows assembleRows() {
        BuiltRows rows;
        // The chunks by id; each posting follows its chunk's rank.
        std::vector<std::uint32_t> byID(m_parsedChunks.size());
        for (std::uint32_t index = 0; index < byID.size(); ++index) byID[index] = index;
        std::sort(byID.begin(), byID.end(), [&](std::uint32_t a, std::uint32_t b) {
            return RAGIndexOrder::chunks(m_parsedChunks[a], m_parsedChunks[b]);
        });
        std::vector<std::uint32_t> ranks(byID.size());
        for (std::uint32_t rank = 0; rank < byID.size(); ++rank) ranks[byID[rank]] = rank;
        byID = {};
        std::sort(m_parsedChunks.begin(), m_parsedChunks.end(), RAGIndexOrder::chunks);
        rows.snapshot.chunks = std::move(m_parsedChunks);
        m_postingTable.sort(ranks);
        rows.postings = std::move(m_postingTable);
        std::sort(m_parsedEdges.begin(), m_parsedEdges.end(), RAGIndexOrder::edges);
        rows.edges = std::move(m_parsedEdges);
        finishHead(rows.snapshot);
        rows.changes = changes(rows.snapshot);
        return rows;
    }

    // The parsed files that had stored records and whose parse made exactly those again (a file a chunk
    // limit left incomplete is parsed on every refresh): their stored rows need no rewriting.
    void findReparsedAlike() {
        if (!m_previous || !m_previousHead) return;
        std::unordered_map<RAGDigest, std::string_view> previousPaths;
        std::unordered_map<RAGDigest, std::string_view> parsedPaths;
        std::unordered_map<std::string_view, std::vector<const RAGIndexedChunk*>> previousChunks;
        std::unordered_map<std::string_view, std::vector<const RAGIndexedChunk*>> parsedChunks;
        for (const auto& file : m_files) {
            if (file.reused) continue;
            // Named by the stored document's path, which outlives the build's own documents.
            const auto previous = m_context.previousDocuments.find(m_documents[file.document].relativePath);
            if (previous == m_context.previousDocuments.end()) continue;
            const std::string_view path = previous->first;
            auto& chunks = parsedChunks[path];
            for (std::size_t index = 0; index < file.chunkCount; ++index) {
                const auto& chunk = m_parsedChunks[file.firstChunk + index];
                chunks.push_back(&chunk);
                parsedPaths.emplace(chunk.id, path);
            }
        }
        if (parsedChunks.empty()) return;
        for (const auto& chunk : m_previous->chunks) {
            const auto found = parsedChunks.find(chunk.relativePath);
            if (found == parsedChunks.end()) continue;
            previousChunks[found->first].push_back(&chunk);
            previousPaths.emplace(chunk.id, found->first);
        }
        const auto byPath = [](const auto& records, const auto& paths, const auto& key) {
            std::unordered_map<std::string_view, std::vector<const std::remove_cvref_t<decltype(records[0])>*>> grouped;
            for (const auto& record : records) {
                const auto found = paths.find(key(record));
                if (found != paths.end()) grouped[found->second].push_back(&record);
            }
            return grouped;
        };
        const auto postingChunk = [](const RAGIndexPosting& posting) { return posting.chunkID; };
        const auto edgeSource = [](const RAGStructureEdge& edge) { return edge.sourceChunkID; };
        auto previousPostings = byPath(m_previous->postings, previousPaths, postingChunk);
        auto parsedPostings = byPath(m_parsedPostings, parsedPaths, postingChunk);
        auto previousEdges = byPath(m_previous->edges, previousPaths, edgeSource);
        auto parsedEdges = byPath(m_parsedEdges, parsedPaths, edgeSource);
        const auto same = [](auto& a, auto& b, auto less) {
            if (a.size() != b.size()) return false;
            const auto byRecord = [&](const auto* x, const auto* y) { return less(*x, *y); };
            std::sort(a.begin(), a.end(), byRecord);
            std::sort(b.begin(), b.end(), byRecord);
            return std::equal(a.begin(), a.end(), b.begin(), [](const auto* x, const auto* y) { return *x == *y; });
        };
        for (auto& [path, chunks] : parsedChunks) {
            if (same(previousChunks[path], chunks, RAGIndexOrder::chunks) &&
                same(previousPostings[path], parsedPostings[path], RAGIndexOrder::postings) &&
                same(previousEdges[path], parsedEdges[path], RAGIndexOrder::edges)) {
                m_reparsedAlike.insert(path);
            }
        }
    }

    RAGIndexSnapshot assemble() {
        findReparsedAlike();
        // The records of reused files, kept in place in the previous snapshot's own (sorted) order.
        std::vector<RAGIndexedChunk> chunks;
        std::vector<RAGIndexPosting> postings;
        std::vector<RAGStructureEdge> edges;
        if (m_previous && !m_reusedPaths.empty()) {
            std::unordered_set<RAGDigest> reusedChunks;
            reusedChunks.reserve(m_previous->chunks.size());
            for (const auto& chunk : m_previous->chunks) {
                if (m_reusedPaths.contains(chunk.relativePath)) reusedChunks.insert(chunk.id);
            }
            chunks = std::move(m_previous->chunks);
            postings = std::move(m_previous->postings);
            edges = std::move(m_previous->edges);
            keepOnly(chunks, [&](const RAGIndexedChunk& chunk) { return reusedChunks.contains(chunk.id); });
            keepOnly(postings, [&](const RAGIndexPosting& posting) { return reusedChunks.contains(posting.chunkID); });
            keepOnly(edges, [&](const RAGStructureEdge& edge) { return reusedChunks.contains(edge.sourceChunkID); });
        }

        // Reused files were added without the project chunk limit, so the whole can exceed it.
        const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(m_limits.maximumProjectChunks, 0));
        if (chunks.size() + m_parsedChunks.size() > limit) cutToChunkLimit(chunks, postings, edges, limit);

        RAGIndexSnapshot snapshot;
        sortInto(chunks, std::move(m_parsedChunks), RAGIndexOrder::chunks);
        sortInto(postings, std::move(m_parsedPostings), RAGIndexOrder::postings);
        sortInto(edges, std::move(m_parsedEdges), RAGIndexOrder::edges);
        snapshot.chunks = std::move(chunks);
        snapshot.postings = std::move(postings);
        snapshot.edges = std::move(edges);
        finishHead(snapshot);
        return snapshot;
    }

    // Everything of the snapshot but its chunks, postings and edges: the documents in order, the
    // fingerprint, salt, status, reasons, time, counts and file states.
    void finishHead(RAGIndexSnapshot& snapshot) {
        std::stable_sort(m_documents.begin(), m_documents.end(), RAGIndexOrder::documents);
        std::string lines;
        for (const auto& document : m_documents) {
            if (!lines.empty()) lines.push_back('\n');
            lines += document.relativePath;
            lines.push_back(':');
            lines += document.contentFingerprint.hex();
        }
        snapshot.fingerprint = RAGIndexFileSelection::hash(lines).hex();
        snapshot.salt = m_context.salt;

        const bool anyIncomplete = std::any_of(m_documents.begin(), m_documents.end(), [](const auto& document) {
            return document.indexStatus != RAGRetrievalStatus::complete;
        });
        snapshot.status =
            m_reasons.empty() && !anyIncomplete ? RAGRetrievalStatus::complete : RAGRetrievalStatus::incomplete;
        m_reasons.insert(m_reasons.begin(), m_notices.begin(), m_notices.end());
        if (m_reasons.size() > RAGIndexSnapshot::maximumDegradedReasons) {
            m_reasons.resize(RAGIndexSnapshot::maximumDegradedReasons);
        }
        snapshot.degradedReasons = std::move(m_reasons);
        // Stored to the whole second, so that the snapshot returned is the one a load gives back.
        snapshot.generatedAt = wholeSeconds(currentDate());
        snapshot.documents = std::move(m_documents);
        snapshot.scannedFileCount = m_scanned;
        snapshot.skippedFileCount = m_skipped;
        snapshot.skippedFiles = std::move(m_skippedFiles);
        // The states of the documents that are still complete, or cut by the per-file chunk limit alone (the
        // project chunk limit may have cut some).
        std::unordered_set<std::string_view> incomplete;
        for (const auto& document : snapshot.documents) {
            if (document.indexStatus != RAGRetrievalStatus::complete) incomplete.insert(document.relativePath);
        }
        std::erase_if(m_fileStates, [&](const RAGIndexedFileState& state) {
            return incomplete.contains(state.relativePath) &&
                   (state.chunkLimit == 0 || m_projectCutPaths.contains(state.relativePath));
        });
        std::sort(m_fileStates.begin(), m_fileStates.end(),
                  [](const auto& a, const auto& b) { return a.relativePath < b.relativePath; });
        snapshot.fileStates = std::move(m_fileStates);
    }

    // Keeps the first `limit` chunks in the order they were collected (file by file in walk order, each
    // file's chunks in its own order), the postings and edges of those only, and marks every document
    // that lost a chunk incomplete.
    void cutToChunkLimit(std::vector<RAGIndexedChunk>& reused, std::vector<RAGIndexPosting>& reusedPostings,
                         std::vector<RAGStructureEdge>& reusedEdges, std::size_t limit) {
        std::unordered_map<std::string_view, std::vector<RAGDigest>> reusedByPath;
        for (const auto& chunk : reused) reusedByPath[chunk.relativePath].push_back(chunk.id);
        std::unordered_set<RAGDigest> kept;
        const auto take = [&](const CommittedFile& file, const RAGDigest& id) {
            if (kept.size() < limit) {
                kept.insert(id);
            } else {
                m_documents[file.document].indexStatus = RAGRetrievalStatus::incomplete;
                m_projectCutPaths.insert(m_documents[file.document].relativePath);
            }
        };
        for (const auto& file : m_files) {
            if (file.reused) {
                for (const auto& id : reusedByPath[m_documents[file.document].relativePath]) take(file, id);
            } else {
                for (std::size_t index = 0; index < file.chunkCount; ++index) {
                    take(file, m_parsedChunks[file.firstChunk + index].id);
                }
            }
        }
        const auto keptChunk = [&](const RAGIndexedChunk& chunk) { return kept.contains(chunk.id); };
        const auto keptPosting = [&](const RAGIndexPosting& posting) { return kept.contains(posting.chunkID); };
        const auto keptEdge = [&](const RAGStructureEdge& edge) { return kept.contains(edge.sourceChunkID); };
        keepOnly(reused, keptChunk);
        keepOnly(m_parsedChunks, keptChunk);
        keepOnly(reusedPostings, keptPosting);
        keepOnly(m_parsedPostings, keptPosting);
        keepOnly(reusedEdges, keptEdge);
        keepOnly(m_parsedEdges, keptEdge);
        m_cutReused = true;
        addReason(std::string(RAGIndexCoordinator::projectChunkLimitReason));
    }

    RAGIndexLimits m_limits;
    std::optional<RAGIndexSnapshot> m_previous;
    WorkContext m_context;
    std::stop_token m_stop;
    std::size_t m_threadCount;
    std::shared_ptr<const FileDescriptor> m_root;
    std::unordered_map<std::string_view, std::size_t> m_previousChunkCounts;

    std::optional<RAGIndexSnapshot> m_previousHead;
    bool m_cutReused = false;
    // Paths within m_previousHead.
    std::unordered_set<std::string_view> m_reparsedAlike;
    // Paths within m_previousHead parsed anew whose rows are rewritten chunk by chunk, and those chunks.
    std::unordered_set<std::string_view> m_rewrittenPaths;
    std::vector<RAGDigest> m_replacedChunks;
    std::vector<RAGIndexedFileState> m_fileStates;
    // Documents that lost chunks to the project chunk limit.
    std::set<std::string> m_projectCutPaths;

    // A build whose rows go to the store (`runStored`).
    bool m_stored = false;
    RAGIndexStoring* m_store = nullptr;
    std::int64_t m_storedChunkBound = 0;
    bool m_needsWholeBuild = false;
    PostingTable m_postingTable;

    using Batch = std::vector<Candidate>;
    using Pool = OrderedWorkPool<Batch, std::vector<FileOutcome>>;
    Pool* m_pool = nullptr;
    // The files the walk met that are not yet submitted, and what they will cost.
    Batch m_batch;
    std::size_t m_batchCost = 0;
    std::int64_t m_submitted = 0;
    bool m_walkEnded = false;
    bool m_candidateLimitReached = false;
    bool m_chunkLimitEnded = false;

    std::int64_t m_scanned = 0;
    std::int64_t m_skipped = 0;
    std::vector<RAGSkippedFile> m_skippedFiles;
    std::vector<std::string> m_reasons;
    std::vector<std::string> m_notices;
    std::size_t m_chunkCount = 0;
    std::vector<RAGIndexedDocument> m_documents;
    std::vector<CommittedFile> m_files;
    std::unordered_set<std::string_view> m_reusedPaths;
    std::vector<RAGIndexedChunk> m_parsedChunks;
    std::vector<RAGIndexPosting> m_parsedPostings;
    std::vector<RAGStructureEdge> m_parsedEdges;
};

}  // namespace

RAGIndexCoordinator::RAGIndexCoordinator(std::optional<std::string> databasePath, SecretRedactor redactor,
                                         RAGIndexLimits limits, RAGIndexStoreOpener openStore, std::size_t threadCount)
    : m_databasePath(std::move(databasePath)),
      m_redactor(std::move(redactor)),
      m_limits(limits),
      m_openStore(std::move(openStore)),
      m_threadCount(threadCount == 0 ? OrderedWorkPool<int, int>::defaultThreadCount() : threadCount) {}

RAGIndexSnapshot RAGIndexCoordinator::refresh(std::string_view projectRoot, std::stop_token stop) const {
    return build(projectRoot, false, std::move(stop));
}

RAGIndexSnapshot RAGIndexCoordinator::rebuild(std::string_view projectRoot, std::stop_token stop) const {
    return build(projectRoot, true, std::move(stop));
}

std::optional<RAGIndexSnapshot> RAGIndexCoordinator::loadPrevious(
    const std::function<void(const RAGIndexSnapshot&)>& headLoaded) const {
    try {
        return m_openStore(*m_databasePath)->loadRAGIndexSnapshotHeadFirst(headLoaded);
    } catch (const std::exception&) {
        // An index that cannot be read is rebuilt from scratch; the write at the end reports the store.
        return std::nullopt;
    }
}

RAGIndexCoordinator::Built RAGIndexCoordinator::buildSnapshot(std::string_view projectRoot, bool forceRebuild,
                                                              const std::stop_token& stop) const {
    if (stop.stop_requested()) throw RAGIndexBuildCancelled();

    // The project folder itself may be reached through a link; nothing below it is.
    const auto rootPath = standardizedPath(projectRoot);
    FileDescriptor root(::open(rootPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.isOpen()) return {RAGIndexSnapshot::empty(notEnumerableReason), false, std::nullopt};

    IndexBuild::PreviousLoader load;
    if (!forceRebuild && m_databasePath && m_openStore) {
        load = [this](const IndexBuild::HeadLoaded& headLoaded) { return loadPrevious(headLoaded); };
    }
    IndexBuild indexBuild(m_redactor, m_limits, m_threadCount, stop);
    auto snapshot = indexBuild.run(std::make_shared<const FileDescriptor>(std::move(root)), load);

    if (stop.stop_requested()) throw RAGIndexBuildCancelled();
    auto changes = indexBuild.changes(snapshot);
    return {std::move(snapshot), m_databasePath && m_openStore, std::move(changes)};
}

void RAGIndexCoordinator::store(const RAGIndexSnapshot& snapshot, const std::optional<RAGIndexChanges>& changes) const {
    const auto store = m_openStore(*m_databasePath);
    if (changes) {
        store->updateRAGIndexSnapshot(snapshot, *changes);
    } else {
        store->replaceRAGIndexSnapshot(snapshot);
    }
}

RAGIndexSnapshot RAGIndexCoordinator::build(std::string_view projectRoot, bool forceRebuild,
                                            std::stop_token stop) const {
    auto built = buildSnapshot(projectRoot, forceRebuild, stop);
    if (built.storable) store(built.snapshot, built.changes);
    return std::move(built.snapshot);
}

std::shared_ptr<const RAGIndexSnapshot> RAGIndexCoordinator::build(
    std::string_view projectRoot, bool forceRebuild, std::stop_token stop,
    const std::function<void(const std::shared_ptr<const RAGIndexSnapshot>&)>& alongside) const {
    auto built = buildSnapshot(projectRoot, forceRebuild, stop);
    const auto snapshot = std::make_shared<const RAGIndexSnapshot>(std::move(built.snapshot));
    if (!built.storable) {
        alongside(snapshot);
        return snapshot;
    }
    std::exception_ptr storeFailure;
    {
        // Joined before anything leaves this scope, a throw from `alongside` included.
        const std::jthread writer([&] {
            try {
                store(*snapshot, built.changes);
            } catch (...) {
                storeFailure = std::current_exception();
            }
        });
        alongside(snapshot);
    }
    if (storeFailure) std::rethrow_exception(storeFailure);
    return snapshot;
}

RAGIndexCoordinator::Update RAGIndexCoordinator::update(std::string_view projectRoot, bool forceRebuild,
                                                        std::stop_token stop, const Alongside& alongside) const {
    const auto callAlongside = [&](const std::shared_ptr<const RAGIndexSnapshot>& snapshot) {
        if (alongside) alongside(snapshot);
    };
    if (!m_databasePath || !m_openStore) {
        const auto snapshot = build(projectRoot, forceRebuild, stop, callAlongside);
        return {snapshot, false};
    }
    if (stop.stop_requested()) throw RAGIndexBuildCancelled();
    const auto rootPath = standardizedPath(projectRoot);
    FileDescriptor opened(::open(rootPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!opened.isOpen()) {
        const auto snapshot = std::make_shared<const RAGIndexSnapshot>(RAGIndexSnapshot::empty(notEnumerableReason));
        callAlongside(snapshot);
        return {snapshot, false};
    }
    const auto root = std::make_shared<const FileDescriptor>(std::move(opened));

    // Another build may store its index between the read of the head and the write; the refresh then
    // begins again from the index now stored, and the second time from scratch.
    bool alongsideCalled = false;
    for (int attempt = 0;; ++attempt) {
        std::unique_ptr<RAGIndexStoring> store;
        std::optional<RAGIndexHead> previous;
        std::vector<std::string> dropped;
        if (!forceRebuild && attempt < 2) {
            try {
                store = m_openStore(*m_databasePath);
                if (store) previous = store->loadRAGIndexHead();
                if (store && !previous) dropped = store->droppedIndexReasons();
            } catch (const std::exception&) {
                // An index that cannot be read is rebuilt from scratch; the write reports the store.
                previous.reset();
            }
        }
        IndexBuild indexBuild(m_redactor, m_limits, m_threadCount, stop);
        for (auto& reason : dropped) indexBuild.addNotice(std::move(reason));
        auto rows = indexBuild.runStored(root, std::move(previous), store.get());
        if (!rows) {
            // Only a build over the whole stored index counts the chunks of reused files.
            auto built = buildSnapshot(projectRoot, forceRebuild, stop);
            const auto snapshot = std::make_shared<const RAGIndexSnapshot>(std::move(built.snapshot));
            std::exception_ptr storeFailure;
            {
                const std::jthread writer([&] {
                    try {
                        this->store(*snapshot, built.changes);
                    } catch (...) {
                        storeFailure = std::current_exception();
                    }
                });
                if (!alongsideCalled) callAlongside(snapshot);
            }
            if (storeFailure) std::rethrow_exception(storeFailure);
            return {snapshot, true};
        }
        if (stop.stop_requested()) throw RAGIndexBuildCancelled();

        // The head without the chunks to write, which stay with the rows.
        auto chunks = std::move(rows->snapshot.chunks);
        const auto snapshot = std::make_shared<const RAGIndexSnapshot>(rows->snapshot);
        rows->snapshot.chunks = std::move(chunks);
        bool written = false;
        std::exception_ptr storeFailure;
        {
            // Joined before anything leaves this scope, a throw from `alongside` included.
            const std::jthread writer([&] {
                try {
                    if (!store) store = m_openStore(*m_databasePath);
                    if (!store) throw std::runtime_error("The project index store could not be opened.");
                    if (rows->changes) {
                        written = store->updateRAGIndex(*rows, *rows->changes);
                    } else {
                        store->replaceRAGIndex(*rows);
                        written = true;
                    }
                } catch (...) {
                    storeFailure = std::current_exception();
                }
            });
            if (!alongsideCalled) {
                alongsideCalled = true;
                callAlongside(snapshot);
            }
        }
        if (storeFailure) std::rethrow_exception(storeFailure);
        if (written) return {snapshot, true};
    }
}

namespace {

// The records of an opened stored index together with the store that reads them, which they outlive
// by nothing: the records go first.
class OpenedStoreRecords final : public RAGKeyedIndexRecords {
public:
    OpenedStoreRecords(std::unique_ptr<RAGIndexStoring> store, std::unique_ptr<RAGKeyedIndexRecords> records)
        : m_store(std::move(store)), m_records(std::move(records)) {}
    ~OpenedStoreRecords() override { m_records.reset(); }
    OpenedStoreRecords(const OpenedStoreRecords&) = delete;
    OpenedStoreRecords& operator=(const OpenedStoreRecords&) = delete;

    std::vector<RAGIndexPosting> postings(const RAGDigest& termDigest) const override {
        return m_records->postings(termDigest);
    }
    std::vector<RAGStructureEdge> edgesTo(const RAGDigest& targetDigest) const override {
        return m_records->edgesTo(targetDigest);
    }

private:
    std::unique_ptr<RAGIndexStoring> m_store;
    std::unique_ptr<RAGKeyedIndexRecords> m_records;
};

}  // namespace

std::shared_ptr<const RAGSnapshotIndex> RAGIndexCoordinator::storedIndex() const {
    if (!m_databasePath || !m_openStore) return nullptr;
    auto store = m_openStore(*m_databasePath);
    if (!store) return nullptr;
    auto opened = store->openRAGIndex();
    if (!opened) return nullptr;
    auto snapshot = std::make_shared<const RAGIndexSnapshot>(std::move(opened->snapshot));
    if (!opened->records) return std::make_shared<const RAGSnapshotIndex>(std::move(snapshot));
    return std::make_shared<const RAGSnapshotIndex>(
        std::move(snapshot), std::make_shared<const OpenedStoreRecords>(std::move(store), std::move(opened->records)));
}

std::optional<RAGIndexSnapshot> RAGIndexCoordinator::storedSnapshot() const {
    if (!m_databasePath || !m_openStore) return std::nullopt;
    return m_openStore(*m_databasePath)->loadRAGIndexSnapshot();
}

}  // namespace tolvarine
