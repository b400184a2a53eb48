// How the evidence sources read files and walk folders: regular files only, with byte caps, never
// blocking on a pipe or device and never throwing for a file-system error.
#pragma once

#include "foundation/Dates.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tolvarine {

struct EvidenceFiles {
    EvidenceFiles() = delete;

    /// The most bytes read of one memory, governance or history file; a larger file is left out.
    static constexpr std::size_t maximumTextFileBytes = 4 * 1024 * 1024;

    /// The file's text when the path (links followed) names a regular file of at most `maxBytes` bytes
    /// holding text: valid UTF-8 without a NUL byte, which marks a binary file. Nothing otherwise.
    static std::optional<std::string> readText(const std::filesystem::path& path,
                                               std::size_t maxBytes = maximumTextFileBytes);

    /// The same for a file named inside a folder the repository or the user controls: the folder may be
    /// reached through links, but below it no link is followed and no ".." taken, so a name that a
    /// link points elsewhere (at a key outside the project) is never read.
    static std::optional<std::string> readTextBeneath(const std::filesystem::path& folder,
                                                      std::string_view relativePath,
                                                      std::size_t maxBytes = maximumTextFileBytes);

    /// The content modification time (links followed); nothing when it cannot be read.
    static std::optional<Date> modificationDate(const std::filesystem::path& path);
    /// The same for an entry met by a walk, which never follows its link.
    static std::optional<Date> modificationDate(const std::filesystem::directory_entry& entry);

    enum class WalkStep { proceed, skipChildren, stop };

    /// One entry of a walk: its type is read without following a symbolic link, so a link is neither
    /// a regular file nor a folder here and the walk never enters one.
    struct WalkEntry {
        const std::filesystem::directory_entry& entry;
        std::filesystem::file_type type;

        bool isRegularFile() const { return type == std::filesystem::file_type::regular; }
        bool isDirectory() const { return type == std::filesystem::file_type::directory; }
        bool isHidden() const;
    };

    /// Visits every entry below `root` (not the root itself), in the order the file system lists them;
    /// a folder's entries follow the folder unless the visit answers `skipChildren`. Folders that
    /// cannot be read are passed over; an error in the middle ends the walk quietly. False only when
    /// the walk could not start (no readable folder at `root`).
    static bool walk(const std::filesystem::path& root, const std::function<WalkStep(const WalkEntry&)>& visit);
};

}  // namespace tolvarine
