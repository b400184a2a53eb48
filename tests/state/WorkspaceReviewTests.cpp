// The diff review of the workspace controller on a real repository: the file under review and its patch,
// line-anchored comments, their anchors as the file changes, and the feedback they make for an agent.
#include "HubWorld.hpp"
#include "RepeatedText.hpp"

#include "foundation/Text.hpp"
#include "review/DiffReviewAnchorResolver.hpp"
#include "state/WorkbenchStoreWriter.hpp"
#include "state/WorkspaceController.hpp"
#include "store/LocalSQLiteStore.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>

namespace tolvarine {
namespace {

using test::HubWorld;

/// `count` numbered lines ("line 1" ...), as the guide was committed.
std::string numberedLines(int count, const std::string& prefix = "line") {
    std::string text;
    for (int line = 1; line <= count; ++line) text += prefix + " " + std::to_string(line) + "\n";
    return text;
}

// Fixture with a repository of its own for each test: a committed guide of 12 lines, uncommitted
// changes to the guide and to README.md, and a hub opened on it with a report naming both files.
// No file is selected at the start, so a test selects one before it adds comments or looks at a
// patch.
class WorkspaceReviewTests : public ::testing::Test {
protected:
    void SetUp() override {
        project = world.makeRepository("reviewed");
        write("src/guide.md", numberedLines(12));
        test::gitOutput(project, {"add", "-A"});
        // Name, email, signing and hooks are settled on the command line, so the commit does not
        // depend on the git configuration of the machine that runs the test.
        test::gitOutput(project, {"-c", "user.name=Hub Tester", "-c", "user.email=hub@example.invalid", "-c",
                                  "commit.gpgsign=false", "commit", "-q", "--no-verify", "-m", "guide"});
        // Line 5 changed and a line added after it; README.md changed too.
        write("src/guide.md", changedGuide());
        write("README.md", "# reviewed\n\nMore words.\n");
        // Set before the bootstrap, as the hub takes its project from the current directory when
        // it starts.
        world.environment.currentDirectory = project;
        hub = world.bootstrap();
        // Work begun by the bootstrap has to end first, so that it cannot interfere with the
        // report set below.
        ASSERT_TRUE(HubWorld::settle(*hub));
        DiffReviewReport report;
        report.id = Uuid::random();
        // The report carries the id of the hub's current task run, the same id that comments added
        // later are given.
        report.taskID = hub->state().taskRun.id;
        // The order matters: with nothing selected, ensureDiffReviewSelection picks the guide, the
        // first file here.
        report.changedFiles = {"src/guide.md", "README.md"};
        hub->set<WorkbenchField::diffReviewReport>(report);
    }
    // A test that stops at a failed ASSERT may leave a command held. Releasing all of them here,
    // before the members are destroyed, keeps the hub from going down with a command still
    // waiting.
    void TearDown() override { world.runner->letGoAll(); }

    static std::string changedGuide() {
        auto text = numberedLines(4);
        text += "line 5 rewritten\nline 5b added\n";
        for (int line = 6; line <= 12; ++line) text += "line " + std::to_string(line) + "\n";
        return text;
    }

    void write(const std::string& relative, const std::string& contents) const {
        std::filesystem::create_directories((std::filesystem::path(project) / relative).parent_path());
        // Binary mode keeps the newlines as given on every platform, and truncation drops what is
        // left of a longer earlier version.
        std::ofstream(std::filesystem::path(project) / relative, std::ios::binary | std::ios::trunc) << contents;
    }

    /// Selects the file and waits for its patch.
    void selectAndLoad(const std::string& file) {
        // Selecting a file that is already selected reads its patch again, which is how the tests
        // pick up a rewritten file.
        review().selectDiffReviewFile(file);
        ASSERT_TRUE(test::processEventsUntil([&] { return !hub->state().isDiffPatchLoading; }));
        // A fatal failure here returns from this helper alone; the calling test goes on, so its
        // later checks may fail as well.
        ASSERT_TRUE(hub->state().diffFilePatch.has_value());
    }

