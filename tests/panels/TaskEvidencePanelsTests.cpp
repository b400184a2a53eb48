// The panels of what the workbench gathered and checked, against the real hub: the context evidence with its
// composed lines, approvals and cards; the assembled prompt; the verification and harness reports with their
// command cards; the documentation checklist; the capability matrix; and free-form content shown verbatim in
// Chinese in every one of them.
#include "PanelProbe.hpp"
#include "PanelWorld.hpp"
#include "StoreFixtures.hpp"

#include "interface/StatusRow.hpp"
#include "interface/WorkbenchButton.hpp"
#include "interface/WorkbenchLabel.hpp"
#include "interface/WorkbenchLocalization.hpp"
#include "models/UserModelEndpoint.hpp"
#include "panels/CapabilityMatrixView.hpp"
#include "panels/CommandEvidenceCard.hpp"
#include "panels/ContextEvidenceView.hpp"
#include "panels/CustomModelEndpointRow.hpp"
#include "panels/DocsChecklistView.hpp"
#include "panels/ElidingLabel.hpp"
#include "panels/HarnessPanelView.hpp"
#include "panels/ModelRoutingView.hpp"
#include "panels/PanelText.hpp"
#include "panels/PromptAssemblyView.hpp"
#include "panels/SymbolLabel.hpp"
#include "panels/SymbolLabelList.hpp"
#include "panels/SyncStatusView.hpp"
#include "panels/VerificationPanelView.hpp"
#include "state/TaskPipelineController.hpp"
#include "state/WorkspaceController.hpp"
#include "sync/CloudAccessConfigurationPresentation.hpp"
#include "sync/SyncRecord.hpp"

#include <QFrame>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace tolvarine {
namespace {

using test::shownIn;

/// The lines as the English interface composes them.
const ContextEvidenceView::Translate english = [](std::string_view source) { return PanelText::qt(source); };

// The id is freshly random on each call, so two records with the same text still differ. An exit
// code of nullopt stands for a command without a result, which the cards print as "pending".
CommandEvidence command(std::string line, std::optional<std::int32_t> exitCode, std::string summary) {
    CommandEvidence evidence;
    evidence.id = Uuid::random();
    evidence.command = std::move(line);
    evidence.exitCode = exitCode;
    evidence.summary = std::move(summary);
    return evidence;
}

std::string lines(int count) {
    std::string text;
    for (int line = 1; line <= count; ++line) text += (line > 1 ? "\n" : "") + ("line " + std::to_string(line));
    return text;
}

// Each test builds its panels with make() and then drives them through change(), which sets one
// hub field and checks the cost of the refresh on the way. A test that sets the hub directly must
// process pending events itself before it reads a panel.
class TaskEvidencePanelsTest : public testing::Test {
protected:
    // The window gets its size before any panel exists, so the 880 wide panels made later fit
    // inside its 900.
    TaskEvidencePanelsTest() { world.window.resize(900, 700); }
    WorkbenchViewModel& hub() { return *world.viewModel; }
    template <typename View>
    View* make() {
        // The window is passed as the Qt parent and so deletes the view. The tests hold plain
        // pointers, valid as long as the world of the fixture lives.
        auto* view = new View(hub(), &world.window);
        // The height is the size hint of the panel as constructed, before the test feeds it any
        // content. The fixed width matters to the tests that count wrapped or elided lines.
        view->resize(880, view->sizeHint().height());
        // A child made after its window was shown shows only when told to.
        view->show();
        // Showing the window and then draining the event queue lets layout and the first refresh
        // finish, so the first assertions of a test see a settled panel and later refresh counts
        // start clean.
        world.window.show();
        test::processPendingEvents();
        return view;
    }
    // The field is named explicitly and the value type follows from its traits, so callers can
    // pass braces or a plain value where the field is an optional. The assertions here are
    // non-fatal: a failed one is reported and the test goes on.
    template <WorkbenchField Field>
    void change(const PanelView& view, typename WorkbenchFieldTraits<Field>::Type value) {
        // The lambda moves the value into the hub, so it is good for one call. The upper limit of
        // one refresh also lets through a change that the panel has no need to react to.
        const auto outcome = test::refreshesAfter(hub(), view, [&] { hub().set<Field>(std::move(value)); });
        EXPECT_LE(outcome.refreshes, 1);
        EXPECT_EQ(outcome.laterHubChanges, 0) << "a refresh wrote to the hub";
    }

