// The workspace controller's diff review: the file under review and its patch, the comments on it, and the
// feedback they make for a persistent agent.
#include "StoreSaves.hpp"
#include "foundation/EnumNames.hpp"
#include "foundation/Text.hpp"
#include "review/DiffReviewAnchorResolver.hpp"
#include "state/WorkbenchServices.hpp"
#include "state/WorkbenchTasks.hpp"
#include "state/WorkbenchViewModel.hpp"
#include "state/WorkspaceController.hpp"
#include "store/LocalSQLiteStore.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <set>
#include <utility>

namespace tolvarine {
namespace {

// The comment is taken by value and moved into the save queue, so a caller that needs a field
// afterwards copies it first, as addDiffReviewComment does with the severity.
void saveReviewComment(WorkbenchViewModel& hub, DiffReviewComment comment) {
    enqueueRecordSave(hub, "saveDiffReviewComment", &LocalSQLiteStore::saveDiffReviewComment, std::move(comment));
}

// Paths are compared exactly, so callers trim first where the text may carry white space. Without
// a report no file counts as changed, which keeps the callers from loading a patch or adding a
// comment.
bool isChangedFile(const std::optional<DiffReviewReport>& report, const std::string& file) {
    return report &&
           std::find(report->changedFiles.begin(), report->changedFiles.end(), file) != report->changedFiles.end();
}

}  // namespace

// ---- selection and comments ----------------------------------------------------------------------------

void WorkspaceController::ensureDiffReviewSelection() {
    const auto& state = m_hub.state();
    // A selection is kept even when it is no longer a changed file: the user chose it.
    if (!state.selectedDiffFile.empty()) return;
    if (!state.diffReviewReport || state.diffReviewReport->changedFiles.empty()) return;
    selectDiffReviewFile(state.diffReviewReport->changedFiles.front());
}

// Everything tied to the previous file is cleared before a load starts, so its patch or comment
// line cannot be shown, or commented on, under the new name. The name is copied by trimming before
// any field is set, because the view may point into the hub's own state.
void WorkspaceController::selectDiffReviewFile(std::string_view file) {
    const auto selected = trimmed(file);
    m_hub.set<WorkbenchField::selectedDiffFile>(selected);
    m_hub.set<WorkbenchField::diffFilePatch>(std::nullopt);
    m_hub.set<WorkbenchField::diffPatchSource>(DiffReviewSource{});
    m_hub.set<WorkbenchField::diffCommentLine>(std::string());
    m_hub.set<WorkbenchField::diffCommentSide>(DiffReviewCommentSide::general);
    if (selected.empty() || !isChangedFile(m_hub.state().diffReviewReport, selected)) {
        // A load still running for the earlier selection returns without touching the flag once it
        // sees the selection has moved on, so it has to be lowered here or it would stay raised.
        m_hub.set<WorkbenchField::isDiffPatchLoading>(false);
        return;
    }
    loadDiffFilePatch(selected);
}

// Unlike a new selection, this leaves the shown patch and the chosen comment line in place while
// the new patch is read.
void WorkspaceController::reloadDiffFilePatch() {
    const auto selected = m_hub.state().selectedDiffFile;
    if (selected.empty() || !isChangedFile(m_hub.state().diffReviewReport, selected)) return;
    loadDiffFilePatch(selected);
}

// Reads the patch in a task and publishes it only if the file is still selected. Callers have
// already checked that the file is a changed one.
void WorkspaceController::loadDiffFilePatch(const std::string& selected) {
    m_hub.set<WorkbenchField::isDiffPatchLoading>(true);
    // Lets a refresh check tell that a load began after it: the check remembers the count it
    // started with and drops its own patch if the count has moved.
    ++m_diffPatchLoads;
    // The load belongs to the project and workspace it started in: a switch stops it, and the registry
    // drops what it still delivers.
    const std::filesystem::path projectRoot = m_hub.state().selectedProjectPath;
    struct Loaded {
        DiffFilePatch patch;
        DiffReviewSource source;
        std::optional<DiffReviewWorkingState> workingState;
    };
    // Worked out before the task starts and captured by copy, so the state that is read and the
    // basis kept for it name the same branch even if the user edits the field meanwhile.
    const auto baseBranch = diffReviewBaseBranch();
    m_hub.tasks().start<Loaded>(
        [services = m_hub.sharedServices(), projectRoot, selected, baseBranch](std::stop_token stop) {
            const auto& builder = services->diffPatchBuilder;
            // Read first: a change while the patch is read shows at the next check.
            auto workingState = builder.workingState(projectRoot, selected, baseBranch, stop);
            // Git that cannot tell the state cannot tell the branch's change either: the working tree's is shown.
            auto source = workingState ? builder.source(projectRoot, *workingState, stop) : DiffReviewSource{};
            auto patch = builder.build(projectRoot, selected, diffPatchLineLimit, stop, source);
            return Loaded{std::move(patch), std::move(source), std::move(workingState)};
        },
        [this, selected, baseBranch](Loaded loaded) {
            // A newer selection settles the loading flag itself.
            if (m_hub.state().selectedDiffFile != selected) return;
            keepDiffReviewBasis(selected, baseBranch, std::move(loaded.workingState));
            m_hub.set<WorkbenchField::diffFilePatch>(std::move(loaded.patch));
            m_hub.set<WorkbenchField::diffPatchSource>(std::move(loaded.source));
            m_hub.set<WorkbenchField::isDiffPatchLoading>(false);
            // Has to come after the loading flag is lowered: while it is raised, the refresh would
            // only note the request again and start nothing.
            checkDiffReviewIfAsked();
        },
        [this, selected] {
            // Nothing was read: the patch shown stays, and the next return to the window checks again.
            if (m_hub.state().selectedDiffFile != selected) return;
            // With no basis the next check has nothing to compare with, so any state it manages to
            // read counts as a change and reloads the patch.
            m_diffReviewBasis.reset();
            m_hub.set<WorkbenchField::isDiffPatchLoading>(false);
            checkDiffReviewIfAsked();
        });
}

// Remembers the working state the shown patch was read from, for refreshDiffReviewIfChanged to
// compare with. The task generation is stored too, so a basis from before a switch is not matched
// later. An unknown state clears the basis rather than leaving one that belongs to an older patch.
void WorkspaceController::keepDiffReviewBasis(const std::string& file, const std::string& baseBranch,
                                              std::optional<DiffReviewWorkingState> workingState) {
    if (!workingState) {
        m_diffReviewBasis.reset();
        return;
    }
    m_diffReviewBasis = DiffReviewBasis{file, baseBranch, std::move(*workingState), m_hub.tasks().generation()};
}

// Runs the check that was asked for while another read was under way. Several requests collapse
// into one, and the flag is cleared before the call so that a request noted during it is kept.
void WorkspaceController::checkDiffReviewIfAsked() {
    if (std::exchange(m_diffReviewCheckAgain, false)) refreshDiffReviewIfChanged();
}

// Compares the project's present working state with the one behind the shown patch and replaces
// the patch only when they differ. The loading flag is not raised, so the current patch stays up
// meanwhile. At most one check runs per task generation; a request that comes during a load or
// check is remembered and run when that ends.
void WorkspaceController::refreshDiffReviewIfChanged() {
    const auto& state = m_hub.state();
    const auto selected = state.selectedDiffFile;
    if (selected.empty() || !isChangedFile(state.diffReviewReport, selected)) return;
    const auto generation = m_hub.tasks().generation();
    // The running check is recorded by its generation, so one left over from before a switch does
    // not hold up a check in the new generation.
    if (state.isDiffPatchLoading || m_diffReviewCheck == generation) {
        // The load or check under way may have read the project before the change that asks again.
        m_diffReviewCheckAgain = true;
        return;
    }
    m_diffReviewCheck = generation;
    m_diffReviewCheckAgain = false;
    const auto baseBranch = diffReviewBaseBranch();
    std::optional<DiffReviewWorkingState> known;
    // The basis counts only if it was read for this file, base branch and generation. Otherwise
    // known stays empty, which differs from any state that is read, and the patch is reloaded.
    if (const auto& basis = m_diffReviewBasis;
        basis && basis->generation == generation && basis->file == selected && basis->baseBranch == baseBranch) {
        known = basis->workingState;
    }
    struct Checked {
        std::optional<DiffReviewWorkingState> workingState;
        std::optional<std::pair<DiffFilePatch, DiffReviewSource>> reloaded;
    };
    const std::filesystem::path projectRoot = state.selectedProjectPath;
    // However the check ends, the next return to the window checks again.
    const auto ended = [this] {
        // Cleared before the pending request is looked at, or the refresh would take this finished
        // check for one still running and only set the flag again.
        m_diffReviewCheck.reset();
        checkDiffReviewIfAsked();
    };
    m_hub.tasks().start<Checked>(
        [services = m_hub.sharedServices(), projectRoot, selected, baseBranch, known](std::stop_token stop) {
            const auto& builder = services->diffPatchBuilder;
            // A failed read answers empty and reloads nothing. The source and the patch come from what the
            // check read: the branch, HEAD and the base's commit are not asked for again.
            Checked checked;
            checked.workingState = builder.workingState(projectRoot, selected, baseBranch, stop);
            // Equal states end the check before the costlier reading of source and patch, and
            // leave reloaded empty so that nothing on screen changes.
            if (!checked.workingState || checked.workingState == known) return checked;
            auto source = builder.source(projectRoot, *checked.workingState, stop);
            auto patch = builder.build(projectRoot, selected, diffPatchLineLimit, stop, source);
            // A stopped read shows nothing of the file: the workspace is going away.
            if (!stop.stop_requested()) checked.reloaded.emplace(std::move(patch), std::move(source));
            return checked;
        },
        [this, selected, baseBranch, ended, loads = m_diffPatchLoads](Checked checked) {
            const auto& now = m_hub.state();
            // Another selection, or a load begun since, shows a patch read after this one.
            if (checked.reloaded && now.selectedDiffFile == selected && !now.isDiffPatchLoading &&
                m_diffPatchLoads == loads) {
                ++m_diffPatchLoads;
                keepDiffReviewBasis(selected, baseBranch, std::move(checked.workingState));
                m_hub.set<WorkbenchField::diffFilePatch>(std::move(checked.reloaded->first));
                m_hub.set<WorkbenchField::diffPatchSource>(std::move(checked.reloaded->second));
            }
            ended();
        },
        ended);
}

// A pull request record takes precedence over a preflight, and both over the typed text. Only the
// typed text is trimmed: " dev " gives "dev", and blank text falls back to "main".
std::string WorkspaceController::diffReviewBaseBranch() const {
    const auto& state = m_hub.state();
    if (state.pullRequestRecord) return state.pullRequestRecord->baseBranch;
    if (state.pullRequestPreflight) return state.pullRequestPreflight->baseBranch;
    auto typed = trimmed(state.pullRequestBaseBranch);
    return typed.empty() ? std::string("main") : typed;
}

// Fills in the comment's line and side from a clicked patch line. A context line is taken by its
// new number, and only a removal uses the old side. A missing number becomes empty text, which
// addDiffReviewComment turns into a comment on the file as a whole.
void WorkspaceController::prepareDiffReviewComment(const DiffPatchLine& line) {
    const auto number = [](const std::optional<std::int64_t>& value) {
        return value ? std::to_string(*value) : std::string();
    };
    switch (line.kind) {
        case DiffPatchLineKind::metadata:
            m_hub.set<WorkbenchField::diffCommentLine>(std::string());
            m_hub.set<WorkbenchField::diffCommentSide>(DiffReviewCommentSide::general);
            break;
        case DiffPatchLineKind::context:
        case DiffPatchLineKind::addition:
            m_hub.set<WorkbenchField::diffCommentLine>(number(line.newLine));
            m_hub.set<WorkbenchField::diffCommentSide>(DiffReviewCommentSide::newSide);
            break;
        case DiffPatchLineKind::removal:
            m_hub.set<WorkbenchField::diffCommentLine>(number(line.oldLine));
            m_hub.set<WorkbenchField::diffCommentSide>(DiffReviewCommentSide::old);
            break;
    }
}

// "+12" gives 12 and "007" gives 7, while "-12", "0", " 12", "12a" and an empty text give nothing.
// The sign is stripped by hand because std::from_chars does not accept a plus.
std::optional<std::int64_t> WorkspaceController::commentLineNumber(std::string_view text) {
    // Read as it stands: a sign is allowed, white space is not.
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), isAsciiDigit)) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Too large for the line number's 64 bits, or not a positive line.
    if (error != std::errc() || end != digits.data() + digits.size() || negative || value <= 0) return std::nullopt;
    return value;
}

