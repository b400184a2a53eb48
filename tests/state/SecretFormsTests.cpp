// Secrets in their common forms through every outlet a text takes on a real hub: the project version the
// verification shows, the task title, the evidence, the stored brief, the diff review's patch, a comment
// as shown, stored and posted to GitHub, and the pull request's title and body as gh receives them; the
// project index leaves out a file that holds one. Each outlet hides every secret and keeps the rest of
// the text (a URL's scheme, user and host, a key's name) and the ordinary text beside it as it was.
#include "GitHubOriginProject.hpp"
#include "HubWorld.hpp"
#include "PipelineRecords.hpp"

#include "foundation/Json.hpp"
#include "foundation/Text.hpp"
#include "state/TaskPipelineController.hpp"
#include "state/WorkbenchStoreWriter.hpp"
#include "state/WorkspaceController.hpp"
#include "store/LocalSQLiteStore.hpp"
#include "workflow/LocalWorkflowEngine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tolvarine {
namespace {

using test::HubWorld;

struct Form {
    std::string text;
    /// What no outlet may show; empty for ordinary text, which every outlet shows as it is.
    std::string secret;
    /// What an outlet that shows the text whole shows of it.
    std::string shown;
};

const std::vector<Form>& forms() {
    static const std::vector<Form> table{
        {"https://ci:Pw1secret@example.com/r", "Pw1secret", "https://ci:[REDACTED]@example.com/r"},
        {"postgres://app:Pw2secret@db/o", "Pw2secret", "postgres://app:[REDACTED]@db/o"},
        {"AWS_SECRET_ACCESS_KEY=Pw3secret", "Pw3secret", "AWS_SECRET_ACCESS_KEY=[REDACTED]"},
        {R"(db_password_prod: "Pw4 secret")", "Pw4 secret", R"(db_password_prod: "[REDACTED]")"},
        {"machine example.com login ci password Pw5secret", "Pw5secret",
         "machine example.com login ci password [REDACTED]"},
        // "ci:Pw6secret" and "ci:Pw7secret" in base64.
        {R"("auth": "Y2k6UHc2c2VjcmV0")", "Y2k6UHc2c2VjcmV0", R"("auth": "[REDACTED]")"},
        {"Authorization: Basic Y2k6UHc3c2VjcmV0", "Y2k6UHc3c2VjcmV0", "Authorization: Basic [REDACTED]"},
        {"the password field is required", "", ""},
        {"https://help.example.com:8443/guide?user=a@b.c", "", ""},
        {"git@github.com:octo/widgets.git", "", ""},
        {"max_tokens: 4096", "", ""},
        {R"("checksum": "Y2k6Q2hlY2tzdW0=")", "", ""},
    };
    return table;
}

std::string shownOf(const Form& form) {
    return form.secret.empty() ? form.text : form.shown;
}

/// Every form, one a line.
std::string formLines() {
    std::string text;
    for (const auto& form : forms()) text += form.text + "\n";
    return text;
}

/// The secrets' forms on one line, as a title takes them, or what shows of them.
std::string titleLine(bool shown) {
    std::vector<std::string> parts{"Fix"};
    for (const auto& form : forms()) {
        if (!form.secret.empty()) parts.push_back(shown ? form.shown : form.text);
    }
    return join(parts, " ");
}

/// An outlet shows no form's secret, and, where it shows the forms whole, what each shows of it.
void expectHidden(const std::string& outlet, const std::string& shown, bool whole = true) {
    for (const auto& form : forms()) {
        if (!form.secret.empty()) {
            EXPECT_EQ(shown.find(form.secret), std::string::npos) << outlet << ": " << shown;
        }
        if (whole) {
            EXPECT_NE(shown.find(shownOf(form)), std::string::npos) << outlet << ": " << form.text;
        }
    }
}

class SecretFormsTests : public ::testing::Test, protected test::GitHubOriginProject {
protected:
    void SetUp() override {
        // The project, its origin, its version and a note of each form, made once and copied into each world.
        const auto made = test::copyOfTemplate("widgets with secrets", world.directory.path(), [](const auto& into) {
            GitHubOriginProject origin;
            HubWorld::makeRepositoryAt(into / "projects" / "widgets", "widgets");
            origin.attach((into / "projects" / "widgets").string(), into / "hosts");
            origin.write("src/app.txt", "one\n");
            origin.write("docs/project-metadata.json", json::dump(Json{{"currentVersion", formLines()}}));
            for (std::size_t index = 0; index < forms().size(); ++index) {
                origin.write("notes/form-" + std::to_string(index) + ".txt", forms()[index].text + "\n");
            }
            origin.commitAll("Notes");
        });
        adoptCopy((world.directory.path() / "projects" / "widgets").string(), world.directory.path() / "hosts",
                  made / "hosts");
        world.environment.currentDirectory = project;
        hub = world.bootstrap();
        ASSERT_TRUE(HubWorld::settle(*hub));
        storePath = hub->storeWriter()->path();
    }
    void TearDown() override { world.runner->letGoAll(); }