    // GoogleTest makes a new fixture object for each test, so hub state, window and locale start
    // afresh and nothing carries over between tests.
    test::PanelWorld world;
};

// ---- context evidence ----

TEST(ContextEvidenceLinesTest, QueryStatisticsAndChannelLinesReadAsComposed) {
    // The fingerprint is 65 characters long, 64 times "a" and a final "b", and the line keeps the
    // first 12 followed by an ellipsis. The 9 has no place in the expected text, and neither does
    // the false flag.
    RAGQueryPlanSummary summary{std::string(64, 'a') + "b", 12, 3, 2, 1, 4, 9, false};
    EXPECT_EQ(ContextEvidenceView::queryLine(summary, english).toStdString(),
              "Query aaaaaaaaaaaa… · terms 12 · symbols 3 · paths 2 · errors 1 · tests 4");
    // Three characters are fewer than the cut of 12, so the fingerprint appears whole. Setting the
    // flag adds one more segment at the end of the line and leaves the others alone.
    summary.promptFingerprint = "abc";
    summary.usedLocalExpansion = true;
    EXPECT_EQ(ContextEvidenceView::queryLine(summary, english).toStdString(),
              "Query abc… · terms 12 · symbols 3 · paths 2 · errors 1 · tests 4 · local add-only expansion")
        << "the ellipsis follows a shorter fingerprint too";

    // The percentage is cut, not rounded: 0.999 reads as 99%, so a budget that is nearly used up
    // does not look full. A budget of zero has to read 0/0 (0%) without a division going wrong,
    // and a utilization of 1 reads 100%.
    const struct {
        std::int64_t budget;
        std::int64_t used;
        double utilization;
        const char* expected;
    } budgets[] = {
        {1'000'000, 999'000, 0.999,
         "Scanned 1200000 · skipped 7 · candidates 40 · final 12 · budget 999000/1000000 (99%)"},
        {0, 0, 0, "Scanned 1200000 · skipped 7 · candidates 40 · final 12 · budget 0/0 (0%)"},
        {100, 100, 1, "Scanned 1200000 · skipped 7 · candidates 40 · final 12 · budget 100/100 (100%)"},
    };
    for (const auto& row : budgets) {
        RAGRetrievalDiagnostics diagnostics;
        // Seven digits show that counts are printed without group separators: 1200000, not
        // 1,200,000.
        diagnostics.scannedFileCount = 1'200'000;
        diagnostics.skippedFileCount = 7;
        diagnostics.candidateCount = 40;
        diagnostics.finalCount = 12;
        diagnostics.tokenBudget = row.budget;
        diagnostics.usedTokens = row.used;
        diagnostics.budgetUtilization = row.utilization;
        EXPECT_EQ(ContextEvidenceView::statisticsLine(diagnostics, english).toStdString(), row.expected);
    }
    // The counts go in as governance, fullText, approvedKnowledge and come out in alphabetical
    // order, so the line does not depend on the order in which the channels were counted.
    EXPECT_EQ(
        ContextEvidenceView::channelCountLine({{"governance", 2}, {"fullText", 3}, {"approvedKnowledge", 1}}, english)
            .toStdString(),
        "approvedKnowledge 1 · fullText 3 · governance 2");
}

TEST(ContextEvidenceLinesTest, SkippedFilesAreListedWithTheirReasonsAndTheUnlistedAreCounted) {
    RAGRetrievalDiagnostics diagnostics;
    // The total says 3 but no file is named. The result is then no lines at all, not a lone "3
    // more" remainder.
    diagnostics.skippedFileCount = 3;
    EXPECT_TRUE(ContextEvidenceView::skippedFileLines(diagnostics, english).empty()) << "a record listing none";

    // The doubled backslash makes the name plain ASCII text with a visible escape in it, not a raw
    // byte. Total and list agree at 2, so no remainder line follows.
    diagnostics.skippedFiles = {{"caf\\xE9.md", RAGSkipReason::nameNotUTF8}, {"big.json", RAGSkipReason::tooLarge}};
    diagnostics.skippedFileCount = 2;
    EXPECT_EQ(ContextEvidenceView::skippedFileLines(diagnostics, english),
              (std::vector<std::string>{"caf\\xE9.md · name not UTF-8", "big.json · too large"}));

    // Nine files are listed and the total is 12. Eight are shown, f0 to f7, so the remainder is 12
    // - 8 = 4: f8, which is listed but cut, plus three that the record does not name.
    diagnostics.skippedFiles.clear();
    for (int index = 0; index < 9; ++index) {
        diagnostics.skippedFiles.push_back({"f" + std::to_string(index) + ".md", RAGSkipReason::secretText});
    }
    diagnostics.skippedFileCount = 12;
    const auto lines = ContextEvidenceView::skippedFileLines(diagnostics, english);
    // The size is asserted fatally because the next checks index into the vector. One is added to
    // the limit for the remainder line.
    ASSERT_EQ(lines.size(), ContextEvidenceView::shownSkippedFiles + 1);
    EXPECT_EQ(lines.front(), "f0.md · secret-shaped text inside");
    EXPECT_EQ(lines[ContextEvidenceView::shownSkippedFiles - 1], "f7.md · secret-shaped text inside");
    EXPECT_EQ(lines.back(), "4 more skipped file(s) not listed.");

    const WorkbenchLocalization chinese(UserInterfaceLanguage::simplifiedChinese, "zh-Hans");
    // The translator holds the localization by reference, so the localization has to outlive each
    // use of it. Both are locals of this test, declared in that order.
    const ContextEvidenceView::Translate inChinese = [&](std::string_view source) {
        return PanelText::qt(chinese.text(source));
    };
    const auto chineseLines = ContextEvidenceView::skippedFileLines(diagnostics, inChinese);
    EXPECT_EQ(chineseLines.front(), "f0.md · 内含形似密钥的文本");
    EXPECT_EQ(chineseLines.back(), "另有 4 个已跳过的文件未列出。");
    // The reason word itself is the lookup key, so getting the same word back means that no
    // Chinese text exists for it. The list is written by hand: a reason added to the enum is
    // checked here once it is added to this list too.
    for (const auto reason : {RAGSkipReason::tooLarge, RAGSkipReason::unreadable, RAGSkipReason::notUTF8Text,
                              RAGSkipReason::secretText, RAGSkipReason::nameNotUTF8, RAGSkipReason::tooDeep}) {
        const auto word = RAGSkippedFile::reasonText(reason);
        EXPECT_NE(chinese.text(word), word) << word;
    }
}

TEST(ContextEvidenceLinesTest, LocationAndScoresInTheLocalesNumberFormat) {
    auto evidence = test::makeEvidence("x");
    // The path contains a space to show that it is printed unquoted. The last argument, "f", does
    // not appear in the line.
    evidence.sourceLocation = RAGSourceLocation::make("src/a b.cpp", 3, 9, "f");
    evidence.retrievalChannels = {RAGRetrievalChannel::symbolDefinition, RAGRetrievalChannel::fullText};
    EXPECT_EQ(ContextEvidenceView::locationLine(evidence, english).toStdString(),
              "src/a b.cpp:3-9 · symbolDefinition, fullText");
    // Without channels the separator stays, so the line ends in " · ". Removing that trailing part
    // would change the text compared here.
    evidence.retrievalChannels.clear();
    EXPECT_EQ(ContextEvidenceView::locationLine(evidence, english).toStdString(), "src/a b.cpp:3-9 · ");

    // Of the six inputs the line prints relevance 0.25, channel 1 and a total score of 0.50, each
    // with two decimals. The 0.3 and 0.4 do not appear.
    evidence.scoreBreakdown = RAGScoreBreakdown::make(0.25, 1, 0.3, 0.4, 0.5, 0.5);
    EXPECT_EQ(ContextEvidenceView::scoreLine(evidence, QLocale(QStringLiteral("en")), english).toStdString(),
              "score 0.50 · relevance 0.25 · channel 1.00 · distance 0")
        << "no distance of its own: 0";
    // The locale decides the decimal mark and the translator decides the words: a German locale
    // with the English translator gives "score 0,50". The distance is a whole number and has no
    // decimals.
    evidence.structuralDistance = 2;
    EXPECT_EQ(ContextEvidenceView::scoreLine(evidence, QLocale(QStringLiteral("de")), english).toStdString(),
              "score 0,50 · relevance 0,25 · channel 1,00 · distance 2");
}

TEST_F(TaskEvidencePanelsTest, ContextEvidenceShowsThePacksLinesAndOneCardPerItemInOrder) {
    auto* view = make<ContextEvidenceView>();
    // The three items start out alike and are then varied one by one: the second loses its
    // excerpt, the third loses its match reasons and gains scores, and the first keeps the
    // fixture's excerpt and reasons as the normal case.
    auto pack = test::makeContextPack(hub().state().taskRun.id, 3);
    pack.evidence[0].title = "first";
    pack.evidence[1].title = "second";
    pack.evidence[1].excerpt.clear();
    pack.evidence[2].matchReasons.clear();
    pack.evidence[2].scoreBreakdown = RAGScoreBreakdown::make(0.5, 0.5, 0.5, 0.5, 0.5, 0.5);
    pack.retrievalStatus = RAGRetrievalStatus::incomplete;
    pack.degradedReason = "Index is older than the working tree";
    change<WorkbenchField::contextPack>(*view, pack);

    EXPECT_EQ(view->indexRow()->value()->text(), "incomplete");
    EXPECT_FALSE(shownIn(view->query(), world.window));
    EXPECT_FALSE(shownIn(view->statistics(), world.window)) << "no diagnostics: neither line";
    EXPECT_FALSE(shownIn(view->channelCounts(), world.window));
    EXPECT_TRUE(shownIn(view->degradedReason(), world.window));
    // The count is fatal when wrong, since the lines below index the cards directly.
    ASSERT_EQ(view->cards().size(), 3u);
    EXPECT_EQ(view->cards()[0]->title()->fullText(), "first");
    EXPECT_EQ(view->cards()[0]->trustTier()->text(), "currentFileFact");
    EXPECT_EQ(view->cards()[0]->body()->fullText(), "let retries = 3");
    EXPECT_EQ(view->cards()[0]->reasons()->fullText(), "term:retry · path:uploader");
    // An item without an excerpt does not get an empty body; the card shows a fixed sentence in
    // its place. The comparison uses the view's own constant, so rewording the sentence does not
    // break this check.
    EXPECT_EQ(view->cards()[1]->body()->fullText().toStdString(), ContextEvidenceView::notPersistedSentence);
    EXPECT_FALSE(shownIn(view->cards()[0]->location(), world.window));
    EXPECT_FALSE(shownIn(view->cards()[2]->reasons(), world.window));
    EXPECT_EQ(view->cards()[2]->scores()->fullText(), "score 0.50 · relevance 0.50 · channel 0.50 · distance 0");

    // Diagnostics without channel counts: the statistics line alone. A kept item keeps its card.
    ContextEvidenceCard* kept = view->cards()[2];
    // The numbers map to the statistics line as scanned 4, skipped 0, candidates 3, final 3, and
    // 40 used of a budget of 100, hence 40%. The empty braces leave the channel counts empty,
    // which keeps their line hidden.
    pack.retrievalDiagnostics =
        RAGRetrievalDiagnostics::make(RAGRetrievalStatus::incomplete, 4, 0, 3, 3, 100, 40, "idx", {}, {});
    pack.queryPlanSummary = RAGQueryPlanSummary{"0123456789abcdef", 1, 0, 0, 0, 0, 0, false};
    // Swapping the first two items changes the order while the third stays as it was. The title
    // check proves that the cards follow the new order, and the pointer check proves that the
    // third item's widget was reused, not replaced by an equal one.
    std::swap(pack.evidence[0], pack.evidence[1]);
    change<WorkbenchField::contextPack>(*view, pack);
    EXPECT_EQ(view->query()->fullText(), "Query 0123456789ab… · terms 1 · symbols 0 · paths 0 · errors 0 · tests 0");
    EXPECT_EQ(view->statistics()->fullText(), "Scanned 4 · skipped 0 · candidates 3 · final 3 · budget 40/100 (40%)");
    EXPECT_FALSE(shownIn(view->channelCounts(), world.window));
    EXPECT_EQ(view->cards()[0]->title()->fullText(), "second");
    EXPECT_EQ(view->cards()[2], kept);

    EXPECT_FALSE(shownIn(view->skippedFiles(), world.window)) << "nothing skipped: no list";

    // The files the index skipped, under the statistics.
    pack.retrievalDiagnostics->skippedFileCount = 2;
    // Both names are printed as recorded. The escape in the first is literal text, so the entry
    // remains a single line in the list. The total of 2 matches the list, so exactly two labels
    // are expected.
    pack.retrievalDiagnostics->skippedFiles = {{"a\\x0Ab.md", RAGSkipReason::nameNotUTF8},
                                               {"deep/d", RAGSkipReason::tooDeep}};
    change<WorkbenchField::contextPack>(*view, pack);
    ASSERT_TRUE(shownIn(view->skippedFiles(), world.window));
    const auto labels = view->skippedFiles()->shownLabels();
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_EQ(labels[0]->label()->fullText(), "a\\x0Ab.md · name not UTF-8");
    EXPECT_EQ(labels[1]->label()->fullText(), "deep/d · folder too deep");

    // A default pack has to clear what the earlier packs left behind: no cards remain, and the
    // status row falls back to "legacy".
    change<WorkbenchField::contextPack>(*view, ContextPack{});
    EXPECT_TRUE(view->cards().empty());
    EXPECT_EQ(view->indexRow()->value()->text(), "legacy");
}

TEST_F(TaskEvidencePanelsTest, ContextButtonsFollowTheResearchTheBusyFlagAndTheExpansionEndpoint) {
    auto* view = make<ContextEvidenceView>();
    // No research for this prompt: refresh and rebuild wait even while idle.
    EXPECT_FALSE(view->refreshIndexButton()->isEnabled());
    EXPECT_FALSE(view->rebuildButton()->isEnabled());
    EXPECT_FALSE(shownIn(view->approveDegradedButton(), world.window));
    EXPECT_FALSE(shownIn(view->approveExpansionButton(), world.window));

    // A local expansion endpoint: shown, and disabled without a query summary.
    UserModelEndpoint local;
    local.id = Uuid::random();
    // The local provider together with a loopback address is what makes this endpoint count for
    // local expansion. Configuring it is enough to show the button; enabling it takes a query
    // summary as well.
    local.provider = ModelProvider::localOllamaCompatible;
    local.displayName = "Local";
    local.modelID = "qwen";
    local.baseURL = "http://127.0.0.1:11434";
    change<WorkbenchField::customModels>(*view, {local});
    ASSERT_TRUE(shownIn(view->approveExpansionButton(), world.window));
    EXPECT_FALSE(view->approveExpansionButton()->isEnabled());
    // This copy starts from the hub's current pack and is extended step by step below. It keeps
    // its query summary from here on, so the expansion button has no other reason to turn off when
    // the busy flag is set later.
    auto pack = hub().state().contextPack;
    pack.queryPlanSummary = RAGQueryPlanSummary{"f", 1, 0, 0, 0, 0, 0, false};
    change<WorkbenchField::contextPack>(*view, pack);
    EXPECT_TRUE(view->approveExpansionButton()->isEnabled());

    // An implementation task on an incomplete retrieval asks for the degraded approval; busy, it stays shown.
    auto task = hub().state().taskRun;
    // The run is copied from the hub and just its type changes, so the id stays the one the
    // pipeline already knows.
    task.taskType = TaskType::implementation;
    change<WorkbenchField::taskRun>(*view, task);
    pack.retrievalStatus = RAGRetrievalStatus::incomplete;
    pack.indexFingerprint = "index";
    change<WorkbenchField::contextPack>(*view, pack);
    // Asking the pipeline first separates the two causes of failure: if this holds and the button
    // is missing, the fault lies in the panel and not in the setup of the state.
    ASSERT_TRUE(hub().pipeline().needsDegradedContextApproval());
    EXPECT_TRUE(shownIn(view->approveDegradedButton(), world.window));
    EXPECT_TRUE(view->approveDegradedButton()->isEnabled());
    // Busy turns buttons off without hiding them, so the layout does not jump while work runs.
    change<WorkbenchField::isBusy>(*view, true);
    EXPECT_TRUE(shownIn(view->approveDegradedButton(), world.window));
    EXPECT_TRUE(shownIn(view->approveExpansionButton(), world.window));
    // Refresh and rebuild were already disabled at the start of this test, so the busy flag is
    // really proven on the two approval buttons, which were enabled just before.
    for (auto* button : {view->refreshIndexButton(), view->rebuildButton(), view->approveDegradedButton(),
                         view->approveExpansionButton()}) {
        EXPECT_FALSE(button->isEnabled()) << button->objectName().toStdString();
    }
    // The flag has to be cleared before the click below, because Qt ignores click() on a disabled
    // button and the approval would not be given.
    change<WorkbenchField::isBusy>(*view, false);

    // The approval is the pipeline's: the button calls it, and once it covers the snapshot it is gone.
    view->approveDegradedButton()->click();
    test::processPendingEvents();
    // The hub's status message is printed on failure, since a refused approval would otherwise
    // leave no hint of the reason.
    EXPECT_FALSE(hub().pipeline().needsDegradedContextApproval()) << hub().state().statusMessage;
    EXPECT_FALSE(shownIn(view->approveDegradedButton(), world.window));
}

// ---- prompt assembly ----

TEST_F(TaskEvidencePanelsTest, PromptAssemblyShowsTheBodyOnlyWhileThisProcessHoldsIt) {
    auto* view = make<PromptAssemblyView>();
    EXPECT_TRUE(shownIn(view->hint(), world.window));
    EXPECT_FALSE(shownIn(view->content(), world.window));

    const auto task = test::makeTaskRun();
    // The body is replaced after the assembly is made and the fingerprint is not recomputed. The
    // row is therefore compared with the stored fingerprint, not with a hash of the 20 lines. The
    // two items of the pack give the evidence count of 2.
    auto assembly = test::makePromptAssembly("Fix the retry", task, test::makeContextPack(task.id, 2));
    assembly.assembledPrompt = lines(20);
    change<WorkbenchField::promptAssembly>(*view, assembly);
    EXPECT_FALSE(shownIn(view->hint(), world.window));
    EXPECT_EQ(view->evidenceRow()->value()->text(), "2");
    // The full length is asserted first so that the 16 characters compared next are known to be a
    // real shortening.
    ASSERT_EQ(assembly.promptFingerprint.size(), 64u);
    EXPECT_EQ(view->fingerprintRow()->value()->text().toStdString(), assembly.promptFingerprint.substr(0, 16));
    // fullText() holds all 20 lines, while text() holds what is painted. The painted part has one
    // break fewer than it has lines, hence the plus one.
    EXPECT_EQ(view->body()->fullText().toStdString(), assembly.assembledPrompt);
    EXPECT_EQ(view->body()->text().count(QLatin1Char('\n')) + 1, PromptAssemblyView::bodyLines);
    // What can be selected is what is shown.
    EXPECT_TRUE(view->body()->isSelectable());
    QTest::mouseClick(view->body(), Qt::LeftButton, Qt::NoModifier, QPoint(1, 1));
    // The selection runs over the length of the shown text, so it stays within what the label
    // paints. The cast is there because Qt takes the selection length as an int.
    view->body()->setSelection(0, static_cast<int>(view->body()->text().size()));
    EXPECT_EQ(view->body()->selectedShownText(), view->body()->text());

    // Each case breaks one of the two conditions: the state is ready but the body is empty, or a
    // body exists but the state asks for reassembly. Both have to end in the same notice, so text
    // alone is not enough to be shown. The evidence count is kept either way.
    for (const auto& [state, prompt] :
         {std::pair{PromptAssembly::PersistenceState::readyInCurrentProcess, std::string()},
          std::pair{PromptAssembly::PersistenceState::needsReassembly, std::string("kept text")}}) {
        assembly.persistenceState = state;
        assembly.assembledPrompt = prompt;
        change<WorkbenchField::promptAssembly>(*view, assembly);
        EXPECT_EQ(view->body()->fullText(),
                  "The persisted record contains no request or assembled body. Re-enter the request and assemble "
                  "again.");
        EXPECT_EQ(view->evidenceRow()->value()->text(), "2");
    }
}

// ---- verification and harness ----

TEST_F(TaskEvidencePanelsTest, CommandCardsShowTheExitCodeOrPendingAndCutTheSummaryAtTheirPanelsLimit) {
    auto* verification = make<VerificationPanelView>();
    auto* harness = make<HarnessPanelView>();
    EXPECT_TRUE(shownIn(harness->hint(), world.window));
    // A report without risks or commands: the four rows alone.
    auto report = hub().state().verificationReport;
    // The report is copied from the hub and emptied of both lists, so the hidden headings follow
    // from the empty lists and not from a missing report.
    report.residualRisks.clear();
    report.commands.clear();
    change<WorkbenchField::verificationReport>(*verification, report);
    EXPECT_FALSE(shownIn(verification->risksHeading(), world.window));
    EXPECT_FALSE(shownIn(verification->commandsHeading(), world.window));

    // The three records cover no exit code with an empty summary, a positive code with 12 lines,
    // and a negative code with one short line. Twelve lines exceed both panel limits, 8 and 6, so
    // the same record is cut in each panel.
    const std::vector<CommandEvidence> commands{command("git status --short --branch", std::nullopt, ""),
                                                command("npm test", 127, lines(12)), command("swift run", -15, "ok")};
    report.docsStatus = "2 issue(s)";
    report.residualRisks = {"cloud sync is unavailable"};
    report.commands = commands;
    change<WorkbenchField::verificationReport>(*verification, report);
    HarnessExecutionReport ran;
    ran.commands = commands;
    // The 300 filler characters make the path too long for two lines at this width. Eliding in the
    // middle keeps the file name at the end readable.
    ran.manifest.skillPath = "/home/dev/project/.agents/skills/" + std::string(300, 'x') + "/SKILL.md";
    ran.skippedChecks = {"Review card script not found"};
    change<WorkbenchField::harnessReport>(*harness, ran);

    EXPECT_EQ(verification->row("Docs")->value()->text(), "2 issue(s)");
    EXPECT_TRUE(shownIn(verification->risksHeading(), world.window));
    EXPECT_EQ(verification->risks()->shownLabels().size(), 1u);
    EXPECT_EQ(harness->commandsRow()->value()->text(), "3");
    EXPECT_EQ(harness->skippedRow()->value()->text(), "1");
    EXPECT_EQ(harness->skippedChecks()->shownLabels().size(), 1u);
    EXPECT_EQ(harness->skillPath()->maximumLines(), 2);
    EXPECT_EQ(harness->skillPath()->elision(), ElidingLabel::Elision::middle);
    EXPECT_TRUE(harness->skillPath()->text().endsWith(QStringLiteral("SKILL.md"))) << "elided in the middle";

    // The card lists are read after both reports are set, so they hold the cards of the three
    // commands. Running one set of checks over both panels leaves the line limit as the one
    // expected difference.
    const struct {
        const char* panel;
        std::vector<CommandEvidenceCard*> cards;
        int limit;
    } panels[] = {{"verification", verification->commandCards(), 8}, {"harness", harness->commandCards(), 6}};
    for (const auto& panel : panels) {
        ASSERT_EQ(panel.cards.size(), 3u) << panel.panel;
        EXPECT_EQ(panel.cards[0]->row()->label()->text(), "git status --short --branch");
        EXPECT_EQ(panel.cards[0]->row()->value()->text(), "pending");
        EXPECT_FALSE(shownIn(panel.cards[0]->summary(), world.window)) << "an empty summary: the row alone";
        EXPECT_EQ(panel.cards[1]->row()->value()->text(), "127");
        EXPECT_EQ(panel.cards[2]->row()->value()->text(), "-15");
        EXPECT_EQ(panel.cards[1]->summary()->maximumLines(), panel.limit) << panel.panel;
        EXPECT_EQ(panel.cards[1]->summary()->text().count(QLatin1Char('\n')) + 1, panel.limit) << panel.panel;
        // The label also has to report that it was cut, so a reader can tell a shortened summary
        // from a complete one.
        EXPECT_TRUE(panel.cards[1]->summary()->isElided());
    }

    // No skill path: no line; no commands: counts of 0.
    change<WorkbenchField::harnessReport>(*harness, HarnessExecutionReport{});
    EXPECT_FALSE(shownIn(harness->skillPath(), world.window));
    EXPECT_EQ(harness->commandsRow()->value()->text(), "0");
    // An empty report replaces the filled one on the same panel, so cards left over from the
    // earlier commands would show up here.
    EXPECT_TRUE(harness->commandCards().empty());
}

// ---- documentation checklist ----

TEST_F(TaskEvidencePanelsTest, DocsChecklistShowsTheNoticeOrOneRedLinePerIssueInOrder) {
    auto* view = make<DocsChecklistView>();
    change<WorkbenchField::docsIssues>(*view, {});
    EXPECT_TRUE(shownIn(view->notice(), world.window));
    EXPECT_FALSE(shownIn(view->issues(), world.window));

    // The second path would come first in a plain sort, since "A" precedes "d" in ASCII. The order
    // checked below is therefore the order of the issues as given.
    change<WorkbenchField::docsIssues>(
        *view, {{"docs/CHANGELOG.md", "Required governed documentation file is missing"}, {"AGENTS.md", "empty"}});
    EXPECT_FALSE(shownIn(view->notice(), world.window));
    const auto shown = view->issues()->shownLabels();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0]->label()->fullText(), "docs/CHANGELOG.md: Required governed documentation file is missing");
    EXPECT_EQ(shown[1]->label()->fullText(), "AGENTS.md: empty");
    EXPECT_EQ(shown[0]->tint(), Tint::red);
    EXPECT_EQ(shown[0]->systemImage(), "xmark.circle");
}

