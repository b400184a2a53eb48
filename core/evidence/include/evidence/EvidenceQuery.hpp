// The query of the file-reading evidence sources: the task prompt and the project folder's name.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tolvarine {

struct EvidenceQuery {
    EvidenceQuery() = delete;

    /// The prompt, a space and the last path component of the project folder.
    static std::string of(std::string_view prompt, const std::filesystem::path& projectRoot);
};

}  // namespace tolvarine