// Checks everything before it changes the list, so a refused comment leaves the typed message in
// place and only sets a status. A comment with no usable line number, or on the general side, is
// added for the file without an anchor.
void WorkspaceController::addDiffReviewComment() {
    const auto& state = m_hub.state();
    const auto file = trimmed(state.selectedDiffFile);
    const auto message = trimmed(state.diffCommentMessage);
    if (file.empty() || !isChangedFile(state.diffReviewReport, file)) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(selectChangedFileMessage));
        return;
    }
    if (message.empty()) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(emptyReviewCommentMessage));
        return;
    }

    DiffReviewComment comment;
    comment.side = DiffReviewCommentSide::general;
    const auto number = commentLineNumber(state.diffCommentLine);
    if (number && state.diffCommentSide != DiffReviewCommentSide::general) {
        const auto& patch = state.diffFilePatch;
        const DiffPatchLine* anchored = nullptr;
        // The patch is empty while a newly selected file loads, so a comment on a line is refused
        // until its patch has arrived.
        if (patch && patch->file == file) {
            const auto side = state.diffCommentSide;
            const auto found = std::find_if(patch->lines.begin(), patch->lines.end(), [&](const DiffPatchLine& line) {
                // Only the number of the chosen side is compared, as the same number can stand for
                // different lines on the two sides. A line without a number on that side cannot
                // match, since number holds a value here.
                return (side == DiffReviewCommentSide::old ? line.oldLine : line.newLine) == number;
            });
            if (found != patch->lines.end()) anchored = &*found;
        }
        if (anchored == nullptr) {
            m_hub.set<WorkbenchField::statusMessage>(std::string(selectPatchLineMessage));
            return;
        }
        comment.line = number;
        comment.side = state.diffCommentSide;
        // Taken from the matched patch line, not from the typed number, so the comment carries a
        // mark of the line itself as well as its position.
        comment.anchorFingerprint = DiffReviewAnchorResolver().fingerprint(*anchored);
    }
    comment.id = Uuid::random();
    comment.taskID = state.taskRun.id;
    comment.file = file;
    comment.severity = state.diffCommentSeverity;
    comment.message = message;
    comment.state = DiffReviewCommentState::open;
    comment.createdAt = m_hub.now();
    // Normalized before it is both listed and saved, so the two copies agree.
    comment = DiffReviewComment::normalized(std::move(comment));

    m_hub.update<WorkbenchField::diffReviewComments>(
        [&](std::vector<DiffReviewComment>& comments) { comments.insert(comments.begin(), comment); });
    // Copied out because the comment is moved into the save on the next line, while the status
    // still needs its severity.
    const auto severity = comment.severity;
    saveReviewComment(m_hub, std::move(comment));
    // Line and side are kept, so another comment can be written for the same place.
    m_hub.set<WorkbenchField::diffCommentMessage>(std::string());
    m_hub.set<WorkbenchField::statusMessage>("Added " + enumString(severity) + " review comment for " + file);
}

