// A whole review driven from the window's diff review workspace on a real git project: an agent's change
// found by Verify, lines picked in the patch and commented, the comments sent to a persistent agent (the
// fake app-server, which receives them), the change committed and shown as the branch's committed change,
// then the pull request prepared, approved in its dialog and opened, and the comments synchronised after
// their own dialog onto the lines of the pull request's diff. The project's origin is a GitHub address whose
// pushes land in a local bare repository (the fake ssh), and the fake gh answers in gh's formats. Nothing
// reaches gh before its dialog was confirmed, and nothing reaches it but what the user typed and saw.
#include "WindowWorld.hpp"

#include "GitHubOriginProject.hpp"
#include "LiveTurnFixtures.hpp"

#include "foundation/Json.hpp"
#include "foundation/Text.hpp"
#include "interface/StatusRow.hpp"
#include "interface/WorkbenchButton.hpp"
#include "interface/WorkbenchDialogs.hpp"
#include "interface/WorkbenchLocalization.hpp"
#include "interface/WorkbenchPicker.hpp"
#include "interface/WorkbenchText.hpp"
#include "interface/WorkbenchTextField.hpp"
#include "panels/ElidingLabel.hpp"
#include "panels/PanelCard.hpp"
#include "panels/PanelWidgets.hpp"
#include "state/AgentSessionController.hpp"
#include "state/WorkspaceController.hpp"
#include "window/DiffPatchSection.hpp"
#include "window/DiffPatchView.hpp"
#include "window/DiffReviewWorkspaceView.hpp"
#include "window/PullRequestSection.hpp"
#include "window/ReviewCommentEditor.hpp"
#include "window/ReviewCommentList.hpp"
#include "window/ReviewCommentListView.hpp"
#include "window/ReviewCommentModel.hpp"
#include "window/ReviewFeedbackDispatch.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "TestPaths.hpp"

namespace tolvarine {
namespace {

/// A turn of the fake app-server that resumes thread "thread-1" instead of starting one.
Json resumedTurn(const std::vector<Json>& body) {
    auto steps = test::codexTurn(body);
    steps[2] = {{"await", "thread/resume"}};
    return steps;
}

class DiffReviewEndToEndTest : public test::WindowFixture, protected test::GitHubOriginProject {
protected:
    void SetUp() override {
        attach(world.project, world.hub.directory.path() / "hosts");
        std::string steps;
        for (int line = 1; line <= 12; ++line) steps += "step " + std::to_string(line) + "\n";
        write("src/upload.txt", steps);
        commitAll("Describe the upload");
        // What the agent left in the project: step 5 rewritten and a step added after it.
        std::string changed;
        for (int line = 1; line <= 12; ++line) {
            changed +=
                line == 5 ? "step 5 retried once\nstep 5b waits a second\n" : "step " + std::to_string(line) + "\n";
        }
        write("src/upload.txt", changed);
        useCodexScript(test::codexTurn({test::codexDelta("first answer")}));

        start();
        workspace = window().findChild<DiffReviewWorkspaceView*>(QStringLiteral("DiffReviewWorkspaceView"));
        ASSERT_NE(workspace, nullptr);
        // The task's research approved and its context made, so that agents and Verify may run.
        test::prepareLiveTurn(hub(), project);
        settle();
    }

    /// The fake app-server plays `steps` from now on and records what it reads.
    void useCodexScript(const Json& steps) const {
        const auto& directory = world.hub.directory;
        const auto script = directory.write("codex-script.json", json::dump(steps));
        directory.writeExecutable(
            "bin/codex", "#!/bin/sh\nexport FAKE_CODEX_LOG='" + world.hub.agentLogPath().string() + "'\nexec '" +
                             test::supportDirectory() + "/fake-codex-app-server' --script '" + script.string() +
                             "' --record '" + codexRecord().string() + "' \"$@\"\n");
    }
    std::filesystem::path codexRecord() const { return world.hub.directory.path() / "codex-record.jsonl"; }