// ---- capability matrix ----

TEST_F(TaskEvidencePanelsTest, CapabilityMatrixShowsEachGroupWithItsManifestAndTheDividerOnlyBetweenBoth) {
    auto* view = make<CapabilityMatrixView>();
    CapabilityManifest codex;
    // Both features are present but disabled, so the summary line has to read 0: it counts enabled
    // features, not listed ones.
    codex.features = {{"a", "stable", false, {}}, {"b", "stable", false, {}}};
    codex.localStateSurfaces = {"~/.codex/config.toml", "~/.codex/sessions"};
    ClaudeCodeManifest claude;
    claude.authenticationStatus = ClaudeCodeAuthenticationStatus::unauthenticated;
    claude.printModeAvailable = true;

    const struct {
        bool codex;
        bool claude;
    } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const auto& c : cases) {
        // Writing std::optional around the manifest gives both branches of the conditional a
        // common type; a bare manifest and nullopt have none. This field goes straight to the hub,
        // and the checks follow once change() has set the second one.
        hub().set<WorkbenchField::manifest>(c.codex ? std::optional(codex) : std::nullopt);
        change<WorkbenchField::claudeCodeManifest>(*view, c.claude ? std::optional(claude) : std::nullopt);
        // A bool converts to 0 or 1 here, so a failure labelled "10" means the Codex manifest was
        // set and the Claude one was not.
        const std::string name = std::to_string(c.codex) + std::to_string(c.claude);
        EXPECT_EQ(shownIn(view->hint(), world.window), !c.codex && !c.claude) << name;
        EXPECT_EQ(shownIn(view->codexGroup(), world.window), c.codex) << name;
        EXPECT_EQ(shownIn(view->claudeGroup(), world.window), c.claude) << name;
        EXPECT_EQ(shownIn(view->divider(), world.window), c.codex && c.claude) << name;
    }
    // The loop ends with both manifests set, so the rows of both groups can be read now. Neither
    // manifest has a version, yet the two rows use different words for that.
    EXPECT_EQ(view->row("Codex")->value()->text(), "unknown");
    EXPECT_EQ(view->row("Claude Code")->value()->text(), "unavailable") << "no version: not the Codex word";
    EXPECT_EQ(view->row("App server")->value()->text(), "unavailable");
    EXPECT_EQ(view->row("Schemas")->value()->text(), "not generated");
    EXPECT_EQ(view->row("Claude auth")->value()->text(), "unauthenticated");
    EXPECT_EQ(view->row("Claude print")->value()->text(), "available");
    EXPECT_EQ(view->row("Claude resume")->value()->text(), "unavailable");
    EXPECT_EQ(view->enabledFeatures()->fullText(), "Enabled features: 0");
    EXPECT_EQ(view->stateSurfaces()->fullText(), "State surfaces: ~/.codex/config.toml, ~/.codex/sessions");

    codex.codexVersion = "codex-cli 0.50.0";
    // Enabling one of the two features moves the count from 0 to 1. With the surfaces cleared, the
    // heading stays with nothing after the colon and space.
    codex.features[1].enabled = true;
    codex.localStateSurfaces.clear();
    change<WorkbenchField::manifest>(*view, codex);
    EXPECT_EQ(view->row("Codex")->value()->text(), "codex-cli 0.50.0");
    EXPECT_EQ(view->enabledFeatures()->fullText(), "Enabled features: 1");
    EXPECT_EQ(view->stateSurfaces()->fullText(), "State surfaces: ");
}

