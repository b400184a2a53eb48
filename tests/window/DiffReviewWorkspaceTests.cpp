// The diff review workspace of the window on the offscreen platform, against the real hub and a real git
// project: the changed-file picker and the counts, the patch list and its line picks, the new comment, the
// comment list, the feedback row and the pull-request section with its confirmation dialogs.
#include "WindowWorld.hpp"

#include "PanelContent.hpp"
#include "StateRecords.hpp"

#include "foundation/EnumNames.hpp"
#include "interface/SectionPanel.hpp"
#include "interface/StatusRow.hpp"
#include "interface/WorkbenchButton.hpp"
#include "interface/WorkbenchDialogs.hpp"
#include "interface/WorkbenchLabel.hpp"
#include "interface/WorkbenchPicker.hpp"
#include "interface/WorkbenchText.hpp"
#include "interface/WorkbenchTextField.hpp"
#include "panels/ElidingLabel.hpp"
#include "panels/PanelCard.hpp"
#include "panels/PanelWidgets.hpp"
#include "panels/SymbolLabel.hpp"
#include "review/DiffReviewAnchorResolver.hpp"
#include "state/WorkspaceController.hpp"
#include "window/DiffPatchLineDelegate.hpp"
#include "window/DiffPatchModel.hpp"
#include "window/DiffPatchSection.hpp"
#include "window/DiffPatchView.hpp"
#include "window/DiffReviewWorkspaceView.hpp"
#include "window/PullRequestSection.hpp"
#include "window/ReviewCommentEditor.hpp"
#include "window/ReviewCommentList.hpp"
#include "window/ReviewCommentListView.hpp"
#include "window/ReviewCommentModel.hpp"
#include "window/ReviewFeedbackDispatch.hpp"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>

namespace tolvarine {
namespace {

using test::HubWorld;
using namespace std::chrono_literals;

// Each test gets its own fixture object, so SetUp builds a new repository state and a started
// window for it, and the tests can run in any order. A test drives the workspace from two sides:
// it stores values in the hub with set, or it clicks and types in the widgets. The widgets are
// then read after settle() or an event loop turn, because they follow the hub's state with a
// delay, while the state itself can be read straight away.
class DiffReviewWorkspaceTest : public test::WindowFixture {
protected:
    /// A project with a committed guide whose line 5 was rewritten and a line added after it, and a changed
    /// README; the workbench started on it.
    void SetUp() override {
        // The twelve plain lines must be committed before the rewrite below. The committed text is
        // the old side of the diff, and without it the patch would have no removed line to pick.
        write("src/guide.md", numbered(12));
        test::gitOutput(world.project, {"add", "-A"});
        // The identity is given on the command line, and signing and hooks are switched off, so
        // the commit does not depend on the git configuration of the machine that runs the test.
        test::gitOutput(world.project, {"-c", "user.name=Window Tester", "-c", "user.email=window@example.invalid",
                                        "-c", "commit.gpgsign=false", "commit", "-q", "--no-verify", "-m", "guide"});
        std::string changed = numbered(4) + "line 5 rewritten\nline 5b added\n";
        for (int line = 6; line <= 12; ++line) changed += "line " + std::to_string(line) + "\n";
        write("src/guide.md", changed);
        write("README.md", "# workbench\n\nMore words.\n");
        // The window starts after both files are changed on disk. The changes stay uncommitted,
        // which is what gives the working copy a diff to show.
        start();
        workspace = window().findChild<DiffReviewWorkspaceView*>(QStringLiteral("DiffReviewWorkspaceView"));
        ASSERT_NE(workspace, nullptr);
        bringIntoSight(*workspace);
    }

    static std::string numbered(int count) {
        std::string text;
        for (int line = 1; line <= count; ++line) text += "line " + std::to_string(line) + "\n";
        return text;
    }
    // Replaces the whole file and creates its directory when needed; an existing directory is no
    // error.
    void write(const std::string& relative, const std::string& contents) const {
        const auto path = std::filesystem::path(world.project) / relative;
        std::filesystem::create_directories(path.parent_path());
        // Binary mode keeps the line feeds as written on platforms that would translate them. The
        // stream is a temporary, so the file is flushed and closed at the end of this statement,
        // before git or the window reads it.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
    }

    /// The verification's report naming the two changed files, then the workspace shown again.
    void reportChanges() {
        // The report carries the id of the running task, and the guide comes first in its list.
        // That order matters: showing the workspace selects the first file, and the tests that
        // call this then work on the guide's patch.
        DiffReviewReport report;
        report.id = Uuid::random();
        report.taskID = hub().state().taskRun.id;
        report.changedFiles = {"src/guide.md", "README.md"};
        hub().set<WorkbenchField::diffReviewReport>(report);
        workspace->hide();
        workspace->show();
        // The patch arrives some event loop turns after the show. The wait is for the stored patch
        // itself, because rowOf() reads it from the hub and the list is filled from it.
        ASSERT_TRUE(test::processEventsUntil([&] { return hub().state().diffFilePatch.has_value(); }));
        settle();
    }

    /// The row of the first patch line with this text.
    int rowOf(const std::string& text) {
        const auto& lines = hub().state().diffFilePatch->lines;
        for (std::size_t index = 0; index < lines.size(); ++index) {
            if (lines[index].text == text) return static_cast<int>(index);
        }
        // A missing text marks the test as failed without stopping it, and -1 stands for no row.
        ADD_FAILURE() << "no line " << text;
        return -1;
    }
    // Picks a line the way a user does, with a real mouse click in the middle of the row.
    void clickRow(int row) {
        DiffPatchView* list = workspace->patchContent()->lines();
        const QModelIndex index = list->model()->index(row, 0);
        // Scrolling comes first because visualRect() is measured in the viewport's coordinates.
        // For a row out of sight the centre would lie outside the viewport, and the click would
        // miss it.
        list->scrollTo(index);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
    }

    // Builds a comment on the guide for the running task with a fresh id. A test that needs
    // another file, task, severity or anchor changes the returned value before storing it.
    DiffReviewComment comment(const std::string& message, DiffReviewCommentState state, Date createdAt,
                              std::optional<std::int64_t> line = std::nullopt) {
        DiffReviewComment made;
        made.id = Uuid::random();
        made.taskID = hub().state().taskRun.id;
        made.file = "src/guide.md";
        made.line = line;
        // Side and line go together: a comment with a line is on the new side, and one without a
        // line is about the file as a whole. No fingerprint is set here, so a line comment made
        // this way has no anchor to match until the test gives it one.
        made.side = line ? DiffReviewCommentSide::newSide : DiffReviewCommentSide::general;
        made.message = message;
        made.state = state;
        made.createdAt = createdAt;
        return made;
    }

    // Returns the messages in the order shown, so one comparison checks which comments are listed,
    // their order, and that none appears twice.
    static std::vector<std::string> messagesOf(const ReviewCommentList& list) {
        std::vector<std::string> messages;
        for (const auto& row : list.rows()) messages.push_back(row.message.toStdString());
        return messages;
    }