// A resolved comment is reopened, and one in any other state is resolved. An unknown id saves
// nothing and leaves the status message alone.
void WorkspaceController::toggleDiffReviewComment(const Uuid& commentID) {
    std::optional<DiffReviewComment> changed;
    m_hub.update<WorkbenchField::diffReviewComments>([&](std::vector<DiffReviewComment>& comments) {
        const auto found = std::find_if(comments.begin(), comments.end(),
                                        [&](const DiffReviewComment& comment) { return comment.id == commentID; });
        if (found == comments.end()) return;
        if (found->state == DiffReviewCommentState::resolved) {
            found->reopen();
        } else {
            found->resolve(m_hub.now());
        }
        // Copied after the change, so the new state is what gets saved and reported.
        changed = *found;
    });
    if (!changed) return;
    const bool resolved = changed->state == DiffReviewCommentState::resolved;
    saveReviewComment(m_hub, std::move(*changed));
    m_hub.set<WorkbenchField::statusMessage>(
        std::string(resolved ? reviewCommentResolvedMessage : reviewCommentReopenedMessage));
}

// Pairs each open comment of the current task and selected file with where its anchor now lies in
// the shown patch, in list order. The dispatch list and the stale count both start from this, so
// they agree on which comments are considered.
std::vector<DiffReviewFeedbackItem> WorkspaceController::selectedFileReviewFeedbackItems() const {
    const auto& state = m_hub.state();
    const auto* index = m_anchorCache.indexOf(state.diffFilePatch);
    const DiffReviewAnchorResolver& resolver = m_hub.services().diffAnchorResolver;
    std::vector<DiffReviewFeedbackItem> items;
    for (const auto& comment : state.diffReviewComments) {
        if (comment.taskID != state.taskRun.id || comment.file != state.selectedDiffFile ||
            comment.state != DiffReviewCommentState::open) {
            continue;
        }
        items.push_back({comment, index != nullptr
                                      ? resolver.resolve(comment, *index)
                                      : resolver.resolve(comment, static_cast<const DiffFilePatch*>(nullptr))});
    }
    return items;
}

