// Removal of a managed worktree: git's own worktree removal, never forced, only of a clean worktree
// inside the managed folder; the branch is kept so that committed work stays reachable. Git deletes the
// ignored files with the folder, so they are listed first and deleted only once the user confirmed them.
#include "orchestration/WorktreeLifecycleManager.hpp"

#include "WorktreeGit.hpp"
#include "WorktreeLifecycleSupport.hpp"

#include "evidence/GitStateCommand.hpp"
#include "foundation/Crypto.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"

#include <string_view>
#include <utility>

namespace tolvarine {

namespace {

/// Entries named in a refusal before the rest is only counted.
constexpr std::size_t namedRemovalEntries = 5;

/// The listing command after "git -C <worktree>": the evidence library's pinning, no untracked cache
/// (a stale one would hide a file), and the entries `git worktree remove` would delete beyond the
/// committed files: ignored ones as git's ignore patterns match them (a matching folder as one entry),
/// untracked files one by one, and changed tracked files, submodules included as git's own check
/// includes them.
std::vector<std::string> removalListingArguments() {
    auto words = GitStateCommand::git({"-c", "core.untrackedCache=false", "status", "--porcelain=v1", "-z",
                                       "--ignored=matching", "--untracked-files=all", "--ignore-submodules=none"});
    words.erase(words.begin());
    return words;
}

/// Reads NUL-separated porcelain entries ("XY <path>", a rename or copy followed by its origin) into
/// the listing. False when an entry is not of that form.
bool readPorcelainEntries(std::string_view output, WorktreeRemovalListing& listing) {
    while (!output.empty()) {
        const auto end = output.find('\0');
        // Without its NUL the last entry was cut at the cap: it names no real path.
        if (end == std::string_view::npos) return listing.cut;
        const auto entry = output.substr(0, end);
        output.remove_prefix(end + 1);
        if (entry.size() < 4 || entry[2] != ' ') return false;
        const auto code = entry.substr(0, 2);
        std::string path(entry.substr(3));
        if (code == "!!") {
            listing.ignored.push_back(std::move(path));
        } else {
            listing.uncommitted.push_back(std::move(path));
        }
        if (code[0] == 'R' || code[0] == 'C' || code[1] == 'R' || code[1] == 'C') {
            const auto origin = output.find('\0');
            if (origin == std::string_view::npos) return listing.cut;
            output.remove_prefix(origin + 1);
        }
    }
    return true;
}

std::string removalFingerprint(std::string_view worktreePath, const WorktreeRemovalListing& listing) {
    std::string text = "worktree removal listing";
    text.push_back('\0');
    text.append(worktreePath).push_back('\0');
    for (const auto& path : listing.ignored) text.append("ignored ").append(path).push_back('\0');
    for (const auto& path : listing.uncommitted) text.append("uncommitted ").append(path).push_back('\0');
    return sha256Hex(text);
}

/// A name fit for a one-line message: line breaks and other control characters become U+FFFD.
std::string shownName(std::string_view name) {
    std::string shown;
    for (std::size_t offset = 0; offset < name.size();) {
        char32_t scalar = 0;
        const auto length = decodeScalar(name, offset, scalar);
        const bool control =
            scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F) || scalar == 0x2028 || scalar == 0x2029;
        if (control) {
            appendUtf8(shown, 0xFFFD);
        } else {
            shown.append(name.substr(offset, length));
        }
        offset += length;
    }
    return shown;
}

}  // namespace

WorktreeRemovalListing WorktreeLifecycleManager::removalListing(const ManagedWorktree& worktree,
                                                                std::stop_token stop) const {
    WorktreeRemovalListing listing;
    if (!scopedPathIsValid(worktree)) {
        listing.failed = true;
        return listing;
    }
    // Removal deletes nothing where there is no worktree (see `remove`), and no git command may run in a
    // folder without its worktree mark: it would list the enclosing repository.
    if (pathExists(worktree.path) && orchestration_detail::isLinkedWorktreeFolder(worktree.path)) {
        const auto step = git(worktree.path, removalListingArguments(), std::move(stop));
        if (step.started) listing.evidence = step.evidence;
        listing.cancelled = step.cancelled;
        listing.cut = !step.complete && !step.cancelled;
        listing.failed =
            step.cancelled || !step.succeeded() || step.warned || !readPorcelainEntries(step.output, listing);
    }
    if (!listing.cut && !listing.failed) listing.fingerprint = removalFingerprint(worktree.path, listing);
    return listing;
}