    /// The calls of gh that act on a pull request or the API, each as its arguments joined by spaces.
    std::vector<std::string> gitHubCalls() const {
        std::vector<std::string> calls;
        std::istringstream lines(world.hub.agentLog());
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("pr ") || line.starts_with("api ")) calls.push_back(line);
        }
        return calls;
    }
    /// Everything gh read on its standard input, call by call.
    std::vector<std::string> gitHubInputs() const {
        std::vector<std::string> inputs;
        for (const auto& entry : std::filesystem::directory_iterator(world.hub.gitHubStatePath())) {
            if (entry.path().filename().string().starts_with("stdin-")) inputs.push_back(test::readFile(entry.path()));
        }
        return inputs;
    }

    bool agentsIdle() {
        return test::processEventsUntil([&] { return hub().agents().externalSessionTasks.empty(); },
                                        std::chrono::seconds(60));
    }

    void pick(WorkbenchPicker& picker, const QVariant& value) {
        const auto& options = picker.options();
        for (std::size_t index = 0; index < options.size(); ++index) {
            if (options[index].value == value) {
                picker.comboBox()->setCurrentIndex(static_cast<int>(index));
                emit picker.comboBox()->activated(static_cast<int>(index));
                return;
            }
        }
        ADD_FAILURE() << "no option " << value.toString().toStdString();
    }
    void clickLine(const std::string& text) {
        DiffPatchView* lines = workspace->patchContent()->lines();
        const auto& patch = hub().state().diffFilePatch->lines;
        for (std::size_t row = 0; row < patch.size(); ++row) {
            if (patch[row].text != text) continue;
            const QModelIndex index = lines->model()->index(static_cast<int>(row), 0);
            lines->scrollTo(index);
            QTest::mouseClick(lines->viewport(), Qt::LeftButton, {}, lines->visualRect(index).center());
            return;
        }
        ADD_FAILURE() << "no line " << text;
    }
    void type(WorkbenchTextField& field, const QString& text) {
        QWidget* editor = field.editor();
        editor->setFocus();
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(editor, Qt::Key_Delete);
        QTest::keyClicks(editor, text);
    }
    void addComment(const QString& message) {
        auto* editor = workspace->commentEditor();
        type(*editor->messageField(), message);
        settle();
        ASSERT_TRUE(editor->addButton()->isEnabled());
        editor->addButton()->click();
        settle();
    }
    std::string shownValue(const char* label) {
        auto* section = workspace->pullRequestClosure();
        return PanelWidgets::rowLabelled(section->previewRows(), label)->value()->text().toStdString();
    }

    DiffReviewWorkspaceView* workspace = nullptr;
};