// For comments whose anchors resolve to file, moved and stale, this gives 1, and
// dispatchableReviewFeedbackItems returns the other two.
std::int64_t WorkspaceController::staleReviewFeedbackCount() const {
    const auto items = selectedFileReviewFeedbackItems();
    return std::count_if(items.begin(), items.end(), [](const DiffReviewFeedbackItem& item) {
        return item.anchor.state == DiffReviewAnchorState::stale;
    });
}

// ---- review feedback -----------------------------------------------------------------------------------

std::vector<DiffReviewFeedbackItem> WorkspaceController::dispatchableReviewFeedbackItems() const {
    auto items = selectedFileReviewFeedbackItems();
    // The states that may be sent are named, rather than those that may not, so a state added
    // later is held back until it is listed here. A moved anchor is still sent.
    std::erase_if(items, [](const DiffReviewFeedbackItem& item) {
        const auto state = item.anchor.state;
        return state != DiffReviewAnchorState::file && state != DiffReviewAnchorState::current &&
               state != DiffReviewAnchorState::moved;
    });
    return items;
}

// Builds the text from the selected file's dispatchable comments within the character limit. The
// bundle reports which comments it included and how many it left out, and
// recordReviewFeedbackDispatch relies on both.
DiffReviewFeedbackBundle WorkspaceController::diffReviewFeedbackBundle() const {
    const auto& state = m_hub.state();
    return m_hub.services().diffFeedbackBuilder.buildBundle(
        state.taskRun.title, state.selectedDiffFile, dispatchableReviewFeedbackItems(), reviewFeedbackCharacterLimit);
}

