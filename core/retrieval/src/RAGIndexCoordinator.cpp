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

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <thread>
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

// `hashed`: read, checked and hashed, not yet compared with the stored index.
enum class OutcomeKind { skipped, unreadable, hashed, reused, parsed };

// What a worker made of one candidate.
struct FileOutcome {
    OutcomeKind kind = OutcomeKind::skipped;
    RAGIndexedDocument document;
    RAGFileParser::ParsedFile parsed;
};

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

// A file named by its path below the root, each folder on the way opened without following a link.
FileDescriptor openBelow(int root, std::string_view relativePath) {
    FileDescriptor folder;
    int current = root;
    while (true) {
        const auto slash = relativePath.find('/');
        const std::string component(relativePath.substr(0, slash));
        if (slash == std::string_view::npos) return FileDescriptor(::openat(current, component.c_str(), fileOpenFlags));
        folder = FileDescriptor(::openat(current, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder.isOpen()) return folder;
        current = folder.get();
        relativePath.remove_prefix(slash + 1);
    }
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

// What every worker reads and nobody writes while workers run. The salt and the stored documents are set
// before any worker that compares with the stored index starts.
struct WorkContext {
    const SecretRedactor& redactor;
    RAGIndexLimits limits;
    std::string salt;
    std::unordered_map<std::string_view, const RAGIndexedDocument*> previousDocuments;

    // A document whose chunks were cut or dropped is parsed again: its stored records are not whole.
    bool reusable(const RAGIndexedDocument& document) const {
        const auto previous = previousDocuments.find(document.relativePath);
        return previous != previousDocuments.end() &&
               previous->second->contentFingerprint == document.contentFingerprint &&
               previous->second->indexStatus == RAGRetrievalStatus::complete;
    }
};

// Read, decode, secret check and hash; then, when `compare`, reuse or parse: everything about one file
// that does not depend on the files before it.
FileOutcome examineFile(const FileDescriptor& file, std::string relativePath, RAGIndexLanguage language,
                        const WorkContext& context, bool compare) {
    FileOutcome outcome;
    auto& document = outcome.document;
    document.relativePath = std::move(relativePath);
    document.language = language;
    auto read = readOpenFile(file, context.limits.maximumFileBytes);
    if (read.status == ReadStatus::tooLarge) return outcome;
    if (read.status == ReadStatus::unreadable || !isValidUtf8(read.bytes)) {
        outcome.kind = OutcomeKind::unreadable;
        return outcome;
    }
    if (context.redactor.redact(read.bytes).status == RedactionStatus::redacted) return outcome;

    document.size = static_cast<std::int64_t>(read.info.st_size);
    document.modifiedAt = modificationDate(read.info);
    document.contentFingerprint = RAGIndexFileSelection::hash(read.bytes);
    document.indexStatus = RAGRetrievalStatus::complete;
    outcome.kind = OutcomeKind::hashed;
    if (!compare) return outcome;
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

// One build: the walk on the calling thread, the per-file work on the pool, and the results committed
// in the walk's order.
class IndexBuild {
public:
    using PreviousLoader = std::function<std::optional<RAGIndexSnapshot>()>;

    IndexBuild(const SecretRedactor& redactor, const RAGIndexLimits& limits, std::size_t threadCount,
               std::stop_token stop)
        : m_limits(limits), m_context{redactor, limits, {}, {}}, m_stop(std::move(stop)), m_threadCount(threadCount) {}

    /// Without `load`, every file is read and parsed in one pass. With it, the stored index is read on a
    /// thread of its own while the files are read, checked and hashed; then each file is reused or, when
    /// changed, read again and parsed.
    RAGIndexSnapshot run(std::shared_ptr<const FileDescriptor> root, const PreviousLoader& load) {
        warmUp();
        m_root = std::move(root);
        if (!load) {
            usePrevious(std::nullopt);
            walkAndCommit();
        } else {
            std::optional<RAGIndexSnapshot> previous;
            std::exception_ptr loadFailure;
            {
                const std::jthread loader([&] {
                    try {
                        previous = load();
                    } catch (...) {
                        loadFailure = std::current_exception();
                    }
                });
                walkAndHash();
            }
            if (loadFailure) std::rethrow_exception(loadFailure);
            usePrevious(std::move(previous));
            compareAndCommit();
        }
        if (m_candidateLimitReached && !m_chunkLimitEnded) {
            addReason(std::string(RAGIndexCoordinator::safetyLimitReason));
        }
        return assemble();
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

    // The salt and the lookups of the stored index, set before any worker compares a file with it.
    void usePrevious(std::optional<RAGIndexSnapshot> previous) {
        m_previous = std::move(previous);
        m_context.salt = m_previous ? m_previous->salt : lowercased(Uuid::random().text());
        if (!m_previous) return;
        for (const auto& document : m_previous->documents) {
            m_context.previousDocuments.emplace(document.relativePath, &document);
        }
        for (const auto& chunk : m_previous->chunks) ++m_previousChunkCounts[chunk.relativePath];
    }

    std::size_t window() const { return 4 * m_threadCount; }

    // One pass: each file read, hashed and parsed, committed in walk order.
    void walkAndCommit() {
        OrderedWorkPool<Candidate, FileOutcome> pool(m_threadCount, [this](Candidate& candidate) {
            return examineFile(openCandidate(candidate), std::move(candidate.relativePath), candidate.language,
                               m_context, true);
        });
        m_pool = &pool;
        walkFolder(m_root, "", 0);
        while (!m_chunkLimitEnded && pool.pending() > 0) {
            checkStop();
            commit(pool.takeNext());
        }
        m_pool = nullptr;
    }

    // The first of two passes: each file read, checked and hashed, kept in walk order.
    void walkAndHash() {
        OrderedWorkPool<Candidate, FileOutcome> pool(m_threadCount, [this](Candidate& candidate) {
            return examineFile(openCandidate(candidate), std::move(candidate.relativePath), candidate.language,
                               m_context, false);
        });
        m_pool = &pool;
        m_hashing = true;
        walkFolder(m_root, "", 0);
        while (pool.pending() > 0) {
            checkStop();
            m_hashed.push_back(pool.takeNext());
        }
        m_hashing = false;
        m_pool = nullptr;
    }

    // The second pass: each hashed file reused, or read again and parsed on the pool, committed in walk
    // order. Only the files to parse go to the pool; the others wait in line behind any file before them
    // that is still being parsed.
    void compareAndCommit() {
        OrderedWorkPool<FileOutcome, FileOutcome> pool(m_threadCount, [this](FileOutcome& hashed) {
            // What the second read finds is what is indexed, even if the file changed in between.
            auto& document = hashed.document;
            return examineFile(openBelow(m_root->get(), document.relativePath), document.relativePath,
                               document.language, m_context, true);
        });
        // In walk order: an outcome ready to commit, or nothing for the pool's next result.
        std::deque<std::optional<FileOutcome>> line;
        const auto commitFront = [&] {
            commit(line.front() ? std::move(*line.front()) : pool.takeNext());
            line.pop_front();
        };
        for (auto& hashed : m_hashed) {
            if (m_chunkLimitEnded) break;
            checkStop();
            if (hashed.kind != OutcomeKind::hashed) {
                line.emplace_back(std::move(hashed));
            } else if (m_context.reusable(hashed.document)) {
                hashed.kind = OutcomeKind::reused;
                line.emplace_back(std::move(hashed));
            } else {
                pool.submit(std::move(hashed));
                line.emplace_back();
            }
            while (!m_chunkLimitEnded && !line.empty() && (line.front() || pool.pending() > window())) commitFront();
        }
        while (!m_chunkLimitEnded && !line.empty()) {
            checkStop();
            commitFront();
        }
        m_hashed.clear();
    }

    void checkStop() const {
        if (m_stop.stop_requested()) throw RAGIndexBuildCancelled();
    }

    void addReason(std::string reason) { m_reasons.push_back(std::move(reason)); }

    void walkFolder(const std::shared_ptr<const FileDescriptor>& folder, const std::string& prefix, std::size_t depth) {
        for (auto& entry : folderEntries(folder->get())) {
            if (m_walkEnded) return;
            checkStop();
            if (!isValidUtf8(entry.name)) continue;
            std::string relative = prefix.empty() ? entry.name : prefix + "/" + entry.name;
            if (RAGIndexFileSelection::shouldSkip(relative, entry.type == DT_DIR, m_context.redactor)) continue;
            const auto type = entryType(folder->get(), entry);
            if (type == DT_DIR) {
                if (depth >= RAGIndexCoordinator::maximumFolderDepth) continue;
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

    void offer(Candidate candidate) {
        if (m_submitted >= m_limits.maximumCandidateFiles) {
            m_candidateLimitReached = true;
            m_walkEnded = true;
            return;
        }
        ++m_submitted;
        m_pool->submit(std::move(candidate));
        // Results are taken as soon as the walk runs far enough ahead, which bounds what waits in memory
        // (and the folders held open for the files waiting).
        while (!m_walkEnded && m_pool->pending() > window()) {
            if (m_hashing) {
                m_hashed.push_back(m_pool->takeNext());
            } else {
                commit(m_pool->takeNext());
            }
        }
    }

    void commit(FileOutcome outcome) {
        ++m_scanned;
        auto& document = outcome.document;
        switch (outcome.kind) {
            case OutcomeKind::skipped:
                ++m_skipped;
                return;
            case OutcomeKind::unreadable:
                ++m_skipped;
                addReason(std::string(RAGIndexCoordinator::unreadableFilePrefix) + document.relativePath);
                return;
            case OutcomeKind::reused: {
                const auto previous = m_context.previousDocuments.find(document.relativePath);
                const std::string_view path = previous->first;
                m_reusedPaths.insert(path);
                const auto counted = m_previousChunkCounts.find(path);
                const std::size_t chunks = counted == m_previousChunkCounts.end() ? 0 : counted->second;
                m_chunkCount += chunks;
                m_files.push_back({m_documents.size(), true, 0, chunks});
                m_documents.push_back(std::move(document));
                return;
            }
            case OutcomeKind::hashed:  // never committed: the second pass reuses or parses every hashed file
            case OutcomeKind::parsed:
                break;
        }
        auto& parsed = outcome.parsed;
        const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(m_limits.maximumProjectChunks, 0));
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
        m_documents.push_back(std::move(document));
        m_chunkCount += parsed.chunks.size();
        std::move(parsed.chunks.begin(), parsed.chunks.end(), std::back_inserter(m_parsedChunks));
        std::move(parsed.postings.begin(), parsed.postings.end(), std::back_inserter(m_parsedPostings));
        std::move(parsed.edges.begin(), parsed.edges.end(), std::back_inserter(m_parsedEdges));
    }

    RAGIndexSnapshot assemble() {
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
        if (m_reasons.size() > RAGIndexSnapshot::maximumDegradedReasons) {
            m_reasons.resize(RAGIndexSnapshot::maximumDegradedReasons);
        }
        snapshot.degradedReasons = std::move(m_reasons);
        // Stored to the whole second, so that the snapshot returned is the one a load gives back.
        snapshot.generatedAt = wholeSeconds(currentDate());
        snapshot.documents = std::move(m_documents);
        snapshot.scannedFileCount = m_scanned;
        snapshot.skippedFileCount = m_skipped;
        return snapshot;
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
        addReason(std::string(RAGIndexCoordinator::projectChunkLimitReason));
    }

    RAGIndexLimits m_limits;
    std::optional<RAGIndexSnapshot> m_previous;
    WorkContext m_context;
    std::stop_token m_stop;
    std::size_t m_threadCount;
    std::shared_ptr<const FileDescriptor> m_root;
    std::unordered_map<std::string_view, std::size_t> m_previousChunkCounts;

    OrderedWorkPool<Candidate, FileOutcome>* m_pool = nullptr;
    bool m_hashing = false;
    std::vector<FileOutcome> m_hashed;
    std::int64_t m_submitted = 0;
    bool m_walkEnded = false;
    bool m_candidateLimitReached = false;
    bool m_chunkLimitEnded = false;

    std::int64_t m_scanned = 0;
    std::int64_t m_skipped = 0;
    std::vector<std::string> m_reasons;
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

std::optional<RAGIndexSnapshot> RAGIndexCoordinator::loadPrevious() const {
    try {
        return storedSnapshot();
    } catch (const std::exception&) {
        // An index that cannot be read is rebuilt from scratch; the write at the end reports the store.
        return std::nullopt;
    }
}

std::pair<RAGIndexSnapshot, bool> RAGIndexCoordinator::buildSnapshot(std::string_view projectRoot, bool forceRebuild,
                                                                     const std::stop_token& stop) const {
    if (stop.stop_requested()) throw RAGIndexBuildCancelled();

    // The project folder itself may be reached through a link; nothing below it is.
    const auto rootPath = standardizedPath(projectRoot);
    FileDescriptor root(::open(rootPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.isOpen()) return {RAGIndexSnapshot::empty(notEnumerableReason), false};

    IndexBuild::PreviousLoader load;
    if (!forceRebuild && m_databasePath && m_openStore) load = [this] { return loadPrevious(); };
    IndexBuild indexBuild(m_redactor, m_limits, m_threadCount, stop);
    auto snapshot = indexBuild.run(std::make_shared<const FileDescriptor>(std::move(root)), load);

    if (stop.stop_requested()) throw RAGIndexBuildCancelled();
    return {std::move(snapshot), m_databasePath && m_openStore};
}

RAGIndexSnapshot RAGIndexCoordinator::build(std::string_view projectRoot, bool forceRebuild,
                                            std::stop_token stop) const {
    auto [snapshot, storable] = buildSnapshot(projectRoot, forceRebuild, stop);
    if (storable) m_openStore(*m_databasePath)->replaceRAGIndexSnapshot(snapshot);
    return std::move(snapshot);
}

std::shared_ptr<const RAGIndexSnapshot> RAGIndexCoordinator::build(
    std::string_view projectRoot, bool forceRebuild, std::stop_token stop,
    const std::function<void(const std::shared_ptr<const RAGIndexSnapshot>&)>& alongside) const {
    auto [built, storable] = buildSnapshot(projectRoot, forceRebuild, stop);
    const auto snapshot = std::make_shared<const RAGIndexSnapshot>(std::move(built));
    if (!storable) {
        alongside(snapshot);
        return snapshot;
    }
    std::exception_ptr storeFailure;
    {
        // Joined before anything leaves this scope, a throw from `alongside` included.
        const std::jthread writer([&] {
            try {
                m_openStore(*m_databasePath)->replaceRAGIndexSnapshot(*snapshot);
            } catch (...) {
                storeFailure = std::current_exception();
            }
        });
        alongside(snapshot);
    }
    if (storeFailure) std::rethrow_exception(storeFailure);
    return snapshot;
}

std::optional<RAGIndexSnapshot> RAGIndexCoordinator::storedSnapshot() const {
    if (!m_databasePath || !m_openStore) return std::nullopt;
    return m_openStore(*m_databasePath)->loadRAGIndexSnapshot();
}

}  // namespace tolvarine