    template <typename Operation>
    void run(Operation operation) {
        operation();
        ASSERT_TRUE(HubWorld::settle(*hub));
    }

    LocalSQLiteStore store() {
        hub->storeWriter()->flush();
        return LocalSQLiteStore(storePath);
    }

    /// What gh was given: its arguments, one call a line, then every call's standard input.
    std::string gitHubInput() const {
        std::string given = world.agentLog();
        for (const auto& entry : std::filesystem::directory_iterator(world.gitHubStatePath())) {
            if (entry.path().filename().string().starts_with("stdin-")) given += test::readFile(entry.path());
        }
        return given;
    }

    HubWorld world;
    std::unique_ptr<WorkbenchViewModel> hub;
    std::string storePath;
};

TEST_F(SecretFormsTests, EveryOutletHidesEachFormsSecretAndKeepsTheRestOfTheText) {
    auto& pipeline = hub->pipeline();
    auto& workspace = hub->workspace();
    expectHidden("version", hub->state().verificationReport.versionStatus);

    // A task on the uncommitted change: its title, its evidence and the brief that follows it.
    write("src/app.txt", formLines());
    const auto prompt = titleLine(false) + "\n" + formLines();
    hub->set<WorkbenchField::taskPrompt>(prompt);
    hub->set<WorkbenchField::taskCapabilityPreflight>(test::researchOf(prompt, project));
    run([&] { pipeline.collectTaskContext(false); });
    const auto& state = hub->state();
    ASSERT_EQ(state.contextPack.retrievalStatus, RAGRetrievalStatus::complete) << state.statusMessage;
    const auto title = graphemePrefix(titleLine(true), LocalWorkflowEngine::titleCharacterLimit) + "...";
    EXPECT_EQ(state.taskRun.title, title);
    EXPECT_EQ(store().fetchTaskRuns().front().title, title);
    std::string evidence;
    for (const auto& item : state.contextPack.evidence) evidence += item.title + "\n" + item.excerpt + "\n";
    expectHidden("evidence", evidence);
    ASSERT_TRUE(state.chiefBrief.has_value());
    expectHidden("brief", json::dump(Json(*state.chiefBrief)), false);
    expectHidden("stored brief", json::dump(Json(store().fetchProjectChiefBriefs().front())), false);
    // The index leaves out the notes that hold a secret and only those.
    const auto head = store().loadRAGIndexHead();
    ASSERT_TRUE(head.has_value());
    for (std::size_t index = 0; index < forms().size(); ++index) {
        const auto path = "notes/form-" + std::to_string(index) + ".txt";
        const auto& documents = head->snapshot.documents;
        const bool indexed = std::any_of(documents.begin(), documents.end(), [&](const RAGIndexedDocument& document) {
            return document.relativePath == path;
        });
        EXPECT_EQ(indexed, forms()[index].secret.empty()) << forms()[index].text;
    }

    // The change's patch, and a comment on it as shown and stored.
    DiffReviewReport report;
    report.taskID = state.taskRun.id;
    report.changedFiles = {"src/app.txt"};
    hub->set<WorkbenchField::diffReviewReport>(report);
    run([&] { workspace.selectDiffReviewFile("src/app.txt"); });
    ASSERT_TRUE(state.diffFilePatch.has_value());
    std::string patch;
    for (const auto& line : state.diffFilePatch->lines) patch += line.text + "\n";
    expectHidden("patch", patch);
    hub->set<WorkbenchField::diffCommentMessage>(formLines());
    workspace.addDiffReviewComment();
    ASSERT_EQ(state.diffReviewComments.size(), 1u) << state.statusMessage;
    expectHidden("comment", state.diffReviewComments.front().message);
    expectHidden("stored comment", store().fetchDiffReviewComments().front().message);

    // The pull request of the committed change, then the comment published on it.
    commitAll("Forms");
    hub->set<WorkbenchField::pullRequestTitle>(titleLine(false));
    hub->set<WorkbenchField::pullRequestBody>(formLines());
    run([&] { workspace.preparePullRequest(); });
    ASSERT_TRUE(state.pendingRemoteActionIntent.has_value()) << state.statusMessage;
    run([&] { workspace.approveAndCreatePullRequest(); });
    ASSERT_EQ(state.statusMessage, "Pull request created.");
    run([&] { workspace.approveAndSynchronizePullRequestComments(); });
    ASSERT_EQ(state.remoteReviewComments.size(), 1u) << state.statusMessage;
    const auto given = gitHubInput();
    expectHidden("gh", given);
    EXPECT_NE(given.find("--title " + titleLine(true) + " --"), std::string::npos) << given;
    std::ifstream posted(world.gitHubStatePath() / "reviews.json");
    const auto reviews = json::parse(std::string(std::istreambuf_iterator<char>(posted), {}));
    ASSERT_EQ(reviews.size(), 1u);
    expectHidden("review", reviews[0].at("body").get<std::string>());
}

}  // namespace
}  // namespace tolvarine