TEST_F(DiffReviewEndToEndTest, AReviewGoesFromPickedLinesToTheAgentAndThenToAnApprovedPullRequest) {
    auto& dialogs = world.app->dialogs();
    // A persistent implementer of the task, whose first turn has ended.
    const auto sessionID = hub().agents().startExternalAgentSession(
        project, AgentRole::implementer, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(sessionID) << hub().state().statusMessage;
    ASSERT_TRUE(agentsIdle());
    settle();

    // Verify finds the agent's change; the workspace selects it and shows its patch.
    auto* verify = window().findChild<QAbstractButton*>(QStringLiteral("verify"));
    ASSERT_NE(verify, nullptr);
    ASSERT_TRUE(verify->isEnabled());
    verify->click();
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return hub().state().diffFilePatch.has_value() && !hub().state().isDiffPatchLoading; }));
    settle();
    EXPECT_EQ(workspace->filePicker()->currentValue().toString(), "src/upload.txt");
    ASSERT_TRUE(workspace->patchContent()->lines()->isVisibleTo(workspace));

    // A warning on the added line, picked by a click; a general note on the file.
    auto* editor = workspace->commentEditor();
    clickLine("+step 5b waits a second");
    settle();
    EXPECT_EQ(editor->lineField()->text(), "6");
    EXPECT_EQ(editor->sidePicker()->currentValue().toString(), "new");
    pick(*editor->severityPicker(), QStringLiteral("warning"));
    addComment(QStringLiteral("Say how long the wait is"));
    pick(*editor->sidePicker(), QStringLiteral("general"));
    addComment(QStringLiteral("Keep the retry count in one place"));
    ASSERT_EQ(hub().state().diffReviewComments.size(), 2u) << hub().state().statusMessage;

    const auto& rows = workspace->commentList()->rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].message.toStdString(), "Keep the retry count in one place");
    EXPECT_EQ(rows[0].location.toStdString(), "src/upload.txt \u00b7 file");
    EXPECT_EQ(rows[1].location.toStdString(), "src/upload.txt \u00b7 new:6");
    EXPECT_EQ(rows[1].badgeSource, "current");

    // The feedback goes to the agent after its dialog; the fake receives both comments, which stay open.
    useCodexScript(resumedTurn({test::codexDelta("retry count moved")}));
    workspace->hide();
    workspace->show();
    settle();
    auto* feedback = workspace->feedbackDispatch();
    EXPECT_EQ(hub().state().diffFeedbackSessionID, sessionID);
    EXPECT_EQ(feedback->sendButton()->source(), "Send 2");
    dialogs.setNextAnswer(0);
    feedback->sendButton()->click();
    settle();
    EXPECT_EQ(dialogs.shownAlerts().back().buttons.front(), "Send 2 Comment(s)");
    ASSERT_TRUE(agentsIdle());
    settle();
    const auto received = test::readFile(codexRecord());
    EXPECT_NE(received.find("Say how long the wait is"), std::string::npos);
    EXPECT_NE(received.find("Keep the retry count in one place"), std::string::npos);
    for (const auto& row : workspace->commentList()->rows()) {
        EXPECT_EQ(row.sentSource, "sent 1");
        EXPECT_EQ(row.stateSource, "open");
    }
    EXPECT_TRUE(gitHubCalls().empty()) << "review feedback never goes to GitHub";

    // The user commits the reviewed change and reloads its patch: with the tree clean, the review shows the
    // branch's committed change, the diff its pull request will show, and the line comment stays on its line.
    EXPECT_FALSE(workspace->patchContent()->source()->isVisibleTo(workspace)) << "the working tree's change";
    commitAll("Retry the upload once");
    workspace->refreshPatchButton()->click();
    ASSERT_TRUE(test::processEventsUntil([&] { return !hub().state().isDiffPatchLoading; }));
    settle();
    ASSERT_EQ(workspace->commentList()->rows().size(), 2u);
    EXPECT_EQ(workspace->commentList()->rows()[1].location.toStdString(), "src/upload.txt \u00b7 new:6");
    EXPECT_EQ(workspace->commentList()->rows()[1].badgeSource, "current");
    auto* source = workspace->patchContent()->source();
    ASSERT_TRUE(source->isVisibleTo(workspace));
    EXPECT_EQ(source->source(), "The review shows the committed change against origin/main");

    // The pull request is prepared: local only.
    auto* section = workspace->pullRequestClosure();
    type(*section->titleField(), QStringLiteral("Retry the upload once"));
    type(*section->bodyField(), QStringLiteral("Retries a failed upload after a second."));
    settle();
    ASSERT_TRUE(section->prepareButton()->isEnabled());
    section->prepareButton()->click();
    settle();
    ASSERT_TRUE(section->previewBox()->isVisibleTo(workspace)) << hub().state().statusMessage;
    EXPECT_EQ(shownValue("Repository"), "octo/widgets");
    EXPECT_EQ(shownValue("Branch"), "feature \u2192 main");
    EXPECT_EQ(shownValue("HEAD"), head().substr(0, 12));
    EXPECT_TRUE(gitHubCalls().empty());
    EXPECT_EQ(remoteHead("feature"), "");

    // Cancelled: nothing is pushed or created.
    dialogs.setNextAnswer(1);
    section->approveButton()->click();
    settle();
    EXPECT_EQ(dialogs.shownAlerts().back().title, "Push this exact branch and create the pull request?");
    EXPECT_TRUE(gitHubCalls().empty());
    EXPECT_EQ(remoteHead("feature"), "");
    ASSERT_TRUE(section->previewBox()->isVisibleTo(workspace));

    // Approved: exactly the previewed HEAD is pushed, and the pull request carries what the user typed.
    dialogs.setNextAnswer(0);
    section->approveButton()->click();
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return hub().state().pullRequestRecord.has_value() && hub().tasks().workerCount() == 0; }));
    settle();
    EXPECT_EQ(hub().state().statusMessage, "Pull request created.");
    EXPECT_EQ(remoteHead("feature"), head());
    EXPECT_FALSE(section->previewBox()->isVisibleTo(workspace));
    EXPECT_EQ(section->numberRow()->value()->text(), "#7");
    EXPECT_TRUE(section->openGitHubLink()->isVisibleTo(workspace));
    auto calls = gitHubCalls();
    ASSERT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& call) { return call.starts_with("pr create"); }),
              1);
    for (const auto& call : calls) {
        EXPECT_TRUE(call.starts_with("pr create") || call.starts_with("pr view")) << call;
        if (call.starts_with("pr create")) {
            EXPECT_EQ(call,
                      "pr create --repo octo/widgets --head feature --base main --title Retry the upload once "
                      "--body-file -");
        }
    }
    const auto inputs = gitHubInputs();
    EXPECT_EQ(std::count(inputs.begin(), inputs.end(), "Retries a failed upload after a second."), 1);
    for (const auto& input : inputs) {
        EXPECT_TRUE(input.empty() || input == "Retries a failed upload after a second.") << input;
    }

    // The comments go to GitHub only after their own dialog, both of them: the line comment on its line of
    // the pull request's diff.
    ASSERT_TRUE(section->syncCommentsButton()->isEnabled());
    dialogs.setNextAnswer(1);
    section->syncCommentsButton()->click();
    settle();
    EXPECT_EQ(gitHubCalls(), calls) << "cancelled";
    dialogs.setNextAnswer(0);
    section->syncCommentsButton()->click();
    ASSERT_TRUE(test::processEventsUntil([&] {
        return hub().state().statusMessage.starts_with("Pull request comments synchronized") &&
               hub().tasks().workerCount() == 0;
    })) << hub().state().statusMessage;
    settle();
    EXPECT_EQ(hub().state().statusMessage,
              "Pull request comments synchronized; imported content remains untrusted and local-only");
    std::string published;
    for (const auto& input : gitHubInputs()) published += input;
    EXPECT_NE(published.find("Keep the retry count in one place"), std::string::npos) << published;
    const auto review = json::parse(test::readFile(world.hub.gitHubStatePath() / "reviews.json")).at(0);
    ASSERT_EQ(review.at("comments").size(), 1u) << review.dump();
    const auto& placed = review.at("comments")[0];
    EXPECT_EQ(placed.at("path"), "src/upload.txt");
    EXPECT_EQ(placed.at("line"), 6);
    EXPECT_EQ(placed.at("side"), "RIGHT");
    EXPECT_TRUE(placed.at("body").get<std::string>().starts_with("Say how long the wait is")) << placed.dump();
    // Neither the task's prompt nor what the agent said ever reaches GitHub.
    ASSERT_FALSE(trimmed(hub().state().taskPrompt).empty());
    for (const auto& call : gitHubCalls()) published += call;
    EXPECT_EQ(published.find(hub().state().taskPrompt), std::string::npos);
    EXPECT_EQ(published.find("retry count moved"), std::string::npos);
    EXPECT_EQ(published.find("first answer"), std::string::npos);
}