    // Belongs to the window, which SetUp searches for it, so the fixture does not delete it. It is
    // null until then.
    DiffReviewWorkspaceView* workspace = nullptr;
};

// A fixed moment, so the order by age does not depend on the clock. With it, ten - 1h is nine
// o'clock and ten + 1h is eleven.
const Date ten = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + 10h;

// ---- the header --------------------------------------------------------------------------------------------

TEST_F(DiffReviewWorkspaceTest, ThePickerOffersTheChangedFilesAndTheFirstShowSelectsTheFirst) {
    EXPECT_EQ(workspace->frame()->titleLabel()->source(), "Interactive Diff Review");
    auto* picker = workspace->filePicker();
    // Without a report the picker still has one entry, a prompt in place of a file. The refresh
    // button is off because there is no file whose patch could be read.
    ASSERT_EQ(picker->options().size(), 1u);
    EXPECT_EQ(picker->options()[0].title, "Run Verify to collect changed files");
    EXPECT_FALSE(workspace->refreshPatchButton()->isEnabled());

    // Comments of this task count on every file; those of another task and resolved ones never.
    auto other = comment("other task", DiffReviewCommentState::open, ten);
    other.taskID = Uuid::random();
    auto blocking = comment("blocking", DiffReviewCommentState::open, ten);
    blocking.severity = DiffReviewCommentSeverity::blocking;
    blocking.file = "README.md";
    hub().set<WorkbenchField::diffReviewComments>({other, blocking, comment("note", DiffReviewCommentState::open, ten),
                                                   comment("done", DiffReviewCommentState::resolved, ten)});
    settle();
    // Of the four comments stored, the one of another task and the resolved one drop out, which
    // leaves "blocking" and "note". They are on two different files and no report has arrived yet,
    // so the counts cannot depend on the file picked. Neither has a line, so nothing is stale.
    EXPECT_EQ(workspace->openCount()->value()->text(), "2");
    EXPECT_EQ(workspace->blockingCount()->value()->text(), "1");
    EXPECT_EQ(workspace->staleCount()->value()->text(), "0");

    reportChanges();
    EXPECT_EQ(hub().state().selectedDiffFile, "src/guide.md");
    ASSERT_EQ(picker->options().size(), 2u);
    // A path is data and not wording of the program, so it is shown verbatim. In translated mode a
    // file name that matched a phrase could appear under a different name.
    EXPECT_EQ(picker->options()[1].mode, TextMode::verbatim);
    EXPECT_EQ(picker->currentValue().toString(), "src/guide.md");
    EXPECT_TRUE(workspace->refreshPatchButton()->isEnabled());

    // A refill of the picker calls nothing: the picked line stays.
    hub().set<WorkbenchField::diffCommentLine>("7");
    auto report = *hub().state().diffReviewReport;
    std::swap(report.changedFiles[0], report.changedFiles[1]);
    hub().set<WorkbenchField::diffReviewReport>(report);
    settle();
    EXPECT_EQ(picker->options()[0].title, "README.md");
    // Choosing a file empties the comment's line, as the pick further down shows. The "7" stored
    // before the refill therefore works as a marker: had the reordered options been taken for a
    // choice, it would be gone.
    EXPECT_EQ(hub().state().diffCommentLine, "7");

    // Picking the other file loads its patch.
    picker->comboBox()->setCurrentIndex(0);
    // Qt sends activated only when a user chooses an entry, not when the index is set from code,
    // so the test sends the signal itself. Index 0 is now the README, because the report's two
    // files were swapped.
    emit picker->comboBox()->activated(0);
    EXPECT_EQ(hub().state().selectedDiffFile, "README.md");
    EXPECT_EQ(hub().state().diffCommentLine, "");
    // The guide's patch was stored before, so the mere presence of a patch would not show that the
    // new one has arrived. The wait is for the end of loading, and the file name checked below
    // tells whose patch it is.
    ASSERT_TRUE(test::processEventsUntil([&] { return !hub().state().isDiffPatchLoading; }));
    settle();
    EXPECT_EQ(hub().state().diffFilePatch->file, "README.md");
    // While a patch loads, the refresh waits and the loading row stands in for the patch.
    hub().set<WorkbenchField::isDiffPatchLoading>(true);
    QCoreApplication::processEvents();
    EXPECT_FALSE(workspace->refreshPatchButton()->isEnabled());
    // isVisibleTo() asks whether the widget would be visible if the workspace were, so the answer
    // does not depend on the window or on how far the page is scrolled.
    EXPECT_TRUE(workspace->patchContent()->loadingRow()->isVisibleTo(workspace));
    EXPECT_FALSE(workspace->patchContent()->lines()->isVisibleTo(workspace));
    hub().set<WorkbenchField::isDiffPatchLoading>(false);
    QCoreApplication::processEvents();
    EXPECT_TRUE(workspace->refreshPatchButton()->isEnabled());

    // A selected path the report no longer lists matches no option.
    hub().set<WorkbenchField::selectedDiffFile>("gone.md");
    settle();
    EXPECT_FALSE(picker->currentValue().isValid());

    // A verification that found no changed file says so, rather than asking for one.
    report.changedFiles.clear();
    hub().set<WorkbenchField::diffReviewReport>(report);
    settle();
    ASSERT_EQ(picker->options().size(), 1u);
    EXPECT_EQ(picker->options()[0].title, "Verify found no changed files");
    // A report with no files is a different case from no report at all, which gave the prompt at
    // the start of this test. Both lines are the program's own words and are therefore translated,
    // unlike the file names.
    EXPECT_EQ(picker->options()[0].mode, TextMode::translated);
}

// ---- the patch ---------------------------------------------------------------------------------------------

TEST_F(DiffReviewWorkspaceTest, AClickOrTheKeyboardPicksALineAndItsSideAndAHeaderPicksNothing) {
    auto* section = workspace->patchContent();
    EXPECT_TRUE(section->guidance()->isVisibleTo(workspace));
    EXPECT_FALSE(section->lines()->isVisibleTo(workspace));
    reportChanges();
    DiffPatchView* list = section->lines();
    ASSERT_TRUE(list->isVisibleTo(workspace));
    EXPECT_FALSE(section->guidance()->isVisibleTo(workspace));
    // This refers to the patch inside the hub and is not a copy, so the test must not replace the
    // patch while it still uses the reference. Picking lines changes only the comment fields.
    const auto& patch = *hub().state().diffFilePatch;
    // One row for each patch line, headers included. This is what allows an index into the patch
    // to be used as a row below.
    ASSERT_EQ(list->model()->rowCount(), static_cast<int>(patch.lines.size()));
    EXPECT_GE(list->height(), DiffPatchView::minimumListHeight);
    EXPECT_LE(list->height(), DiffPatchView::maximumListHeight);

    struct Case {
        std::string text;
        std::string line;
        DiffReviewCommentSide side;
    };
    const Case cases[] = {{" line 3", "3", DiffReviewCommentSide::newSide},
                          {"-line 5", "5", DiffReviewCommentSide::old},
                          {"+line 5b added", "6", DiffReviewCommentSide::newSide},
                          {"+line 5b added", "6", DiffReviewCommentSide::newSide}};
    for (const auto& pick : cases) {
        clickRow(rowOf(pick.text));
        EXPECT_EQ(hub().state().diffCommentLine, pick.line) << pick.text;
        EXPECT_EQ(hub().state().diffCommentSide, pick.side) << pick.text;
    }
    // A hunk header or file header: nothing changes; the message and severity never do.
    hub().set<WorkbenchField::diffCommentMessage>("kept");
    for (int row = 0; row < list->model()->rowCount(); ++row) {
        // Clicks the headers one after another. The line must still be 6 afterwards, left from the
        // last case above, which shows that a header neither picks a number nor clears the one
        // already picked.
        if (patch.lines[static_cast<std::size_t>(row)].kind == DiffPatchLineKind::metadata) clickRow(row);
    }
    EXPECT_EQ(hub().state().diffCommentLine, "6");
    EXPECT_EQ(hub().state().diffCommentMessage, "kept");

    // The keyboard: Up moves and picks, Enter picks, Ctrl+C copies the line as it stands.
    list->setFocus();
    list->setCurrentIndex(list->model()->index(rowOf("-line 5"), 0));
    QTest::keyClick(list, Qt::Key_Up);
    EXPECT_EQ(hub().state().diffCommentLine, "4");
    EXPECT_EQ(hub().state().diffCommentSide, DiffReviewCommentSide::newSide);
    list->setCurrentIndex(list->model()->index(rowOf("-line 5"), 0));
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(hub().state().diffCommentLine, "5");
    EXPECT_EQ(hub().state().diffCommentSide, DiffReviewCommentSide::old);
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "-line 5");
}

// What the list shows is exactly the patch: every line verbatim, also under Chinese, where the pattern rules
// would otherwise turn "+This requires X" into text that is not in the file. Rows are tinted by kind.
TEST_F(DiffReviewWorkspaceTest, PatchLinesAreShownVerbatimOnATintOfTheirKind) {
    world.app->preferences().setLanguage(UserInterfaceLanguage::simplifiedChinese);
    // The patch is put together by hand and stored directly, so its texts can be chosen to match
    // translation patterns without any such file in the repository. The line numbers play no part
    // here and are simply 1.
    DiffFilePatch patch;
    patch.file = "src/guide.md";
    // The last entry has an empty text: an empty line must still take up a row, or the rows after
    // it would no longer match the patch's indexes.
    const std::pair<DiffPatchLineKind, std::string> lines[] = {{DiffPatchLineKind::metadata, "@@ -1,2 +1,2 @@"},
                                                               {DiffPatchLineKind::removal, "-Send 3"},
                                                               {DiffPatchLineKind::addition, "+This requires X"},
                                                               {DiffPatchLineKind::context, ""}};
    for (const auto& [kind, text] : lines) patch.lines.push_back({Uuid::random(), kind, 1, 1, text});
    hub().set<WorkbenchField::diffFilePatch>(patch);
    settle();
    auto* model = workspace->patchContent()->lines()->patchModel();
    ASSERT_EQ(model->rowCount(), 4);
    for (int row = 0; row < 4; ++row) {
        EXPECT_EQ(model->index(row).data().toString().toStdString(), lines[row].second);
    }
    QPalette light;
    light.setColor(QPalette::Window, Qt::white);
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    // The same checks run on a light and a dark palette, because the tint is worked out from the
    // palette and is not one fixed colour.
    for (const QPalette& palette : {light, dark}) {
        // Colour and opacity are compared separately: rgb() leaves the transparency out, and the
        // opacity is compared with a small tolerance because QColor stores it in rounded steps.
        const auto tinted = [&](DiffPatchLineKind kind, Tint tint, float opacity) {
            const auto colour = DiffPatchLineDelegate::background(kind, palette);
            ASSERT_TRUE(colour.has_value());
            EXPECT_EQ(colour->rgb(), WorkbenchStyle::tint(palette, tint).rgb());
            EXPECT_NEAR(colour->alphaF(), opacity, 0.01);
        };
        tinted(DiffPatchLineKind::addition, Tint::green, 0.10F);
        tinted(DiffPatchLineKind::removal, Tint::red, 0.10F);
        tinted(DiffPatchLineKind::metadata, Tint::secondary, 0.08F);
        // A context line has no background at all, which is not the same as a fully transparent
        // one: the function returns no colour.
        EXPECT_FALSE(DiffPatchLineDelegate::background(DiffPatchLineKind::context, palette).has_value());
    }
    EXPECT_NE(WorkbenchStyle::tint(light, Tint::green), WorkbenchStyle::tint(dark, Tint::green));

    // A notice without lines stands alone, in orange; a cut patch's notice stands above its lines.
    patch.message = "Patch preview was cut";
    // The order of the two passes matters. The first removes the four lines stored above, and the
    // second adds one to the emptied patch. The message stays in both, so the lines alone decide
    // whether the notice is orange or secondary.
    for (const bool withLines : {false, true}) {
        if (!withLines) patch.lines.clear();
        if (withLines) patch.lines.push_back({Uuid::random(), DiffPatchLineKind::context, 1, 1, " a"});
        hub().set<WorkbenchField::diffFilePatch>(patch);
        settle();
        auto* section = workspace->patchContent();
        EXPECT_TRUE(section->message()->isVisibleTo(workspace));
        EXPECT_EQ(section->message()->fullText(), "Patch preview was cut");
        EXPECT_EQ(section->lines()->isVisibleTo(workspace), withLines);
        // The expected tint is taken from the label's own palette, since the same tint gives
        // different colours on different palettes.
        EXPECT_EQ(section->message()->palette().color(QPalette::WindowText),
                  WorkbenchStyle::tint(section->message()->palette(), withLines ? Tint::secondary : Tint::orange));
    }
}

// A file named to read as another ("invoice<U+202E>gpj.md" shows as "invoicedm.jpg"), a name with a line break,
// and a patch line with a bidirectional override: each is shown with those characters written out, while the
// file is still picked, and the line copied, by what it really is.
TEST_F(DiffReviewWorkspaceTest, NamesAndPatchLinesShowTheirHiddenControlsVisibly) {
    const std::string reversed = "invoice\u202Egpj.md";
    DiffReviewReport report;
    report.id = Uuid::random();
    report.taskID = hub().state().taskRun.id;
    // The second name holds a real line feed, which would otherwise break the picker's entry into
    // two lines.
    report.changedFiles = {reversed, "two\nlines.md"};
    // Report, selection, patch and comment are stored directly, so no file with such a name has to
    // exist on disk, which some file systems would not allow.
    hub().set<WorkbenchField::diffReviewReport>(report);
    hub().set<WorkbenchField::selectedDiffFile>(reversed);
    DiffFilePatch patch;
    patch.file = reversed;
    patch.lines.push_back({Uuid::random(), DiffPatchLineKind::addition, std::nullopt, 1, "+total \u202E01$"});
    hub().set<WorkbenchField::diffFilePatch>(patch);
    auto note = comment("see \u2067here\u2069", DiffReviewCommentState::open, ten);
    note.file = reversed;
    hub().set<WorkbenchField::diffReviewComments>({note});
    settle();

    auto* picker = workspace->filePicker();
    EXPECT_EQ(picker->comboBox()->itemText(0), QStringLiteral("invoice<U+202E>gpj.md"));
    EXPECT_EQ(picker->comboBox()->itemText(1), QStringLiteral("two<U+000A>lines.md"));
    // Only the shown text has the character written out. The value behind it stays the raw path,
    // because it has to equal the path in the report and in the selection.
    EXPECT_EQ(picker->currentValue().toString().toStdString(), reversed);
    auto* model = workspace->patchContent()->lines()->patchModel();
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(model->index(0).data().toString(), QStringLiteral("+total <U+202E>01$"));
    const auto& rows = workspace->commentList()->rows();
    ASSERT_EQ(rows.size(), 1u);
    // Only the beginning is compared, since the location continues after the file name with the
    // place in the file.
    EXPECT_TRUE(rows[0].location.startsWith(QStringLiteral("invoice<U+202E>gpj.md"))) << rows[0].location.toStdString();
    EXPECT_EQ(rows[0].message, QStringLiteral("see <U+2067>here<U+2069>"));
}

// The file's patch read again under the user's eyes (the project changed while the window was away) stays
// where the list was scrolled to, with the keyboard's row.
TEST_F(DiffReviewWorkspaceTest, APatchReadAgainKeepsTheListsPlaceAndTheKeyboardsRow) {
    const auto patchOf = [](int count) {
        DiffFilePatch patch;
        patch.file = "src/guide.md";
        patch.lines.push_back({Uuid::random(), DiffPatchLineKind::metadata, std::nullopt, std::nullopt, "@@"});
        for (int line = 1; line <= count; ++line) {
            patch.lines.push_back(
                {Uuid::random(), DiffPatchLineKind::addition, std::nullopt, line, "+line " + std::to_string(line)});
        }
        return patch;
    };
    hub().set<WorkbenchField::diffFilePatch>(patchOf(200));
    settle();
    DiffPatchView* list = workspace->patchContent()->lines();
    auto* scrollBar = list->verticalScrollBar();
    // The list must be longer than its view. Without a scroll range, the position would be 0
    // before and after, and the comparison below would show nothing.
    ASSERT_GT(scrollBar->maximum(), 0);
    // The current row is set before the scroll position because making a row current can scroll
    // the list to it. The other way round, the chosen position would be lost.
    list->setCurrentIndex(list->model()->index(120, 0));
    scrollBar->setValue(scrollBar->maximum() / 2);
    const int place = scrollBar->value();
    ASSERT_GT(place, 0);

    // The new patch has one more line at its end, so the rows above it keep their numbers and both
    // the old position and row 120 still mean the same lines.
    hub().set<WorkbenchField::diffFilePatch>(patchOf(201));
    settle();
    EXPECT_EQ(scrollBar->value(), place);
    EXPECT_EQ(list->currentIndex().row(), 120);
}

// ---- the new comment ---------------------------------------------------------------------------------------

TEST_F(DiffReviewWorkspaceTest, AnAddedCommentEmptiesOnlyTheMessageAndTheFieldGrowsToThreeLines) {
    auto* editor = workspace->commentEditor();
    EXPECT_FALSE(editor->addButton()->isEnabled()) << "no file";
    reportChanges();
    auto* message = qobject_cast<QPlainTextEdit*>(editor->messageField()->editor());
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(editor->messageField()->shownLines(), 1);
    // Spaces and a line break are not empty text but count as blank, so a file being selected is
    // not enough to enable the button.
    message->setPlainText(QStringLiteral("  \n "));
    settle();
    EXPECT_FALSE(editor->addButton()->isEnabled()) << "blank message";
    message->setPlainText(QStringLiteral("one\ntwo\nthree\nfour\nfive"));
    // Five lines of text are shown in a field three lines high, its upper limit. The shorter
    // message set further down brings it back to one line.
    EXPECT_EQ(editor->messageField()->shownLines(), 3);

    // The click fills in the line and the side, here 5 on the old side, and the comment added
    // below takes them from there and not from typed input.
    clickRow(rowOf("-line 5"));
    message->setPlainText(QStringLiteral("Said more"));
    settle();
    EXPECT_EQ(editor->messageField()->shownLines(), 1) << message->width();
    ASSERT_TRUE(editor->addButton()->isEnabled());
    editor->severityPicker()->comboBox()->setCurrentIndex(2);
    // Setting the index changes what the picker shows, and the signal reports it as a user's
    // choice. Index 2 is the blocking severity, as the stored comment confirms.
    emit editor->severityPicker()->comboBox()->activated(2);
    editor->addButton()->click();
    settle();
    ASSERT_EQ(hub().state().diffReviewComments.size(), 1u);
    const auto& added = hub().state().diffReviewComments[0];
    EXPECT_EQ(added.severity, DiffReviewCommentSeverity::blocking);
    EXPECT_EQ(added.side, DiffReviewCommentSide::old);
    EXPECT_EQ(added.line, 5);
    // After adding, the message is emptied while line, side and severity stay, so a second remark
    // on the same line needs only new text. The empty message is also what disables the button
    // again.
    EXPECT_EQ(message->toPlainText(), "");
    EXPECT_EQ(editor->lineField()->text(), "5");
    EXPECT_EQ(editor->sidePicker()->currentValue().toString(), "old");
    EXPECT_EQ(editor->severityPicker()->currentValue().toString(), "blocking");
    EXPECT_FALSE(editor->addButton()->isEnabled());
    EXPECT_EQ(workspace->blockingCount()->value()->text(), "1");
}

// ---- the comment list --------------------------------------------------------------------------------------

TEST_F(DiffReviewWorkspaceTest, TheListSortsOpenFirstNewestFirstStablyAndShowsEachAnchor) {
    reportChanges();
    auto* list = workspace->commentList();
    EXPECT_TRUE(list->emptyText()->isVisibleTo(workspace));

    const auto fingerprint = [&](const std::string& text) {
        // The fingerprint is taken from the loaded patch with the resolver class itself, so the
        // anchors below match real lines without a hash written into the test.
        return DiffReviewAnchorResolver().fingerprint(
            hub().state().diffFilePatch->lines[static_cast<std::size_t>(rowOf(text))]);
    };
    auto current = comment("current", DiffReviewCommentState::open, ten, 6);
    current.anchorFingerprint = fingerprint("+line 5b added");
    auto moved = comment("moved", DiffReviewCommentState::open, ten - 1h, 3);
    moved.anchorFingerprint = fingerprint(" line 7");
    moved.dispatchCount = 2;
    auto stale = comment("stale", DiffReviewCommentState::open, ten, 6);
    stale.anchorFingerprint = std::string(64, 'a');
    // A line without a fingerprint gives the legacy badge. It is also the newest comment of the
    // six, yet it must come last: being resolved counts before age.
    auto legacy = comment("legacy", DiffReviewCommentState::resolved, ten + 1h, 2);
    auto general = comment("general", DiffReviewCommentState::open, ten);
    general.dispatchCount = 0;
    auto otherFile = comment("other file", DiffReviewCommentState::open, ten);
    otherFile.file = "README.md";
    // The stored order mixes the states and ages on purpose. "current", "stale" and "general"
    // share one time, so their order in the list must be the order they have here. The README's
    // comment is left out, because the list shows the selected file.
    hub().set<WorkbenchField::diffReviewComments>({current, legacy, moved, stale, general, otherFile});
    settle();

    EXPECT_FALSE(list->emptyText()->isVisibleTo(workspace));
    // Open ones first, newest first; of equal times the stored order.
    EXPECT_EQ(messagesOf(*list), (std::vector<std::string>{"current", "stale", "general", "moved", "legacy"}));
    // Looks a row up by its message, since positions change as comments are resolved and reopened.
    // The result refers into the list's current rows, so it is fetched anew for each check and not
    // kept across a settle().
    const auto row = [&](const std::string& message) -> const ReviewCommentRow& {
        for (const auto& shown : list->rows()) {
            if (shown.message.toStdString() == message) return shown;
        }
        ADD_FAILURE() << "no row " << message;
        // A reference has to be returned even when nothing was found; the failure is already
        // recorded at this point.
        return list->rows().front();
    };
    const auto location = [&](const std::string& message) { return row(message).location.toStdString(); };
    const auto badge = [&](const std::string& message) { return row(message).badgeSource; };
    EXPECT_EQ(location("current"), "src/guide.md · new:6");
    EXPECT_EQ(badge("current"), "current");
    EXPECT_EQ(location("moved"), "src/guide.md · new:3 \u2192 new:8");
    EXPECT_EQ(badge("moved"), "moved");
    EXPECT_EQ(row("moved").badgeSymbol, "arrow.right");
    EXPECT_EQ(row("moved").badgeTint, Tint::blue);
    EXPECT_EQ(badge("stale"), "stale");
    EXPECT_EQ(row("stale").badgeTint, Tint::orange);
    EXPECT_EQ(badge("legacy"), "legacy");
    EXPECT_EQ(location("general"), "src/guide.md · file");
    EXPECT_EQ(badge("general"), "file");
    EXPECT_EQ(row("general").badgeTint, Tint::green);
    EXPECT_EQ(row("moved").sentSource, "sent 2");
    EXPECT_EQ(row("general").sentSource, "") << "never sent: no label";
    // Of the five comments shown, only the one whose fingerprint matches no line counts. A moved
    // comment has found its line again, and a legacy one has no fingerprint that could fail.
    EXPECT_EQ(workspace->staleCount()->value()->text(), "1");
    // What a screen reader hears of a row: all it shows, the message last.
    auto* view = list->rowsView();
    ASSERT_EQ(view->model()->rowCount(), 5);
    // Row 3 is "moved", after the three open comments from ten o'clock. The parts read in order:
    // severity, location, anchor badge, times sent, state, and then the message after the colon.
    EXPECT_EQ(view->model()->index(3, 0).data(Qt::AccessibleTextRole).toString().toStdString(),
              "note, src/guide.md · new:3 \u2192 new:8, moved, sent 2, open: moved");
    EXPECT_FALSE(view->accessibleName().isEmpty());

    // While a patch loads, a line comment's anchor is unavailable and its location has no arrow.
    hub().set<WorkbenchField::diffFilePatch>(std::nullopt);
    settle();
    // Without patch lines there is nothing to compare the fingerprint with, so the comment is not
    // called stale, and the stored line is shown without a new place.
    EXPECT_EQ(badge("moved"), "unavailable");
    EXPECT_EQ(location("moved"), "src/guide.md · new:3");

    // Resolving (a click on the row's button) sinks the row below the open ones; the keyboard's Space on the
    // row reopens it, and the keyboard stays on it as it rises again.
    EXPECT_EQ(row("current").toggleSource, "Resolve");
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->toggleRect(0).center());
    settle();
    // "current" goes below "legacy" as well: both are resolved now, and "legacy" is an hour newer,
    // so the order by age applies within the resolved group too.
    EXPECT_EQ(messagesOf(*list), (std::vector<std::string>{"stale", "general", "moved", "legacy", "current"}));
    EXPECT_EQ(row("current").toggleSource, "Reopen");
    EXPECT_EQ(row("current").statusSymbol, "checkmark.circle");
    EXPECT_EQ(row("current").statusTint, Tint::green);
    EXPECT_EQ(row("current").stateSource, "resolved");
    EXPECT_EQ(hub().state().statusMessage, "Review comment resolved");
    // A click beside the button does nothing.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(0, 0)).topLeft());
    settle();
    EXPECT_EQ(hub().state().statusMessage, "Review comment resolved");