ManagedWorktree WorktreeLifecycleManager::remove(ManagedWorktree worktree,
                                                 const std::optional<std::string>& confirmedFingerprint,
                                                 std::stop_token stop) const {
    using enum ManagedWorktreeStatus;
    if (!scopedPathIsValid(worktree)) {
        return outcome(std::move(worktree), failed, std::nullopt,
                       "Removal blocked because the path is outside the managed worktree directory.");
    }
    // A folder without its worktree mark is no worktree any more: no git command may run in it, and
    // nothing is deleted.
    if (!pathExists(worktree.path) || !orchestration_detail::isLinkedWorktreeFolder(worktree.path)) {
        worktree.status = removed;
        worktree.removedAt = m_clock->now();
        worktree.updatedAt = m_clock->now();
        worktree.message = "Managed worktree path is already absent; the branch was not deleted.";
        return worktree;
    }
    const auto kept = worktree.status;
    constexpr std::string_view stoppedBeforeDeleting = "Worktree removal was cancelled before anything was deleted.";
    const auto status = git(worktree.path, {"status", "--porcelain", "--untracked-files=normal"}, stop);
    if (status.cancelled)
        return cancelled(std::move(worktree), kept, status.startedEvidence(), std::string(stoppedBeforeDeleting));
    if (!status.clean()) {
        return outcome(std::move(worktree), removalBlocked, status.evidence,
                       "Removal blocked because the worktree contains uncommitted changes.");
    }

    const auto listing = removalListing(worktree, stop);
    auto evidence = listing.evidence;
    if (listing.cancelled)
        return cancelled(std::move(worktree), kept, std::move(evidence), std::string(stoppedBeforeDeleting));
    if (listing.failed) {
        return outcome(std::move(worktree), removalBlocked, std::move(evidence),
                       "Removal blocked because the worktree's untracked and ignored files could not be listed.");
    }
    if (listing.cut) {
        return outcome(std::move(worktree), removalBlocked, std::move(evidence),
                       "Removal blocked because the worktree holds more untracked and ignored files than can be "
                       "listed.");
    }
    if (!listing.uncommitted.empty()) {
        return outcome(std::move(worktree), removalBlocked, std::move(evidence),
                       "Removal blocked because the worktree contains uncommitted changes.");
    }
    const auto count = listing.ignored.size();
    if (count > 0 && confirmedFingerprint != listing.fingerprint) {
        std::vector<std::string> named;
        for (std::size_t index = 0; index < count && index < namedRemovalEntries; ++index) {
            named.push_back(shownName(listing.ignored[index]));
        }
        auto names = join(named, ", ");
        if (count > named.size()) names += ", and " + std::to_string(count - named.size()) + " more";
        names = m_redactor.redact(names).text;
        const auto what = std::to_string(count) + " ignored file(s) or folder(s)";
        auto message =
            confirmedFingerprint
                ? "Removal blocked because the ignored files changed after they were confirmed; it would "
                  "now delete " +
                      what + ": " + names + "."
                : "Removal blocked because it would delete " + what + " that were not confirmed: " + names + ".";
        return outcome(std::move(worktree), removalBlocked, std::move(evidence), std::move(message));
    }

    const auto removal = git(worktree.projectRoot, {"worktree", "remove", "--", worktree.path}, stop, 60);
    if (removal.cancelled && !removal.started) {
        return cancelled(std::move(worktree), kept, removal.startedEvidence(), std::string(stoppedBeforeDeleting));
    }
    if (removal.cancelled) {
        return cancelled(std::move(worktree), failed, removal.startedEvidence(),
                         "Worktree removal was cancelled while git was deleting the worktree; some of its files may "
                         "be gone.");
    }
    if (!removal.succeeded()) {
        return outcome(std::move(worktree), failed, removal.evidence,
                       "Clean worktree removal failed; no --force option was used.");
    }
    worktree.removedAt = m_clock->now();
    auto message = count == 0 ? "Worktree removed cleanly; branch " + worktree.branchName + " was retained."
                              : "Worktree removed with its " + std::to_string(count) +
                                    " confirmed ignored file(s) or folder(s); branch " + worktree.branchName +
                                    " was retained.";
    return outcome(std::move(worktree), removed, removal.evidence, std::move(message));
}

}  // namespace tolvarine