// Marks the bundle's comments as sent to the session, saves them and reports the result. Comments
// left out of the bundle are not marked, so they can go in a later one.
void WorkspaceController::recordReviewFeedbackDispatch(const DiffReviewFeedbackBundle& bundle,
                                                       const ExternalAgentSession& session) {
    const std::set<Uuid> included(bundle.includedCommentIDs.begin(), bundle.includedCommentIDs.end());
    // Read once, so all comments of one dispatch carry the same time.
    const auto sentAt = m_hub.now();
    std::vector<DiffReviewComment> sent;
    m_hub.update<WorkbenchField::diffReviewComments>([&](std::vector<DiffReviewComment>& comments) {
        for (auto& comment : comments) {
            if (!included.contains(comment.id)) continue;
            // Sending never resolves: the comment stays open until the user has checked the agent's work.
            comment.markDispatched(session.id, sentAt);
            // Copied after marking and saved once the update is done, so the saved comments carry
            // the dispatch.
            sent.push_back(comment);
        }
    });
    for (auto& comment : sent) saveReviewComment(m_hub, std::move(comment));

    // With 5 comments included and 2 omitted, the status reads "Sent 5 explicit review comment(s)
    // to" and the session's name, then "; 2 remain for a later turn; comments remain open".
    auto status = "Sent " + std::to_string(included.size()) + " explicit review comment(s) to " + session.name;
    if (bundle.omittedCommentCount > 0) {
        status += "; " + std::to_string(bundle.omittedCommentCount) + " remain for a later turn";
    }
    m_hub.set<WorkbenchField::statusMessage>(status + "; comments remain open");
}

}  // namespace tolvarine