    view->setFocus();
    // Row 4 is where "current" went when it was resolved, so the key press acts on the same
    // comment as the click did.
    view->setCurrentIndex(view->model()->index(4, 0));
    QTest::keyClick(view, Qt::Key_Space);
    settle();
    EXPECT_EQ(messagesOf(*list), (std::vector<std::string>{"current", "stale", "general", "moved", "legacy"}));
    EXPECT_EQ(hub().state().statusMessage, "Review comment reopened");
    // The current row follows the comment from row 4 to row 0 and does not stay on the number 4,
    // which now belongs to "legacy". The copy below then takes the text of the comment that was
    // just reopened.
    EXPECT_EQ(view->currentIndex().row(), 0);
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "current");
}

// A published row names the pull request its comment went to: the number of the one recorded, when the comment
// went to it, and none when that is not known (it went to an earlier pull request of the branch, or no pull
// request is recorded).
TEST_F(DiffReviewWorkspaceTest, APublishedRowNamesThePullRequestItsCommentWentTo) {
    reportChanges();
    auto* list = workspace->commentList();
    const auto published = comment("published", DiffReviewCommentState::open, ten);
    hub().set<WorkbenchField::diffReviewComments>({published});
    PullRequestRecord record;
    record.id = Uuid::random();
    record.number = 7;
    record.state = PullRequestLifecycleState::open;
    struct Case {
        const char* what;
        bool recorded;
        Uuid wentTo;
        std::optional<std::int64_t> number;
        std::string detail;
    };
    // The number appears when a record is stored and its id equals the one the remote row names.
    // In the second case a record exists but the ids differ. In the third the id would match but
    // no record is stored. Both then show the place alone, "file", with no number in front.
    const Case cases[] = {
        {"the recorded pull request", true, record.id, 7, "#7 \u00b7 file"},
        {"an earlier pull request", true, Uuid::random(), std::nullopt, "file"},
        {"none recorded", false, record.id, std::nullopt, "file"},
    };
    for (const auto& c : cases) {
        RemoteReviewComment row;
        row.id = Uuid::random();
        row.pullRequestRecordID = c.wentTo;
        row.origin = RemoteReviewCommentOrigin::localPublished;
        // This id ties the remote row to the local comment. The list must therefore still have a
        // single row, the local comment with its publishing details, and not a second one with the
        // same text.
        row.localCommentID = published.id;
        row.body = "published";
        hub().set<WorkbenchField::pullRequestRecord>(c.recorded ? std::optional(record) : std::nullopt);
        hub().set<WorkbenchField::remoteReviewComments>({row});
        settle();
        ASSERT_EQ(list->rows().size(), 1u);
        const auto& shown = list->rows()[0];
        EXPECT_EQ(shown.syncSource, "published") << c.what;
        EXPECT_EQ(shown.pullRequestNumber, c.number) << c.what;
        EXPECT_EQ(shown.syncDetail.toStdString(), c.detail) << c.what;
    }
}

