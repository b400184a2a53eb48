// Builds and refreshes a project's digest-only index and stores it: walks the project folder, reads,
// hashes and parses its text files on a pool of threads, reuses the stored records of every file whose
// bytes did not change, applies the build limits, and replaces the stored index in one step.
//
// The walk never follows a symbolic link (a link to a file or a folder is passed over, so a link loop
// or a link out of the project costs nothing) and never opens anything but a regular file: a FIFO, a
// socket or a device is passed over, and files are opened without blocking and checked again once
// open. Its order is fixed, since the limits depend on it: depth first, the entries of each folder in
// ascending byte order of their names, a folder's contents taken where the folder's name falls. An
// entry whose name is not UTF-8 cannot be named in the index and is passed over; so is a folder more
// than 256 levels below the project folder. Both are counted as skipped, and listed with the skipped
// files, each with why it was left out.
#pragma once

#include "foundation/SecretRedactor.hpp"
#include "retrieval/RAGIndexLimits.hpp"
#include "retrieval/RAGIndexSnapshot.hpp"
#include "retrieval/RAGIndexStoring.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

namespace tolvarine {

class RAGSnapshotIndex;

class RAGIndexCoordinator {
public:
    /// The degraded reasons a build writes.
    static constexpr std::string_view notEnumerableReason = "Project files could not be enumerated.";
    static constexpr std::string_view unreadableFilePrefix = "Unreadable text file: ";
    static constexpr std::string_view safetyLimitReason =
        "Index safety limit reached before every eligible file was indexed.";
    static constexpr std::string_view projectChunkLimitReason = "Project chunk limit reached.";
    /// A file that had more chunks than the per-file limit: its lines after the last kept chunk are in
    /// no chunk, so its document is `incomplete`.
    static constexpr std::string_view fileChunkLimitPrefix = "File chunk limit reached: ";

    /// Folders below the project folder deeper than this are not entered.
    static constexpr std::size_t maximumFolderDepth = 256;

    /// With a `databasePath`, each load and each replacement opens the store at that path through
    /// `openStore`; without one (or without an opener) nothing is loaded or stored. `threadCount` 0
    /// chooses one worker per processor, at most 16.
    RAGIndexCoordinator(std::optional<std::string> databasePath, SecretRedactor redactor, RAGIndexLimits limits,
                        RAGIndexStoreOpener openStore = {}, std::size_t threadCount = 0);

    const std::optional<std::string>& databasePath() const { return m_databasePath; }
    const RAGIndexLimits& limits() const { return m_limits; }

    /// Builds with reuse of the stored index (its salt and the records of every unchanged file).
    RAGIndexSnapshot refresh(std::string_view projectRoot, std::stop_token stop = {}) const;
    /// Builds from scratch with a new salt, ignoring the stored index.
    RAGIndexSnapshot rebuild(std::string_view projectRoot, std::stop_token stop = {}) const;

    /// Unless `forceRebuild`, the stored index is read on a thread of its own (a store that cannot be
    /// opened or read counts as none), and the walk starts once its documents and file states are read: a
    /// file whose size, times and inode are those stored keeps its records unread, a file whose bytes the
    /// index holds keeps them too, any other is parsed. Only the records that changed are then rewritten. Every
    /// file-level problem is recorded in the snapshot (a skip count, a degraded reason) rather than thrown. A project
    /// folder that cannot be opened gives RAGIndexSnapshot::empty with `notEnumerableReason` and stores nothing.
    /// Otherwise the snapshot replaces the stored index and is returned.
    ///
    /// Throws RAGIndexBuildCancelled when `stop` is requested (checked at every entry of the walk and
    /// before storing; nothing is stored), and what opening the store or replacing its index throws
    /// (the stored index is then unchanged).
    RAGIndexSnapshot build(std::string_view projectRoot, bool forceRebuild, std::stop_token stop = {}) const;

    /// The same build, for a caller with work of its own on the snapshot: `alongside` gets it on the
    /// calling thread while the store replaces its index on another thread (when there is one to store),
    /// and the call returns once both are done. What the build throws comes before `alongside` is
    /// called; what the replacement throws comes after it has returned, the stored index then unchanged.
    std::shared_ptr<const RAGIndexSnapshot> build(
        std::string_view projectRoot, bool forceRebuild, std::stop_token stop,
        const std::function<void(const std::shared_ptr<const RAGIndexSnapshot>&)>& alongside) const;

    using Alongside = std::function<void(const std::shared_ptr<const RAGIndexSnapshot>&)>;

    /// What `update` made.
    struct Update {
        /// The index built. When stored, its head only: its scalars, documents and file states, the chunks,
        /// postings and edges staying in the store (`storedIndex` reads them); otherwise whole.
        std::shared_ptr<const RAGIndexSnapshot> snapshot;
        /// The index is the one now stored.
        bool stored = false;
    };

    /// The build of `build` for a caller that then reads the index from the store rather than holding it
    /// whole: a refresh reads only the head of the stored index (its scalars, documents and file states),
    /// and writes only the rows that changed; a build from scratch keeps its postings compactly and writes
    /// every row. The rows stored are those `build` stores. When the project chunk limit may be reached,
    /// or another build stores its index meanwhile (twice), it falls back on `build` over the whole
    /// stored index, or from scratch. Without a database, or for a project folder that cannot be opened,
    /// it is `build` and stores nothing. `alongside`, when given, gets the snapshot once on the calling
    /// thread while the store writes: the first one built, which is not the one returned when another
    /// build stored its index meanwhile and this one began again. Throws as `build` does.
    Update update(std::string_view projectRoot, bool forceRebuild, std::stop_token stop = {},
                  const Alongside& alongside = {}) const;

    /// The stored index for retrieval: its scalars, documents and chunks read whole, its postings and
    /// edges by key from the same stored index for as long as it lives; nothing without a database
    /// path or when none is stored. Throws the store's errors.
    std::shared_ptr<const RAGSnapshotIndex> storedIndex() const;

    /// The stored index, or nothing without a database path or when none is stored. Throws the
    /// store's errors.
    std::optional<RAGIndexSnapshot> storedSnapshot() const;

private:
    /// A built snapshot, whether it is to be stored (not the empty one of a folder that cannot be
    /// opened), and what it changed against the stored index it began from.
    struct Built {
        RAGIndexSnapshot snapshot;
        bool storable = false;
        std::optional<RAGIndexChanges> changes;
    };

    std::optional<RAGIndexSnapshot> loadPrevious(const std::function<void(const RAGIndexSnapshot&)>& headLoaded) const;
    Built buildSnapshot(std::string_view projectRoot, bool forceRebuild, const std::stop_token& stop) const;
    /// Writes only what changed when the build knows it, else replaces the stored index.
    void store(const RAGIndexSnapshot& snapshot, const std::optional<RAGIndexChanges>& changes) const;

    std::optional<std::string> m_databasePath;
    SecretRedactor m_redactor;
    RAGIndexLimits m_limits;
    RAGIndexStoreOpener m_openStore;
    std::size_t m_threadCount;
};

}  // namespace tolvarine
