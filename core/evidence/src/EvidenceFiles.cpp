/*
 * Reads evidence from disk and reports anything unusable as an absent value or false. Both text
 * readers pass their bytes through one text check after a size-limited read, and both date
 * functions end in one conversion that refuses dates outside the supported range. The directory
 * walk hands each entry with its type to a callback, whose answer steers the iteration.
 */
#include "evidence/EvidenceFiles.hpp"

#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"

#include <chrono>
#include <system_error>
#include <utility>
#include <variant>

namespace tolvarine {

namespace fs = std::filesystem;

namespace {

std::optional<Date> toDate(fs::file_time_type time) {
    // Rounds down to whole microseconds, also before the epoch: -1.5 becomes -2, where a plain
    // cast would give -1.
    const auto system = std::chrono::floor<std::chrono::microseconds>(std::chrono::file_clock::to_sys(time));
    const Date date{system.time_since_epoch()};
    if (!isWithinDateRange(date)) return std::nullopt;
    return date;
}

}  // namespace

namespace {

bool isText(std::string_view bytes) {
    // A NUL byte is valid UTF-8, so the encoding check alone would let it through.
    return bytes.find('\0') == std::string_view::npos && isValidUtf8(bytes);
}

}  // namespace

std::optional<std::string> EvidenceFiles::readText(const fs::path& path, std::size_t maxBytes) {
    auto text = readRegularFile(path, maxBytes);
    if (!text || !isText(*text)) return std::nullopt;
    return text;
}

std::optional<std::string> EvidenceFiles::readTextBeneath(const fs::path& folder, std::string_view relativePath,
                                                          std::size_t maxBytes) {
    auto read = readRegularFileBeneath(folder, relativePath, maxBytes);
    auto* text = std::get_if<std::string>(&read);
    if (text == nullptr || !isText(*text)) return std::nullopt;
    // `text` points into the variant, so without the explicit move the return would copy the
    // string.
    return std::move(*text);
}

std::optional<Date> EvidenceFiles::modificationDate(const fs::path& path) {
    std::error_code error;
    const auto time = fs::last_write_time(path, error);
    if (error) return std::nullopt;
    return toDate(time);
}

std::optional<Date> EvidenceFiles::modificationDate(const fs::directory_entry& entry) {
    // A walk hands over only regular files that are no links, so following the path changes nothing.
    return modificationDate(entry.path());
}

bool EvidenceFiles::WalkEntry::isHidden() const {
    // `auto` copies the name out of the temporary path; a reference would dangle after this line.
    const auto name = entry.path().filename().native();
    return !name.empty() && name.front() == '.';
}

// False means the walk could not start, as when the root does not exist. A visitor's stop, or an
// error while advancing, ends the walk early and still returns true.
bool EvidenceFiles::walk(const fs::path& root, const std::function<WalkStep(const WalkEntry&)>& visit) {
    std::error_code error;
    fs::recursive_directory_iterator iterator(root, fs::directory_options::skip_permission_denied, error);
    if (error) return false;
    const fs::recursive_directory_iterator end;
    while (iterator != end) {
        std::error_code typeError;
        // Asks about the entry itself, so a link is reported as a link and not as its target.
        const auto type = iterator->symlink_status(typeError).type();
        const WalkEntry walked{*iterator, typeError ? fs::file_type::unknown : type};
        const auto step = visit(walked);
        if (step == WalkStep::stop) break;
        // Must come before the increment, which is the step that would descend into this entry.
        if (step == WalkStep::skipChildren) iterator.disable_recursion_pending();
        iterator.increment(error);
        if (error) break;
    }
    return true;
}

}  // namespace tolvarine