// A long message wraps in full: its row grows with it, and the list is as high as its rows.
TEST_F(DiffReviewWorkspaceTest, ALongCommentWrapsInFullAndTheListGrowsWithIt) {
    reportChanges();
    auto* view = workspace->commentList()->rowsView();
    auto shortOne = comment("short", DiffReviewCommentState::open, ten);
    std::string words;
    for (int word = 0; word < 80; ++word) words += "wrapping ";
    // The 80 words of 9 characters make 720 characters that can wrap at spaces. The 300 characters
    // after them have no space, so the row must also break inside a word to show them in full.
    // Being an hour older puts this comment in row 1.
    auto longOne = comment(words + std::string(300, 'x'), DiffReviewCommentState::open, ten - 1h);
    hub().set<WorkbenchField::diffReviewComments>({shortOne, longOne});
    settle();
    ASSERT_EQ(view->model()->rowCount(), 2);
    const int shortHeight = view->visualRect(view->model()->index(0, 0)).height();
    const int longHeight = view->visualRect(view->model()->index(1, 0)).height();
    EXPECT_GT(longHeight, 3 * shortHeight);
    // The column's layouts settle over a few turns of the event loop after the rows grew.
    EXPECT_TRUE(test::processEventsUntil([&] { return view->height() >= shortHeight + longHeight; }))
        << view->height() << " < " << shortHeight + longHeight;
    // The height asked for is exactly the sum of the two rows, so the list needs no scroll bar of
    // its own and has no gap below the last row.
    EXPECT_EQ(view->heightForWidth(view->width()), shortHeight + longHeight);
    EXPECT_EQ(workspace->commentList()->rows()[1].message.toStdString(), words + std::string(300, 'x'));
}

