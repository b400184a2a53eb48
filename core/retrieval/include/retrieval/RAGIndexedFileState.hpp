// What the file system said of an indexed file when the index read it. A later refresh that finds the
// same size, modification time, change time and inode trusts the stored records of the file without
// reading it again, as git trusts its index. A file modified in the second its build began (or the one
// before), a "racy" file, gets no state: a change made after it was read could leave all four as they
// were, so the next refresh reads it again. A file that has more chunks than the per-file limit keeps a
// state too, with the limit: under the same limit its parse makes the records stored again; and so does
// a file passed over for its secret-shaped or undecodable text.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tolvarine {

struct RAGIndexedFileState {
    /// Why a file the walk met is not indexed, when its bytes alone decided it: the same bytes decide it
    /// again, so a file with the same state is passed over the same way without being read.
    enum class Skip : std::uint8_t { none, secretText, notUTF8 };

    std::string relativePath;
    std::int64_t size = 0;
    /// Nanoseconds since the epoch.
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t changedNanoseconds = 0;
    std::uint64_t inode = 0;
    /// For a document the per-file chunk limit left incomplete, that limit: its file has more chunks and
    /// the index holds the first this many, as a parse under the same limit makes them again. 0 for a
    /// complete document.
    std::int64_t chunkLimit = 0;
    /// `none` for an indexed file.
    Skip skip = Skip::none;

    /// The state of a file as `info` describes it; none when the file is racy for a build that began
    /// at `buildStartSeconds` (seconds since the epoch).
    static std::optional<RAGIndexedFileState> of(std::string relativePath, const struct stat& info,
                                                 std::int64_t buildStartSeconds);

    /// The four values `info` holds equal this state's.
    bool matches(const struct stat& info) const;

    friend bool operator==(const RAGIndexedFileState&, const RAGIndexedFileState&) = default;
};

}  // namespace tolvarine