    /// The first patch line of that kind whose text is `text`.
    DiffPatchLine patchLine(DiffPatchLineKind kind, const std::string& text) const {
        // A patch must be present, as the optional is dereferenced unchecked. The text compared
        // includes the leading diff mark: "+", "-" or a space.
        for (const auto& line : hub->state().diffFilePatch->lines) {
            if (line.kind == kind && line.text == text) return line;
        }
        ADD_FAILURE() << "no line " << text;
        // The failure above is not fatal, so a default line is returned to let the test run to its
        // end.
        return {};
    }

    /// Adds a comment from these entries and returns the status line.
    std::string add(const std::string& line, DiffReviewCommentSide side, const std::string& message = "Check this") {
        // The entries are filled as the view would fill them, since addDiffReviewComment takes no
        // arguments and reads them from the state. The severity and the selected file stay as the
        // test left them.
        hub->set<WorkbenchField::diffCommentLine>(line);
        hub->set<WorkbenchField::diffCommentSide>(side);
        hub->set<WorkbenchField::diffCommentMessage>(message);
        review().addDiffReviewComment();
        return hub->state().statusMessage;
    }

    std::vector<DiffReviewComment> storedComments() {
        // Writes are queued, so they are flushed before a second store, opened on the same path,
        // reads the rows back. What it returns is what was saved and not what the hub holds in
        // memory.
        hub->storeWriter()->flush();
        return LocalSQLiteStore(hub->storeWriter()->path()).fetchDiffReviewComments();
    }

    WorkspaceController& review() { return hub->workspace(); }