// ---- the feedback ------------------------------------------------------------------------------------------

TEST_F(DiffReviewWorkspaceTest, TheSendButtonCountsTheReadyCommentsAndItsDialogTakesTheCountWhenItOpens) {
    reportChanges();
    auto* feedback = workspace->feedbackDispatch();
    ASSERT_EQ(feedback->agentPicker()->options().size(), 1u);
    EXPECT_EQ(feedback->agentPicker()->options()[0].title, "Choose a resumable agent");
    EXPECT_TRUE(feedback->noAgentNote()->isVisibleTo(workspace));
    EXPECT_FALSE(feedback->rulesNote()->isVisibleTo(workspace));
    EXPECT_FALSE(feedback->sendButton()->isEnabled());

    // This refers to the live state and is not a copy, so the checks further down that use it see
    // later changes without reading it again.
    const auto& state = hub().state();
    auto reviewer =
        test::storedSession(state.taskRun.id, state.selectedProjectPath, CodexAppServerTranscriptStatus::completed);
    reviewer.name = "Reviewer";
    const auto running =
        test::storedSession(state.taskRun.id, state.selectedProjectPath, CodexAppServerTranscriptStatus::running);
    // The running session is stored first, so the choice made on show cannot simply take the first
    // entry. It must skip the one that is still running.
    hub().set<WorkbenchField::externalAgentSessions>({running, reviewer});
    auto ready = comment("ready", DiffReviewCommentState::open, ten);
    auto stale = comment("stale", DiffReviewCommentState::open, ten, 6);
    stale.anchorFingerprint = std::string(64, 'b');
    hub().set<WorkbenchField::diffReviewComments>({ready, stale});
    // The agent is chosen when the workspace is shown. It was already visible when the sessions
    // were stored, so it has to be hidden and shown once more.
    workspace->hide();
    workspace->show();
    settle();
    EXPECT_EQ(state.diffFeedbackSessionID, reviewer.id) << "the first eligible agent, chosen on show";
    // The prompt and the reviewer make two entries, so the running session is not offered at all.
    // Entry 0 therefore means no agent, and entry 1 is the reviewer.
    ASSERT_EQ(feedback->agentPicker()->options().size(), 2u);
    EXPECT_EQ(feedback->agentPicker()->options()[1].title, "Reviewer · completed");
    // Two comments are open, but the one with the unmatched fingerprint is held back, so the
    // button counts 1 and the note beside it accounts for the other.
    EXPECT_EQ(feedback->sendButton()->source(), "Send 1");
    EXPECT_TRUE(feedback->sendButton()->isEnabled());
    EXPECT_TRUE(feedback->staleNote()->isVisibleTo(workspace));
    EXPECT_TRUE(feedback->staleNote()->source().starts_with("1 stale anchor(s) will not be sent."));
    EXPECT_FALSE(feedback->omittedNote()->isVisibleTo(workspace));
    EXPECT_FALSE(feedback->noAgentNote()->isVisibleTo(workspace));

    // Choosing no agent disables the button.
    emit feedback->agentPicker()->comboBox()->activated(0);
    // The state is read before settle() because the choice reaches the hub within the signal
    // itself. The button is checked afterwards, since it is redrawn from the state later.
    EXPECT_FALSE(state.diffFeedbackSessionID.has_value());
    settle();
    EXPECT_FALSE(feedback->sendButton()->isEnabled());
    emit feedback->agentPicker()->comboBox()->activated(1);
    settle();

    auto& dialogs = world.app->dialogs();
    // The answer has to be set before the click, because the dialog takes it when it opens. It is
    // an index into the buttons: 1 is Cancel, and 0 is the button that sends.
    dialogs.setNextAnswer(1);
    feedback->sendButton()->click();
    // Right after the click the confirmation is merely marked as wanted. The dialog is shown and
    // answered while events are processed in settle(), and the mark is cleared by then.
    EXPECT_TRUE(workspace->showSendConfirmation());
    settle();
    EXPECT_FALSE(workspace->showSendConfirmation());
    ASSERT_EQ(dialogs.shownAlerts().size(), 1u);
    const WorkbenchAlert& alert = dialogs.shownAlerts().back();
    EXPECT_EQ(alert.title, "Send open review comments to the selected agent?");
    EXPECT_EQ(alert.buttons, (std::vector<QString>{"Send 1 Comment(s)", "Cancel"}));
    EXPECT_EQ(alert.escapeButton, 1);
    EXPECT_EQ(hub().state().diffReviewComments, (std::vector<DiffReviewComment>{ready, stale})) << "cancelled";

    // Confirmed after the agent was unchosen: the send itself refuses, and nothing is marked as sent.
    dialogs.setNextAnswer(0);
    feedback->sendButton()->click();
    // The agent is removed between the click and settle(), so the dialog is confirmed when no
    // agent is chosen any more. The enabled button at the time of the click is not enough: the
    // sending step must look at the state again.
    hub().set<WorkbenchField::diffFeedbackSessionID>(std::nullopt);
    settle();
    EXPECT_EQ(hub().state().statusMessage, "Choose a resumable persistent agent before sending review feedback");
    EXPECT_EQ(hub().state().diffReviewComments, (std::vector<DiffReviewComment>{ready, stale}));
}