// ---- Chinese ----

// Free-form content in every panel of this group, written so that the translation's pattern rules would rewrite
// it ("Verify ...", "Wave ..."), shown exactly as written under Chinese; the fixed words around it are Chinese.
TEST_F(TaskEvidencePanelsTest, FreeFormContentIsShownVerbatimInChinese) {
    // The locale is set before the panels are made, so they compose their fixed words in Chinese
    // from the first refresh on.
    world.setLocale("zh-Hans");
    const std::string text = "Verify Wave 2 requires review · 上传重试";
    auto* evidence = make<ContextEvidenceView>();
    auto* prompt = make<PromptAssemblyView>();
    auto* verification = make<VerificationPanelView>();
    auto* harness = make<HarnessPanelView>();
    auto* docs = make<DocsChecklistView>();
    auto* matrix = make<CapabilityMatrixView>();
    auto* cloud = make<SyncStatusView>();
    auto* routing = make<ModelRoutingView>();

    // The same text is passed as the excerpt and then put into the title and the match reasons, so
    // one card covers three free-form fields. The path gets its own wording because it is compared
    // separately.
    auto pack = test::makeContextPack(hub().state().taskRun.id, 1, text);
    pack.evidence[0].title = text;
    pack.evidence[0].matchReasons = {text};
    pack.evidence[0].sourceLocation = RAGSourceLocation::make("Verify/Wave 2.md", 1, 2, "f");
    // From here the fields are set directly, not through change(), so refreshes are not counted.
    // All the panels catch up together when the pending events are processed after the last field.
    hub().set<WorkbenchField::contextPack>(pack);
    const auto task = test::makeTaskRun();
    auto assembly = test::makePromptAssembly(text, task, pack);
    assembly.assembledPrompt = text;
    hub().set<WorkbenchField::promptAssembly>(assembly);
    auto report = hub().state().verificationReport;
    report.commands = {command(text, 0, text)};
    report.gitStatus = text;
    hub().set<WorkbenchField::verificationReport>(report);
    HarnessExecutionReport ran;
    ran.commands = {command(text, 1, text)};
    ran.manifest.skillPath = text;
    hub().set<WorkbenchField::harnessReport>(ran);
    hub().set<WorkbenchField::docsIssues>({{"Verify/Wave 2.md", text}});
    CapabilityManifest codex;
    codex.codexVersion = text;
    hub().set<WorkbenchField::manifest>(codex);
    hub().set<WorkbenchField::syncBaseURL>(text);
    SyncRecord record = SyncRecord::initial(hub().state().taskRun.id);
    // The destination is overwritten after the record is made for the hub's current task, so the
    // cloud panel has a block for it to show.
    record.destination = text;
    hub().set<WorkbenchField::syncRecords>({record});
    UserModelEndpoint endpoint;
    endpoint.id = Uuid::random();
    endpoint.displayName = text;
    endpoint.modelID = text;
    // The credential is a reference to an environment variable. The row is expected to print the
    // name with the prefix "env:", not a value.
    endpoint.credentialReference = SecretReference::environment("VERIFY_WAVE_2");
    hub().set<WorkbenchField::customModels>({endpoint});
    test::processPendingEvents();

    const QString verbatim = QString::fromStdString(text);
    // Each shown text is read while the table is being built, so the events must have been
    // processed before this point. The path row cuts at the first colon to drop the line range,
    // which works because the path has no colon of its own.
    const struct {
        const char* panel;
        QString shown;
        QString expected;
    } rows[] = {
        {"evidence: title", evidence->cards()[0]->title()->fullText(), verbatim},
        {"evidence: excerpt", evidence->cards()[0]->body()->fullText(), verbatim},
        {"evidence: reasons", evidence->cards()[0]->reasons()->fullText(), verbatim},
        {"evidence: path", evidence->cards()[0]->location()->fullText().section(QLatin1Char(':'), 0, 0),
         QStringLiteral("Verify/Wave 2.md")},
        {"prompt: body", prompt->body()->fullText(), verbatim},
        {"verification: command", verification->commandCards()[0]->row()->label()->text(), verbatim},
        {"verification: summary", verification->commandCards()[0]->summary()->fullText(), verbatim},
        {"verification: git status", verification->row("Git")->value()->text(), verbatim},
        {"harness: command", harness->commandCards()[0]->row()->label()->text(), verbatim},
        {"harness: summary", harness->commandCards()[0]->summary()->fullText(), verbatim},
        {"harness: skill path", harness->skillPath()->fullText(), verbatim},
        {"docs: issue", docs->issues()->shownLabels()[0]->label()->fullText(),
         QStringLiteral("Verify/Wave 2.md: ") + verbatim},
        {"matrix: version", matrix->row("Codex")->value()->text(), verbatim},
        {"cloud: endpoint", cloud->endpointField()->text(), verbatim},
        {"cloud: destination", cloud->recordBlocks()[0]->destination()->fullText(), verbatim},
        {"routing: name", routing->endpointRows()[0]->name()->fullText(), verbatim},
        {"routing: model", routing->endpointRows()[0]->model()->fullText(), QStringLiteral("openAI / ") + verbatim},
        {"routing: credential", routing->endpointRows()[0]->backend()->text(),
         QStringLiteral("openAICompatible \u00b7 env:VERIFY_WAVE_2")},
    };
    // A mismatch does not stop the loop, so one run names each panel field that altered the text.
    for (const auto& row : rows) EXPECT_EQ(row.shown, row.expected) << row.panel;
    EXPECT_EQ(evidence->refreshIndexButton()->text(), "刷新索引");
    // The status is one of the program's fixed words and is translated, unlike the free-form text
    // above.
    EXPECT_EQ(evidence->indexRow()->value()->text(), "完成");
    // The query line may be hidden if the pack has no query summary. If it is visible, it has to
    // begin with the Chinese word.
    EXPECT_TRUE(evidence->query()->isHidden() || evidence->query()->fullText().startsWith(QStringLiteral("查询")));
    EXPECT_EQ(harness->commandsRow()->label()->text(), "命令");
    EXPECT_EQ(verification->row("Remote")->label()->text(), "远程");
    // The English wording is built from the same draft state, so language is the one difference
    // between the two. An equal button text would mean that the cloud panel ignored the locale.
    const CloudAccessConfigurationPresentation inEnglish(hub().workspace().cloudAccessConfigurationDraftState(), "en");
    EXPECT_NE(cloud->saveButton()->text().toStdString(), inEnglish.saveConfigAction) << "the panel's own words";
}

}  // namespace
}  // namespace tolvarine