    HubWorld world;
    std::string project;
    // Declared after the world, so destroyed before it: the runner, the clock and the directory
    // outlive the hub that uses them.
    std::unique_ptr<WorkbenchViewModel> hub;
};

// The whole text must be a number from 1 to the largest 64-bit value. One leading plus and leading
// zeros are accepted; surrounding whitespace is not trimmed but makes the entry invalid, and a
// value one past the limit gives nothing instead of wrapping or being clamped.
TEST_F(WorkspaceReviewTests, TheLineEntryIsReadAsItStands) {
    constexpr auto largest = std::numeric_limits<std::int64_t>::max();
    const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
        {"12", 12},
        {"+12", 12},
        {"0012", 12},
        {"9223372036854775807", largest},
        {"", std::nullopt},
        {" 12", std::nullopt},
        {"12 ", std::nullopt},
        {"12\n", std::nullopt},
        {"abc", std::nullopt},
        {"1e3", std::nullopt},
        {"0", std::nullopt},
        {"-0", std::nullopt},
        {"-3", std::nullopt},
        {"+", std::nullopt},
        {"++3", std::nullopt},
        {"9223372036854775808", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"\xD9\xA1\xD9\xA2", std::nullopt},
    };
    for (const auto& [text, number] : cases) EXPECT_EQ(WorkspaceController::commentLineNumber(text), number) << text;
}

TEST_F(WorkspaceReviewTests, SelectingAFileTrimsItAndLoadsOnlyAChangedFilesPatch) {
    // All three entries get values that differ from their defaults, so the checks below can tell
    // what a selection resets (line and side) from what it keeps (severity).
    hub->set<WorkbenchField::diffCommentLine>("7");
    hub->set<WorkbenchField::diffCommentSide>(DiffReviewCommentSide::old);
    hub->set<WorkbenchField::diffCommentSeverity>(DiffReviewCommentSeverity::blocking);
    review().selectDiffReviewFile("  src/guide.md\n");
    EXPECT_EQ(hub->state().selectedDiffFile, "src/guide.md");
    // Loading is marked before the call returns, while the patch itself arrives later, as events
    // are processed.
    EXPECT_TRUE(hub->state().isDiffPatchLoading);
    EXPECT_EQ(hub->state().diffCommentLine, "");
    EXPECT_EQ(hub->state().diffCommentSide, DiffReviewCommentSide::general);
    EXPECT_EQ(hub->state().diffCommentSeverity, DiffReviewCommentSeverity::blocking);
    ASSERT_TRUE(test::processEventsUntil([&] { return !hub->state().isDiffPatchLoading; }));
    ASSERT_TRUE(hub->state().diffFilePatch.has_value());
    EXPECT_EQ(hub->state().diffFilePatch->file, "src/guide.md");
    EXPECT_EQ(hub->state().diffFilePatch->message, "");
    // Called for its check alone: it reports a failure when the patch lacks that line.
    patchLine(DiffPatchLineKind::addition, "+line 5b added");

    // Not a changed file of the report: no patch and nothing loading; the selection is kept.
    review().selectDiffReviewFile("src/other.md");
    EXPECT_EQ(hub->state().selectedDiffFile, "src/other.md");
    EXPECT_FALSE(hub->state().diffFilePatch.has_value());
    EXPECT_FALSE(hub->state().isDiffPatchLoading);
    // A selection that is not empty is left alone, even when the report does not list the file;
    // only an empty one is replaced.
    review().ensureDiffReviewSelection();
    EXPECT_EQ(hub->state().selectedDiffFile, "src/other.md");

    review().selectDiffReviewFile("");
    review().ensureDiffReviewSelection();
    EXPECT_EQ(hub->state().selectedDiffFile, "src/guide.md");
    EXPECT_TRUE(HubWorld::settle(*hub));
}

TEST_F(WorkspaceReviewTests, OnlyTheLoadOfTheCurrentSelectionLands) {
    // The guide's load waits while README.md is selected and loaded.
    world.runner->hold("src/guide.md");
    review().selectDiffReviewFile("src/guide.md");
    // The guide's load must have reached the runner before the selection changes, or there would
    // be no late result to drop.
    ASSERT_TRUE(world.runner->waitForCommandIn("src/guide.md"));
    selectAndLoad("README.md");
    EXPECT_EQ(hub->state().diffFilePatch->file, "README.md");
    world.runner->letGo("src/guide.md");
    // By now the guide's load has ended too, so the checks below would see its patch if it had
    // replaced the one for README.md.
    ASSERT_TRUE(HubWorld::settle(*hub));
    EXPECT_EQ(hub->state().diffFilePatch->file, "README.md");
    EXPECT_FALSE(hub->state().isDiffPatchLoading);
}

// The same late arrival as above, but across a change of project: the old project's patch must not
// land in the new one, whose review starts with no file, no patch and nothing loading.
TEST_F(WorkspaceReviewTests, APatchThatArrivesAfterASwitchIsDropped) {
    const auto other = world.makeRepository("other");
    world.runner->hold("src/guide.md");
    review().selectDiffReviewFile("src/guide.md");
    ASSERT_TRUE(world.runner->waitForCommandIn("src/guide.md"));
    hub->selectProject(other);
    ASSERT_EQ(hub->state().selectedProjectPath, other);
    world.runner->letGo("src/guide.md");
    ASSERT_TRUE(HubWorld::settle(*hub));
    EXPECT_EQ(hub->state().selectedDiffFile, "");
    EXPECT_FALSE(hub->state().diffFilePatch.has_value());
    EXPECT_FALSE(hub->state().isDiffPatchLoading);
}

// A removed line gives its old number and the old side, an added line its new number and the new
// side. The message being typed is not touched by any of these calls.
TEST_F(WorkspaceReviewTests, APatchLinePreparesTheLineAndSideEntries) {
    selectAndLoad("src/guide.md");
    hub->set<WorkbenchField::diffCommentMessage>("kept");
    review().prepareDiffReviewComment(patchLine(DiffPatchLineKind::removal, "-line 5"));
    EXPECT_EQ(hub->state().diffCommentLine, "5");
    EXPECT_EQ(hub->state().diffCommentSide, DiffReviewCommentSide::old);
    review().prepareDiffReviewComment(patchLine(DiffPatchLineKind::addition, "+line 5b added"));
    EXPECT_EQ(hub->state().diffCommentLine, "6");
    EXPECT_EQ(hub->state().diffCommentSide, DiffReviewCommentSide::newSide);
    review().prepareDiffReviewComment(patchLine(DiffPatchLineKind::context, " line 8"));
    EXPECT_EQ(hub->state().diffCommentLine, "9");
    // The first line of the patch is a header and no line of the file, so the entries fall back to
    // a comment on the whole file.
    review().prepareDiffReviewComment(hub->state().diffFilePatch->lines.front());
    EXPECT_EQ(hub->state().diffCommentLine, "");
    EXPECT_EQ(hub->state().diffCommentSide, DiffReviewCommentSide::general);
    EXPECT_EQ(hub->state().diffCommentMessage, "kept");
}

TEST_F(WorkspaceReviewTests, ACommentIsAnchoredToAPatchLineOrMadeFileLevel) {
    using Side = DiffReviewCommentSide;
    selectAndLoad("src/guide.md");
    // The expected anchors are computed from the patch lines themselves, so the test does not
    // depend on how a fingerprint is written.
    const auto added = DiffReviewAnchorResolver().fingerprint(patchLine(DiffPatchLineKind::addition, "+line 5b added"));
    const auto removed = DiffReviewAnchorResolver().fingerprint(patchLine(DiffPatchLineKind::removal, "-line 5"));
    struct Case {
        std::string line;
        Side side;
        std::optional<std::int64_t> storedLine;
        Side storedSide;
        std::optional<std::string> anchor;
    };
    // A line is stored only when the entry is a valid number and the side is old or new. Otherwise
    // the comment is accepted for the whole file: "12" on the general side and "abc" on the new
    // side both end with no line, no anchor and the general side.
    const Case cases[] = {
        {"6", Side::newSide, 6, Side::newSide, added},
        {"+5", Side::old, 5, Side::old, removed},
        {"12", Side::general, std::nullopt, Side::general, std::nullopt},
        {"abc", Side::newSide, std::nullopt, Side::general, std::nullopt},
        {"0", Side::newSide, std::nullopt, Side::general, std::nullopt},
        {"-3", Side::old, std::nullopt, Side::general, std::nullopt},
        {" 6", Side::newSide, std::nullopt, Side::general, std::nullopt},
    };
    hub->set<WorkbenchField::diffCommentSeverity>(DiffReviewCommentSeverity::warning);
    for (const auto& c : cases) {
        EXPECT_EQ(add(c.line, c.side), "Added warning review comment for src/guide.md") << c.line;
        // New comments go to the front of the list, so this is the one just added.
        const auto& comment = hub->state().diffReviewComments.front();
        EXPECT_EQ(comment.line, c.storedLine) << c.line;
        EXPECT_EQ(comment.side, c.storedSide) << c.line;
        EXPECT_EQ(comment.anchorFingerprint, c.anchor) << c.line;
        EXPECT_EQ(comment.taskID, hub->state().taskRun.id);
        EXPECT_EQ(comment.state, DiffReviewCommentState::open);
        EXPECT_FALSE(comment.dispatchCount.has_value());
        // The message entry is emptied; line and side stay as they were.
        EXPECT_EQ(hub->state().diffCommentMessage, "");
        EXPECT_EQ(hub->state().diffCommentLine, c.line);
        EXPECT_EQ(hub->state().diffCommentSide, c.side);
    }
    ASSERT_EQ(hub->state().diffReviewComments.size(), std::size(cases));
    // The last in the list is the oldest, which came from the first case, "6".
    EXPECT_EQ(hub->state().diffReviewComments.back().line, 6);

    // Saved one by one, each as it was added.
    auto stored = storedComments();
    ASSERT_EQ(stored.size(), std::size(cases));
    EXPECT_EQ(stored, hub->state().diffReviewComments);

    // The message is redacted and cut before it is kept.
    add("", Side::general, "  key sk-proj-abcdefghijklmnopqrstuvwxyz0123456789ABCD " + test::repeated("more ", 420));
    const auto& redacted = hub->state().diffReviewComments.front().message;
    EXPECT_EQ(redacted.find("sk-proj-abcdefghijklmnopqrstuvwxyz"), std::string::npos);
    // The length is exactly the limit, so a message that is too long is cut and not refused, and
    // the cut counts graphemes, not bytes.
    EXPECT_EQ(graphemeCount(redacted), DiffReviewComment::messageLimit);
}

// Each refusal gives its reason in the status line, adds nothing to the list or the store, and
// leaves the message entry filled so that the text is not lost.
TEST_F(WorkspaceReviewTests, ACommentIsRefusedWithoutAChangedFileAMessageOrTheLineInTheCurrentPatch) {
    using Side = DiffReviewCommentSide;
    EXPECT_EQ(add("", Side::general), "Select a changed file before adding a review comment");
    review().selectDiffReviewFile("src/other.md");
    EXPECT_EQ(add("", Side::general), "Select a changed file before adding a review comment");

    // README.md is selected but its patch is not loaded yet: line comments need it.
    world.runner->hold("README.md");
    review().selectDiffReviewFile("README.md");
    EXPECT_EQ(add("", Side::general, " \n "), "Review comment is empty");
    // Unlike an entry that is not a number, which makes a comment on the whole file, a valid
    // number that cannot be found in the patch is refused.
    EXPECT_EQ(add("3", Side::newSide), "Select a line from the current patch before adding a line comment");
    world.runner->letGo("README.md");
    ASSERT_TRUE(test::processEventsUntil([&] { return !hub->state().isDiffPatchLoading; }));
    // README.md has three lines, so 40 is a valid number with no line in the patch.
    EXPECT_EQ(add("40", Side::newSide), "Select a line from the current patch before adding a line comment");
    // Line 2 of README.md is an added line: it has no number on the old side.
    EXPECT_EQ(add("3", Side::old), "Select a line from the current patch before adding a line comment");

    // A patch of another file does not anchor a comment on this one.
    auto foreign = *hub->state().diffFilePatch;
    foreign.file = "src/guide.md";
    hub->set<WorkbenchField::diffFilePatch>(foreign);
    EXPECT_EQ(add("3", Side::newSide), "Select a line from the current patch before adding a line comment");
    EXPECT_TRUE(hub->state().diffReviewComments.empty());
    EXPECT_EQ(hub->state().diffCommentMessage, "Check this");
    EXPECT_TRUE(storedComments().empty());
}

TEST_F(WorkspaceReviewTests, ToggleResolvesAndReopensInPlaceAndSavesEachChange) {
    selectAndLoad("src/guide.md");
    add("", DiffReviewCommentSide::general, "first");
    add("", DiffReviewCommentSide::general, "second");
    // The list is newest first, so index 1 holds "first", the older of the two.
    const auto first = hub->state().diffReviewComments[1].id;

    // A marker text: an id that no comment has must leave even the status line as it was.
    hub->set<WorkbenchField::statusMessage>("unchanged");
    review().toggleDiffReviewComment(Uuid::random());
    EXPECT_EQ(hub->state().statusMessage, "unchanged");

    review().toggleDiffReviewComment(first);
    EXPECT_EQ(hub->state().statusMessage, "Review comment resolved");
    EXPECT_EQ(hub->state().diffReviewComments[1].state, DiffReviewCommentState::resolved);
    // This comparison needs hub->now() to give the same value here as it did during the toggle.
    EXPECT_EQ(hub->state().diffReviewComments[1].resolvedAt, hub->now());
    // In memory the comment stays at index 1, while the store gives the comment just saved first.
    EXPECT_EQ(storedComments().front(), hub->state().diffReviewComments[1]);

    review().toggleDiffReviewComment(first);
    EXPECT_EQ(hub->state().statusMessage, "Review comment reopened");
    EXPECT_EQ(hub->state().diffReviewComments[1].state, DiffReviewCommentState::open);
    EXPECT_FALSE(hub->state().diffReviewComments[1].resolvedAt.has_value());
    EXPECT_EQ(storedComments().front(), hub->state().diffReviewComments[1]);
}

TEST_F(WorkspaceReviewTests, AnchorsFollowTheFileAsItChanges) {
    selectAndLoad("src/guide.md");
    add("6", DiffReviewCommentSide::newSide, "about the added line");
    const auto anchored = hub->state().diffReviewComments.front().id;
    add("", DiffReviewCommentSide::general, "about the file");
    // Comments that do not belong to the selected file's open review.
    auto otherTask = hub->state().diffReviewComments.front();
    // Each of the three copies misses by one trait: another task, another file, or a resolved
    // state. None of them may appear among the feedback items below.
    otherTask.id = Uuid::random();
    otherTask.taskID = Uuid::random();
    auto otherFile = otherTask;
    otherFile.id = Uuid::random();
    otherFile.taskID = hub->state().taskRun.id;
    otherFile.file = "README.md";
    auto resolved = otherFile;
    resolved.id = Uuid::random();
    resolved.file = "src/guide.md";
    resolved.state = DiffReviewCommentState::resolved;
    // Put straight into the state, as addDiffReviewComment could make only open comments for the
    // current task and the selected file.
    hub->update<WorkbenchField::diffReviewComments>([&](std::vector<DiffReviewComment>& comments) {
        comments.insert(comments.end(), {otherTask, otherFile, resolved});
    });

    const auto states = [&] {
        std::vector<DiffReviewAnchorState> found;
        for (const auto& item : review().selectedFileReviewFeedbackItems()) found.push_back(item.anchor.state);
        return found;
    };
    using S = DiffReviewAnchorState;
    EXPECT_EQ(states(), (std::vector<S>{S::file, S::current}));
    EXPECT_EQ(review().staleReviewFeedbackCount(), 0);

    // Two lines inserted above it: the comment moves with its line.
    write("src/guide.md", "line 0a\nline 0b\n" + changedGuide());
    selectAndLoad("src/guide.md");
    EXPECT_EQ(states(), (std::vector<S>{S::file, S::moved}));
    // The line was 6 and two lines were inserted above it, so it is found again at 8. A moved
    // comment is still offered for dispatch, hence two items.
    EXPECT_EQ(review().selectedFileReviewFeedbackItems()[1].anchor.line, 8);
    EXPECT_EQ(review().dispatchableReviewFeedbackItems().size(), 2u);

    // The line is gone: the anchor is stale and the comment is no longer offered.
    write("src/guide.md", numberedLines(4) + "line 5 rewritten\n" + numberedLines(12).substr(35));
    selectAndLoad("src/guide.md");
    EXPECT_EQ(states(), (std::vector<S>{S::file, S::stale}));
    EXPECT_EQ(review().staleReviewFeedbackCount(), 1);
    ASSERT_EQ(review().dispatchableReviewFeedbackItems().size(), 1u);
    EXPECT_NE(review().dispatchableReviewFeedbackItems()[0].comment.id, anchored);

    // Without a patch a line comment is neither stale nor offered.
    hub->set<WorkbenchField::diffFilePatch>(std::nullopt);
    EXPECT_EQ(states(), (std::vector<S>{S::file, S::unavailable}));
    // With no patch to search, nothing shows that the line is gone, so the comment is not counted
    // as stale, though it is held back like a stale one.
    EXPECT_EQ(review().staleReviewFeedbackCount(), 0);
    EXPECT_EQ(review().dispatchableReviewFeedbackItems().size(), 1u);
}

TEST_F(WorkspaceReviewTests, TheFeedbackBundleFitsItsLimitAndADispatchIsRecordedOnWhatItIncluded) {
    selectAndLoad("src/guide.md");
    add("6", DiffReviewCommentSide::newSide, "short one");
    // The long messages are entered with 1,540, 1,500 and 1,540 characters. Any two leave room for
    // the short ones under 4,000 graphemes, but all three come to 4,580.
    add("", DiffReviewCommentSide::general, test::repeated("first long ", 140));
    add("", DiffReviewCommentSide::general, test::repeated("second long ", 125));
    add("", DiffReviewCommentSide::general, test::repeated("third long ", 140));
    add("", DiffReviewCommentSide::general, "last short one");
    ASSERT_EQ(hub->state().diffReviewComments.size(), 5u);

    const auto bundle = review().diffReviewFeedbackBundle();
    EXPECT_LE(graphemeCount(bundle.prompt), 4'000u);
    EXPECT_NE(bundle.prompt.find(hub->state().taskRun.title), std::string::npos);
    // Newest first: the last short one and two long ones fit, the first long one does not, and the first
    // comment, a short one, still does.
    const auto& comments = hub->state().diffReviewComments;
    EXPECT_EQ(bundle.includedCommentIDs,
              (std::vector<Uuid>{comments[0].id, comments[1].id, comments[2].id, comments[4].id}));
    // A comment that does not fit is left out whole and counted, and does not end the search:
    // older ones that fit are still taken.
    EXPECT_EQ(bundle.omittedCommentCount, 1);

    ExternalAgentSession agent(Uuid::random(), hub->state().taskRun.id, std::nullopt, std::nullopt, "reviewer agent",
                               AgentRole::reviewer, project, std::nullopt, std::string("thread"), std::nullopt, 1,
                               hub->now(), hub->now(), *world.clock);
    review().recordReviewFeedbackDispatch(bundle, agent);
    EXPECT_EQ(hub->state().statusMessage,
              "Sent 4 explicit review comment(s) to reviewer agent; 1 remain for a later turn; comments remain open");
    // A bundle made by hand with nothing omitted: the status then has no part about what remains,
    // and the first comment is dispatched a second time.
    review().recordReviewFeedbackDispatch(DiffReviewFeedbackBundle{"prompt", {comments[0].id}, 0}, agent);
    EXPECT_EQ(hub->state().statusMessage, "Sent 1 explicit review comment(s) to reviewer agent; comments remain open");

    const auto stored = storedComments();
    for (const auto& comment : hub->state().diffReviewComments) {
        EXPECT_EQ(comment.state, DiffReviewCommentState::open);
        // Rows are matched by id, since the order in the store need not be that of the list in
        // memory.
        const auto saved = std::find_if(stored.begin(), stored.end(),
                                        [&](const DiffReviewComment& row) { return row.id == comment.id; });
        ASSERT_NE(saved, stored.end());
        EXPECT_EQ(*saved, comment);
    }
    // `comments` refers to the hub's own list, so it shows the counts after both dispatches: 2 for
    // the comment in both bundles, 1 for one in the first alone.
    EXPECT_EQ(comments[0].dispatchCount, 2);
    EXPECT_EQ(comments[1].dispatchCount, 1);
    EXPECT_EQ(comments[1].lastDispatchedSessionID, agent.id);
    EXPECT_EQ(comments[1].lastDispatchedAt, hub->now());
    // Index 3 is the long message left out of the bundle, which must carry no trace of a dispatch.
    EXPECT_FALSE(comments[3].dispatchCount.has_value());
    EXPECT_FALSE(comments[3].lastDispatchedAt.has_value());
}

}  // namespace
}  // namespace tolvarine