// ---- the pull request --------------------------------------------------------------------------------------

TEST_F(DiffReviewWorkspaceTest, ThePullRequestSectionShowsThePreviewTheRecordAndWhatGitHubSent) {
    auto* section = workspace->pullRequestClosure();
    auto* title = qobject_cast<QLineEdit*>(section->titleField()->editor());
    // The old title is selected and deleted by key, so the edit passes through the field's own
    // input handling as a user's would.
    title->selectAll();
    QTest::keyClick(title, Qt::Key_Delete);
    QTest::keyClicks(title, QStringLiteral("   "));
    settle();
    EXPECT_FALSE(section->prepareButton()->isEnabled()) << "a blank title";
    QTest::keyClicks(title, QStringLiteral("Retry uploads"));
    // The title is stored as typed, with its three leading spaces. Blanks are ignored only when
    // deciding whether there is a title at all.
    EXPECT_EQ(hub().state().pullRequestTitle, "   Retry uploads");
    settle();
    EXPECT_TRUE(section->prepareButton()->isEnabled());

    PolicyLoadResult invalid;
    invalid.errorMessage = "policy.json: line 3: expected a string";
    hub().set<WorkbenchField::projectPolicy>(invalid);
    settle();
    EXPECT_EQ(section->policyBadge()->label()->source(), "Policy invalid");
    EXPECT_EQ(section->policyBadge()->tint(), Tint::red);
    EXPECT_EQ(section->policyBadge()->toolTip(), "policy.json: line 3: expected a string");
    PolicyLoadResult loaded;
    loaded.policyHash = "0123456789abcdef";
    hub().set<WorkbenchField::projectPolicy>(loaded);
    settle();
    // The badge shows the first eight characters of the policy's hash, which replace the error
    // from before.
    EXPECT_EQ(section->policyBadge()->label()->fullText(), "Policy 01234567");

    EXPECT_FALSE(section->previewBox()->isVisibleTo(workspace));
    GitHubPullRequestPreflight preflight;
    preflight.repository = {"github.com", "tolvarine", "workbench"};
    preflight.headBranch = "feature/retry";
    preflight.baseBranch = "main";
    preflight.headSHA = std::string(40, 'c');
    preflight.commitRange = "abc..def";
    for (int index = 1; index <= 7; ++index) preflight.commitSummary.push_back("commit " + std::to_string(index));
    hub().set<WorkbenchField::pullRequestPreflight>(preflight);
    // The preview box needs both the preview and an intent waiting for approval. The intent is
    // made from this preview and the hash of the loaded policy, so the three belong together.
    hub().set<WorkbenchField::pendingRemoteActionIntent>(preflight.intent(loaded.policyHash));
    settle();
    ASSERT_TRUE(section->previewBox()->isVisibleTo(workspace));
    const auto value = [&](const char* label) {
        return PanelWidgets::rowLabelled(section->previewRows(), label)->value()->text().toStdString();
    };
    EXPECT_EQ(value("Repository"), "tolvarine/workbench");
    EXPECT_EQ(value("Branch"), "feature/retry \u2192 main");
    // Of the 40 characters of the commit id the row shows the first 12. In the same way, five of
    // the seven commit messages are listed below.
    EXPECT_EQ(value("HEAD"), std::string(12, 'c'));
    ASSERT_EQ(section->commitLines().size(), 5u);
    EXPECT_EQ(section->commitLines()[4]->fullText(), "commit 5");
    EXPECT_FALSE(section->noCommitSummary()->isVisibleTo(workspace));
    // Approved (the intent is spent): the box goes though the preview stays.
    hub().set<WorkbenchField::pendingRemoteActionIntent>(std::nullopt);
    settle();
    EXPECT_FALSE(section->previewBox()->isVisibleTo(workspace));

    // Checks and imported comments only with a record.
    hub().set<WorkbenchField::pullRequestChecks>({CheckRunSummary{"build", "success", "https://ci.example/1", {}, {}}});
    settle();
    EXPECT_FALSE(section->recordGroup()->isVisibleTo(workspace));
    PullRequestRecord record;
    record.id = Uuid::random();
    // This record has no number yet: the branch is pushed but the pull request is not there. The
    // row says "pending", the two buttons that need a pull request are off, and no link is
    // offered.
    record.state = PullRequestLifecycleState::branchPushedPRPending;
    hub().set<WorkbenchField::pullRequestRecord>(record);
    std::vector<RemoteReviewComment> remote;
    // Indexes 0 to 2 are comments published from here and must not appear among the imported ones.
    // That leaves 20 imported, starting with index 3, which has no author.
    for (int index = 0; index < 23; ++index) {
        RemoteReviewComment made;
        made.id = Uuid::random();
        made.origin = index < 3 ? RemoteReviewCommentOrigin::localPublished : RemoteReviewCommentOrigin::githubImported;
        if (index != 3) made.author = "reviewer-" + std::to_string(index);
        made.body = index < 3 ? "published" : "+This requires X";
        remote.push_back(made);
    }
    hub().set<WorkbenchField::remoteReviewComments>(remote);
    settle();
    ASSERT_TRUE(section->recordGroup()->isVisibleTo(workspace));
    EXPECT_EQ(section->numberRow()->value()->text(), "pending");
    EXPECT_EQ(section->stateRow()->value()->source(), "branchPushedPRPending");
    EXPECT_FALSE(section->syncCommentsButton()->isEnabled());
    EXPECT_FALSE(section->refreshChecksButton()->isEnabled());
    EXPECT_FALSE(section->openGitHubLink()->isVisibleTo(workspace));
    ASSERT_EQ(section->checkRows().size(), 1u);
    EXPECT_TRUE(section->importedHeading()->isVisibleTo(workspace));
    // The first row is index 3, where the missing author gives way to "GitHub reviewer", and the
    // second is index 4, "reviewer-4". These row widgets are used again at the end of the test,
    // after the record and the language have changed.
    const auto imported = section->importedCommentRows();
    ASSERT_EQ(imported.size(), PullRequestSection::shownImportedComments);
    EXPECT_EQ(imported[0]->findChild<ElidingLabel*>(QStringLiteral("author"))->source(), "GitHub reviewer");
    EXPECT_EQ(imported[1]->findChild<ElidingLabel*>(QStringLiteral("author"))->fullText(), "reviewer-4");

    // Open GitHub only for an https address with a host.
    const std::pair<const char*, bool> links[] = {{"https://github.com/tolvarine/workbench/pull/7", true},
                                                  {"http://github.com/tolvarine/workbench/pull/7", false},
                                                  {"javascript:alert(1)", false},
                                                  {"not an address", false}};
    // The record is otherwise the same in the four passes, so the address alone decides about the
    // link. The last address is not usable, yet the comment button checked after the loop is
    // enabled: it depends on the pull request and not on the link.
    for (const auto& [url, shown] : links) {
        record.number = 7;
        record.state = PullRequestLifecycleState::open;
        record.url = url;
        hub().set<WorkbenchField::pullRequestRecord>(record);
        settle();
        EXPECT_EQ(section->openGitHubLink()->isVisibleTo(workspace), shown) << url;
    }
    EXPECT_EQ(section->numberRow()->value()->text(), "#7");
    EXPECT_TRUE(section->syncCommentsButton()->isEnabled());

    // Under Chinese, what GitHub sent stays as it was sent.
    world.app->preferences().setLanguage(UserInterfaceLanguage::simplifiedChinese);
    settle();
    // The body matches a pattern the translation would change, so this text coming through
    // unaltered shows that the row is marked as foreign text and not as the program's wording.
    EXPECT_EQ(imported[1]->findChild<ElidingLabel*>(QStringLiteral("body"))->fullText(), "+This requires X");
}