// The user reviews the uncommitted change, commits it in a terminal (rewording one commented line on the way)
// and comes back to the window: the review shows the committed change without Refresh Patch, and what the user
// was typing stays. After Sync Comments each row says what became of it; after a second one the workbench's
// own comment, read back, is not listed as imported, and no hidden marker is shown. A further commit is refused
// before any dialog until it is pushed to the pull request, after which the rows stay as they were and nothing
// is posted again.
TEST_F(DiffReviewEndToEndTest, AfterACommitAndEachSyncTheRowsSayWhereTheReviewStands) {
    auto& dialogs = world.app->dialogs();
    DiffReviewReport report;
    report.id = Uuid::random();
    report.taskID = hub().state().taskRun.id;
    report.changedFiles = {"src/upload.txt"};
    hub().set<WorkbenchField::diffReviewReport>(report);
    hub().workspace().selectDiffReviewFile("src/upload.txt");
    ASSERT_TRUE(test::processEventsUntil([&] { return !hub().state().isDiffPatchLoading; }));
    settle();
    auto* editor = workspace->commentEditor();
    clickLine("+step 5b waits a second");
    addComment(QStringLiteral("Say how long the wait is"));
    clickLine("+step 5 retried once");
    addComment(QStringLiteral("Why only once?"));
    pick(*editor->sidePicker(), QStringLiteral("general"));
    addComment(QStringLiteral("Keep the retry count in one place"));
    ASSERT_EQ(hub().state().diffReviewComments.size(), 3u) << hub().state().statusMessage;
    const auto rowText = [&](const std::string& message) {
        const auto* model = workspace->commentList()->rowsView()->commentModel();
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row);
            if (model->data(index, Qt::DisplayRole).toString().toStdString() == message) {
                return model->data(index, Qt::AccessibleTextRole).toString().toStdString();
            }
        }
        ADD_FAILURE() << "no row " << message;
        return std::string();
    };
    EXPECT_TRUE(contains(rowText("Why only once?"), "current")) << rowText("Why only once?");

    // Typing a comment when the user leaves for a terminal, where line 5 is reworded and the change committed.
    window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
    auto* message = editor->messageField()->editor();
    message->setFocus();
    QTest::keyClicks(message, QStringLiteral("Half-typed"));
    QWidget terminal;
    terminal.resize(300, 200);
    terminal.show();
    terminal.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&terminal));
    std::string reworded;
    for (int line = 1; line <= 12; ++line) {
        reworded +=
            line == 5 ? "step 5 retried twice\nstep 5b waits a second\n" : "step " + std::to_string(line) + "\n";
    }
    write("src/upload.txt", reworded);
    commitAll("Retry the upload twice");
    window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
    ASSERT_TRUE(test::processEventsUntil([&] { return hub().state().diffPatchSource.isCommitted(); }))
        << "the review was not read again";
    settle();
    auto* source = workspace->patchContent()->source();
    ASSERT_TRUE(source->isVisibleTo(workspace));
    EXPECT_EQ(source->source(), "The review shows the committed change against origin/main");
    EXPECT_EQ(editor->messageField()->text(), QStringLiteral("Half-typed"));
    EXPECT_EQ(QApplication::focusWidget(), message);
    EXPECT_TRUE(contains(rowText("Why only once?"), "stale")) << rowText("Why only once?");
    EXPECT_TRUE(contains(rowText("Say how long the wait is"), "current")) << rowText("Say how long the wait is");

    // The pull request, and the comments synchronised once.
    auto* section = workspace->pullRequestClosure();
    type(*section->titleField(), QStringLiteral("Retry the upload twice"));
    settle();
    section->prepareButton()->click();
    ASSERT_TRUE(test::processEventsUntil([&] { return section->previewBox()->isVisibleTo(workspace); }))
        << hub().state().statusMessage;
    dialogs.setNextAnswer(0);
    section->approveButton()->click();
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return hub().state().pullRequestRecord.has_value() && hub().tasks().workerCount() == 0; }));
    settle();
    const auto synchronize = [&] {
        hub().set<WorkbenchField::statusMessage>(std::string());
        dialogs.setNextAnswer(0);
        section->syncCommentsButton()->click();
        ASSERT_TRUE(test::processEventsUntil([&] {
            const auto& status = hub().state().statusMessage;
            return !status.empty() && status != WorkspaceController::synchronizingMessage &&
                   hub().tasks().workerCount() == 0;
        }));
        settle();
    };
    world.hub.setGitHubBehaviour("comments foreign-marker");
    synchronize();
    EXPECT_EQ(hub().state().statusMessage,
              "Comments synchronized; 1 stale or unavailable local anchor(s) were blocked");
    const std::string review = "https://github.com/octo/widgets/pull/7#pullrequestreview-501";
    EXPECT_TRUE(contains(rowText("Say how long the wait is"),
                         "published, open: Say how long the wait is (#7 \u00b7 new:6 \u00b7 " + review + ")"))
        << rowText("Say how long the wait is");
    EXPECT_TRUE(contains(rowText("Keep the retry count in one place"),
                         "published, open: Keep the retry count in one place (#7 \u00b7 file \u00b7 " + review + ")"))
        << rowText("Keep the retry count in one place");
    EXPECT_TRUE(contains(rowText("Why only once?"),
                         "not sent, open: Why only once? (Its line is no longer in the patch; resolve it, or "
                         "recreate it on a current line.)"))
        << rowText("Why only once?");

    // Synchronised again: the inline comment comes back from GitHub, where it now is; it is the workbench's own,
    // not imported data. Every imported comment is shown without the hidden marker a copy of ours carries.
    synchronize();
    EXPECT_TRUE(contains(rowText("Say how long the wait is"),
                         "published, open: Say how long the wait is (#7 \u00b7 new:6 \u00b7 "
                         "https://github.com/octo/widgets/pull/7#discussion_r9001)"))
        << rowText("Say how long the wait is");
    std::vector<std::string> authors;
    for (QWidget* imported : section->importedCommentRows()) {
        if (!imported->isVisibleTo(section)) continue;
        authors.push_back(imported->findChild<ElidingLabel*>(QStringLiteral("author"))->fullText().toStdString());
        const auto body = imported->findChild<ElidingLabel*>(QStringLiteral("body"))->fullText().toStdString();
        EXPECT_FALSE(contains(body, "tolvarine-comment")) << body;
        EXPECT_FALSE(contains(body, "<!--")) << body;
    }
    std::sort(authors.begin(), authors.end());
    EXPECT_EQ(authors,
              (std::vector<std::string>{"mallory", "mallory", "reviewer-ann", "reviewer-ann", "reviewer-bob"}));

    // A further commit: Sync Comments says that HEAD moved, and the way on, before any dialog.
    write("src/upload.txt", reworded + "step 13\n");
    commitAll("Add a step");
    const auto alerts = dialogs.shownAlerts().size();
    hub().set<WorkbenchField::statusMessage>(std::string());
    section->syncCommentsButton()->click();
    ASSERT_TRUE(test::processEventsUntil([&] {
        return hub().state().statusMessage ==
               "HEAD has moved since the branch was pushed to the pull request. Prepare a new preview and approve "
               "Push + Create to push it to the same pull request, then try again.";
    })) << hub().state().statusMessage;
    settle();
    EXPECT_EQ(dialogs.shownAlerts().size(), alerts);

    // The way on: the commit pushed to the same pull request. Each published row still names it and the
    // comment's own address, and Sync Comments posts nothing again.
    world.hub.setGitHubBehaviour("comments foreign-marker pr-exists");
    section->prepareButton()->click();
    ASSERT_TRUE(test::processEventsUntil([&] { return hub().state().pendingRemoteActionIntent.has_value(); }))
        << hub().state().statusMessage;
    settle();
    dialogs.setNextAnswer(0);
    section->approveButton()->click();
    ASSERT_TRUE(test::processEventsUntil([&] {
        return hub().state().statusMessage == "The branch was pushed to its open pull request." &&
               hub().tasks().workerCount() == 0;
    })) << hub().state().statusMessage;
    settle();
    const auto rowsStay = [&] {
        EXPECT_TRUE(contains(rowText("Say how long the wait is"),
                             "published, open: Say how long the wait is (#7 \u00b7 new:6 \u00b7 "
                             "https://github.com/octo/widgets/pull/7#discussion_r9001)"))
            << rowText("Say how long the wait is");
        EXPECT_TRUE(
            contains(rowText("Keep the retry count in one place"),
                     "published, open: Keep the retry count in one place (#7 \u00b7 file \u00b7 " + review + ")"))
            << rowText("Keep the retry count in one place");
    };
    rowsStay();
    synchronize();
    EXPECT_EQ(hub().state().statusMessage,
              "No local review comment was published; 1 stale or unavailable local anchor(s) were blocked");
    rowsStay();
    const auto calls = gitHubCalls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& call) { return call.starts_with("api --method POST"); }),
              1);

    // The rows' fixed words have Chinese.
    for (const char* english :
         {"published", "not sent", "Its line is no longer in the patch; resolve it, or recreate it on a current line.",
          "It has no line fingerprint; resolve it, or recreate it on a current line.",
          "Its file had no patch to anchor it in; resolve it, or recreate it on a current line."}) {
        EXPECT_TRUE(WorkbenchLocalization::simplifiedChinese().contains(english)) << english;
    }
}

}  // namespace
}  // namespace tolvarine
