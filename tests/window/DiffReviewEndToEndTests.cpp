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
#include "interface/WorkbenchPicker.hpp"
#include "interface/WorkbenchText.hpp"
#include "interface/WorkbenchTextField.hpp"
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
#include "window/ReviewCommentModel.hpp"
#include "window/ReviewFeedbackDispatch.hpp"

#include <QAbstractButton>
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

}  // namespace
}  // namespace tolvarine