// Each remote button only opens its dialog: Cancel (the escape and the default button) does nothing; the
// confirming button calls the operation fixed when the dialog opened, which checks again when it runs.
TEST_F(DiffReviewWorkspaceTest, EachRemoteButtonAsksFirstAndOnlyItsConfirmingButtonActs) {
    auto* section = workspace->pullRequestClosure();
    PolicyLoadResult policy;
    policy.policyHash = "0123456789abcdef";
    GitHubPullRequestPreflight preflight;
    preflight.repository = {"github.com", "tolvarine", "workbench"};
    preflight.headSHA = std::string(40, 'c');
    const auto record = test::pushedPullRequest(world.project);
    using Confirmation = DiffReviewWorkspaceView::Confirmation;
    struct Case {
        QAbstractButton* button;
        Confirmation confirmation;
        const char* confirm;
        const char* refusal;
    };
    const Case cases[] = {{section->approveButton(), Confirmation::pullRequest, "Approve Push + Create PR",
                           "Prepare a current pull request preview before approval"},
                          {section->syncCommentsButton(), Confirmation::commentSync, "Approve Comment Sync",
                           "Create or restore a pull request before synchronizing comments"},
                          {section->refreshChecksButton(), Confirmation::checks, "Approve Check Refresh",
                           "Create or restore a pull request before refreshing checks"}};
    auto& dialogs = world.app->dialogs();
    for (const auto& asked : cases) {
        // Puts back the preview, the intent, the record and a neutral status. It runs twice in
        // each case, because the second half takes the intent and the record away, and the status
        // left by the previous step would otherwise be mistaken for a new one.
        const auto ready = [&] {
            hub().set<WorkbenchField::pullRequestPreflight>(preflight);
            hub().set<WorkbenchField::pendingRemoteActionIntent>(preflight.intent(policy.policyHash));
            hub().set<WorkbenchField::pullRequestRecord>(record);
            hub().set<WorkbenchField::statusMessage>("before");
            settle();
            ASSERT_TRUE(asked.button->isVisibleTo(workspace) && asked.button->isEnabled()) << asked.confirm;
        };
        ready();
        dialogs.setNextAnswer(1);
        // The list of shown dialogs grows over the whole test, so the wait compares with the count
        // from before this click. Otherwise a dialog from an earlier case would end it at once.
        const auto shown = dialogs.shownAlerts().size();
        asked.button->click();
        // The comment synchronisation and the check refresh first check the working copy, in the background.
        ASSERT_TRUE(test::processEventsUntil([&] { return dialogs.shownAlerts().size() > shown; })) << asked.confirm;
        settle();
        EXPECT_FALSE(workspace->isConfirming(asked.confirmation));
        const WorkbenchAlert& alert = dialogs.shownAlerts().back();
        EXPECT_EQ(alert.title.toStdString(), DiffReviewWorkspaceView::confirmationTitle(asked.confirmation));
        EXPECT_EQ(alert.buttons, (std::vector<QString>{asked.confirm, "Cancel"}));
        EXPECT_EQ(alert.escapeButton, 1);
        // Cancel is the default as well as the escape button, so pressing Enter without reading
        // the dialog starts no remote action.
        EXPECT_EQ(alert.defaultButton, 1);
        EXPECT_EQ(hub().state().statusMessage, "before") << "cancelled";

        // Confirmed after the preview and the record went: the operation itself refuses.
        ready();
        dialogs.setNextAnswer(0);
        asked.button->click();
        // Both are taken away directly after the click, with no event processed by the test in
        // between. What was on the screen at the click is then out of date, and the operation must
        // refuse with its own message. The approval lacks its intent, and the two others lack
        // their record.
        hub().set<WorkbenchField::pendingRemoteActionIntent>(std::nullopt);
        hub().set<WorkbenchField::pullRequestRecord>(std::nullopt);
        ASSERT_TRUE(test::processEventsUntil([&] { return hub().state().statusMessage == asked.refusal; }))
            << hub().state().statusMessage;
    }
}

// A commit made since the push: Sync Comments and Refresh Checks say so, and how to go on, before any dialog, as
// no approval of theirs could be used.
TEST_F(DiffReviewWorkspaceTest, TheRemoteReadsSayThatHEADMovedBeforeAnyDialog) {
    auto* section = workspace->pullRequestClosure();
    // The record is made before the commit below, so it describes the branch as it was pushed.
    // Made afterwards, it would fit the new HEAD and there would be nothing to report.
    hub().set<WorkbenchField::pullRequestRecord>(test::pushedPullRequest(world.project));
    settle();
    // This stages the changes SetUp left in the working copy, so there is something to commit and
    // HEAD really moves.
    test::gitOutput(world.project, {"add", "-A"});
    test::gitOutput(world.project, {"-c", "user.name=Window Tester", "-c", "user.email=window@example.invalid", "-c",
                                    "commit.gpgsign=false", "commit", "-q", "--no-verify", "-m", "later"});
    const std::string moved =
        "HEAD has moved since the branch was pushed to the pull request. Prepare a new preview and approve Push + "
        "Create to push it to the same pull request, then try again.";
    auto& dialogs = world.app->dialogs();
    for (auto* button : {section->syncCommentsButton(), section->refreshChecksButton()}) {
        ASSERT_TRUE(button->isVisibleTo(workspace) && button->isEnabled());
        // Both buttons give the same message. Resetting the status makes the second pass wait for
        // its own message and not accept the one left by the first.
        hub().set<WorkbenchField::statusMessage>("before");
        const auto shown = dialogs.shownAlerts().size();
        button->click();
        ASSERT_TRUE(test::processEventsUntil([&] { return hub().state().statusMessage == moved; }))
            << hub().state().statusMessage;
        settle();
        // The count is compared after a further settle(), so a dialog that opened late, after the
        // message, would be noticed too.
        EXPECT_EQ(dialogs.shownAlerts().size(), shown);
        for (const auto confirmation :
             {DiffReviewWorkspaceView::Confirmation::commentSync, DiffReviewWorkspaceView::Confirmation::checks}) {
            EXPECT_FALSE(workspace->isConfirming(confirmation));
        }
    }
}

}  // namespace
}  // namespace tolvarine
