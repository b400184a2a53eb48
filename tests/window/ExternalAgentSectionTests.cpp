// The persistent agents' cards and the local session history on the real hub: the buttons by status, approval,
// draft and queue (a table), the counter of user-perceived characters, cards keyed by session id that a
// streaming agent changes only for itself, a draft typed into its own editor that no refresh takes, each button
// calling its operation, and the history's states and its one search per change of the query.
#include "AgentContent.hpp"
#include "EventCount.hpp"
#include "LiveTurnFixtures.hpp"
#include "ScreenMatchesDrawing.hpp"
#include "WindowWorld.hpp"

#include "interface/WorkbenchButton.hpp"
#include "interface/WorkbenchText.hpp"
#include "interface/WorkbenchTextField.hpp"
#include "panels/ElidingLabel.hpp"
#include "panels/SymbolLabel.hpp"
#include "state/AgentSessionController.hpp"
#include "window/ExternalAgentCard.hpp"
#include "window/ExternalAgentQueueBox.hpp"
#include "window/ExternalAgentSection.hpp"
#include "window/ExternalSessionHistory.hpp"
#include "window/ExternalSessionHistoryRow.hpp"
#include "window/WorkspaceOrchestrationView.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QToolButton>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace tolvarine {
namespace {

using AgentStatus = CodexAppServerTranscriptStatus;
using CardButton = ExternalAgentCard::Button;

TEST(ExternalAgentCardTest, TheButtonsFollowTheStatusApprovalDraftAndQueue) {
    struct Case {
        const char* name;
        AgentStatus status;
        bool thread;
        bool approved;
        std::string draft;
        std::size_t queued;
        const char* enabled;  // Continue, Cancel, Forget, Send
        bool composer;
    };
    const std::string fits(4000, 'x');
    std::string accented;
    for (int index = 0; index < 4000; ++index) accented += "e\u0301";
    const Case cases[] = {
        {"running", AgentStatus::running, true, true, "go on", 0, "0101", true},
        {"running with four queued", AgentStatus::running, true, true, "go on", 4, "0101", true},
        {"running with a full queue", AgentStatus::running, true, true, "go on", 5, "0100", true},
        {"completed", AgentStatus::completed, true, true, "go on", 0, "1011", true},
        {"before approval", AgentStatus::completed, true, false, "go on", 0, "0010", true},
        {"needs input", AgentStatus::needsInput, true, true, "go on", 0, "0011", true},
        {"without a thread", AgentStatus::failed, false, true, "go on", 0, "0011", false},
        {"without a thread, with a queue", AgentStatus::failed, false, true, "go on", 1, "0011", true},
        {"a blank draft", AgentStatus::completed, true, true, " \n\t ", 0, "1010", true},
        {"4000 characters", AgentStatus::completed, true, true, fits, 0, "1011", true},
        {"4001 characters", AgentStatus::completed, true, true, fits + "x", 0, "1010", true},
        {"4000 accented characters of two code points", AgentStatus::completed, true, true, accented, 0, "1011", true},
    };
    for (const auto& row : cases) {
        const auto session =
            test::agentSession("agent", AgentRole::implementer, "/p", row.status, row.thread ? "thread-1" : "", {});
        const auto enabled = ExternalAgentCard::enabledButtons(session, row.approved, row.draft, row.queued);
        std::string shown;
        for (bool on : {enabled.continueTask, enabled.cancel, enabled.forget, enabled.send}) shown += on ? '1' : '0';
        EXPECT_EQ(shown, row.enabled) << row.name;
        EXPECT_EQ(ExternalAgentCard::offersComposer(session, row.queued), row.composer) << row.name;
    }

    EXPECT_EQ(ExternalAgentCard::counterText(""), "0/4000");
    EXPECT_EQ(ExternalAgentCard::counterText(" e\u0301\U0001F44D\U0001F3FD\n"), "4/4000") << "untrimmed graphemes";
    EXPECT_EQ(ExternalAgentCard::counterText(fits + "x"), "4001/4000");

    EXPECT_EQ(ExternalAgentCard::bindingText(ResolvedModelBinding::legacyCodex(AgentRole::reviewer)),
              "codexAppServer \u00b7 delegatedCodex \u00b7 runtime-default \u00b7 legacyDefault");
    ResolvedModelBinding untargeted;
    untargeted.source = ModelBindingSource::roleDefault;
    EXPECT_EQ(ExternalAgentCard::bindingText(untargeted), "unknown \u00b7 unknown \u00b7 unknown \u00b7 roleDefault");

    std::string long_text;
    for (int index = 0; index < 2000; ++index) long_text += "\u00e9";
    const auto cut = ExternalAgentCard::excerpt(long_text);
    EXPECT_LT(cut.size(), long_text.size());
    EXPECT_TRUE(cut.ends_with("\u00e9\u2026")) << "cut between characters, and marked";
    EXPECT_EQ(ExternalAgentCard::excerpt("short"), "short");
}

TEST(ExternalAgentCardTest, TheQueueStateAndTheMatchedFieldsSayWhatTheyShould) {
    const auto running = test::agentSession("a", AgentRole::implementer, "/p", AgentStatus::running, "t", {});
    const auto resumable = test::agentSession("a", AgentRole::implementer, "/p", AgentStatus::completed, "t", {});
    const auto stranded = test::agentSession("a", AgentRole::implementer, "/p", AgentStatus::failed, "", {});
    EXPECT_EQ(ExternalAgentQueueBox::stateText(running),
              "Persisted locally; items run in order only after normal completion during this app launch.");
    EXPECT_EQ(ExternalAgentQueueBox::stateText(resumable),
              "Queue paused after completed. Relaunch never resumes it silently; restore one item for review.");
    EXPECT_EQ(ExternalAgentQueueBox::stateText(stranded),
              "Queue paused after failed; the persistent thread is unavailable, so items can only be kept or "
              "removed.");

    ExternalSessionSearchResult hit;
    hit.matchedFields = {ExternalSessionSearchField::name, ExternalSessionSearchField::transcript};
    EXPECT_EQ(ExternalSessionHistoryRow::matchedText(hit, "retry"), "Matched: name, transcript");
    EXPECT_EQ(ExternalSessionHistoryRow::matchedText(hit, " \n"), "") << "recent sessions have no matched line";
    hit.matchedFields.clear();
    EXPECT_EQ(ExternalSessionHistoryRow::matchedText(hit, "retry"), "");
}

class ExternalAgentSectionTest : public test::WindowFixture {
protected:
    void SetUp() override {
        start();
        auto* view = window().findChild<WorkspaceOrchestrationView*>(QStringLiteral("WorkspaceOrchestrationView"));
        ASSERT_NE(view, nullptr);
        section = view->externalAgents();
        bringIntoSight(*section);
        hub().set<WorkbenchField::taskPrompt>("Split the upload module");
        settle();
    }

    void approve() {
        test::prepareLiveTurn(hub(), world.project);
        settle();
    }

    ExternalAgentCard& card(const ExternalAgentSession& session) {
        auto* shown = section->card(session.id);
        EXPECT_NE(shown, nullptr) << session.name;
        return *shown;
    }

    static std::string text(const ElidingLabel* label) { return label->fullText().toStdString(); }

    ExternalAgentSection* section = nullptr;
};

TEST_F(ExternalAgentSectionTest, CardsAreKeyedBySessionAndAStreamingAgentChangesOnlyItsOwnCard) {
    EXPECT_TRUE(section->emptyText()->isVisibleTo(section));
    auto sessions = test::fillAgentContent(hub());
    auto [running, completed, waiting] = std::tuple(sessions[0], sessions[1], sessions[2]);
    // The hint gives way to the first card in the turn that shows it: the panel never stands empty between them.
    for (int pass = 0; pass < 5000 && section->cards().empty(); ++pass) {
        ASSERT_TRUE(section->emptyText()->isVisibleTo(section)) << "hidden before any card, at pass " << pass;
        QCoreApplication::processEvents();
        QThread::usleep(200);
    }
    settle();
    EXPECT_FALSE(section->emptyText()->isVisibleTo(section));
    ASSERT_EQ(section->cards().size(), 3u);

    auto& first = card(running);
    EXPECT_EQ(text(first.nameLabel()), running.name);
    EXPECT_EQ(first.statusText()->source(), "running");
    EXPECT_EQ(first.turnsText()->source(), "turns 2");
    EXPECT_EQ(text(first.threadLabel()), "thread thread-7f3a9c");
    EXPECT_EQ(text(first.bindingLabel()),
              "codexAppServer \u00b7 delegatedCodex \u00b7 runtime-default \u00b7 legacyDefault \u00b7 locked for this "
              "session")
        << "a session without a binding shows the legacy one";
    EXPECT_FALSE(first.needsInputLabel()->isVisibleTo(&first));
    EXPECT_EQ(first.button(CardButton::send)->source(), "Queue Follow-up");
    EXPECT_EQ(first.queueCaption()->source(), "Durable local Supervisor queue; maximum 5 items.");
    ASSERT_TRUE(first.queueBox()->isVisibleTo(&first));
    EXPECT_EQ(first.queueBox()->countLabel()->label()->source(), "2 queued");
    EXPECT_FALSE(first.queueBox()->restoreButton()->isVisibleTo(&first)) << "a running agent cannot resume";
    ASSERT_EQ(first.queueBox()->rows().size(), 2u);
    EXPECT_EQ(text(first.queueBox()->rows()[1]->text()),
              "2. [queued] Then update docs/uploads.md with the new retry delay.");

    auto& last = card(waiting);
    EXPECT_TRUE(last.needsInputLabel()->isVisibleTo(&last));
    EXPECT_EQ(last.needsInputLabel()->label()->source(), "Needs input: item/tool/requestUserInput");
    EXPECT_EQ(last.button(CardButton::send)->source(), "Send Follow-up");
    EXPECT_EQ(last.queueCaption()->source(), "Transient new turn; sending remains explicit.");
    EXPECT_FALSE(last.queueBox()->isVisibleTo(&last));
    EXPECT_EQ(card(completed).statusText()->palette().color(QPalette::WindowText),
              WorkbenchStyle::tint(card(completed).palette(), Tint::green));

    // Before approval nothing starts work; cancel and forget stay usable.
    for (auto* shown : section->cards()) {
        EXPECT_FALSE(shown->button(CardButton::continueTask)->isEnabled());
        EXPECT_FALSE(shown->button(CardButton::send)->isEnabled());
    }
    EXPECT_TRUE(first.button(CardButton::cancel)->isEnabled());
    EXPECT_FALSE(first.button(CardButton::forget)->isEnabled());
    EXPECT_TRUE(card(completed).button(CardButton::forget)->isEnabled());

    // A streaming agent: nine entries show the last four, and only its card changes.
    const auto updates = [&] {
        std::vector<int> counts;
        for (auto* shown : section->cards()) counts.push_back(shown->contentUpdates());
        return counts;
    };
    const auto before = updates();
    auto streamed = running;
    streamed.transcript.entries.clear();
    for (int entry = 1; entry <= 9; ++entry) {
        streamed.transcript.entries.push_back(
            {Uuid::random(), CodexAppServerTranscriptEntryKind::assistant, "entry " + std::to_string(entry), {}});
    }
    hub().update<WorkbenchField::externalAgentSessions>(
        [&](std::vector<ExternalAgentSession>& held) { held[0] = streamed; });
    settle();
    EXPECT_EQ(section->card(running.id), &first) << "the same card, updated in place";
    const auto after = updates();
    EXPECT_EQ(after[0], before[0] + 1);
    EXPECT_EQ(after[1], before[1]);
    EXPECT_EQ(after[2], before[2]);
    std::vector<std::string> entries;
    for (auto* label : first.entryLabels()) entries.push_back(text(label));
    EXPECT_EQ(entries, (std::vector<std::string>{"assistant: entry 6", "assistant: entry 7", "assistant: entry 8",
                                                 "assistant: entry 9"}));

    // An agent's text is shown as it came, never as markup.
    streamed.transcript.entries.back().text = "<b>bold</b> & done";
    hub().update<WorkbenchField::externalAgentSessions>(
        [&](std::vector<ExternalAgentSession>& held) { held[0] = streamed; });
    settle();
    EXPECT_EQ(text(first.entryLabels().back()), "assistant: <b>bold</b> & done");
    EXPECT_EQ(first.entryLabels().back()->textFormat(), Qt::PlainText);
}

TEST_F(ExternalAgentSectionTest, ADraftIsTypedIntoItsOwnEditorAndNoRefreshTakesItsTextOrCursor) {
    auto sessions = test::fillAgentContent(hub());
    const auto waiting = sessions[2];
    approve();
    auto& shown = card(waiting);
    auto* editor = qobject_cast<QPlainTextEdit*>(shown.draftField()->editor());
    ASSERT_NE(editor, nullptr);
    window().activateWindow();
    editor->setFocus();
    QTest::keyClicks(editor, QStringLiteral("Retry three times"));
    settle();
    EXPECT_EQ(hub().state().externalAgentReplyDrafts.at(waiting.id), "Retry three times");
    EXPECT_EQ(shown.counter()->source(), "17/4000");
    EXPECT_TRUE(shown.button(CardButton::send)->isEnabled());
    EXPECT_FALSE(shown.button(CardButton::continueTask)->isEnabled()) << "an agent that waits for input";

    // Other agents stream, this one's record changes, approval is checked again: the editor stays itself.
    auto cursor = editor->textCursor();
    cursor.setPosition(5);
    editor->setTextCursor(cursor);
    for (int round = 0; round < 3; ++round) {
        hub().update<WorkbenchField::externalAgentSessions>([&](std::vector<ExternalAgentSession>& held) {
            held[0].transcript.entries.back().text += " more";
            held[2].runCount += 1;
        });
        hub().update<WorkbenchField::externalAgentReplyDrafts>(
            [&](WorkbenchTextByID& drafts) { drafts[sessions[1].id] += "!"; });
        settle();
    }
    EXPECT_EQ(section->card(waiting.id), &shown);
    EXPECT_EQ(shown.draftField()->editor(), editor);
    EXPECT_EQ(editor->toPlainText(), "Retry three times");
    EXPECT_EQ(editor->textCursor().position(), 5);
    EXPECT_EQ(shown.turnsText()->source(), "turns 4");

    // The limit: 4000 characters are sent, 4001 are not; a send empties the draft in the hub and the editor.
    hub().update<WorkbenchField::externalAgentReplyDrafts>(
        [&](WorkbenchTextByID& drafts) { drafts[waiting.id] = std::string(4001, 'y'); });
    settle();
    EXPECT_EQ(shown.counter()->source(), "4001/4000");
    EXPECT_FALSE(shown.button(CardButton::send)->isEnabled());
    hub().update<WorkbenchField::externalAgentReplyDrafts>(
        [&](WorkbenchTextByID& drafts) { drafts[waiting.id] = std::string(4000, 'y'); });
    settle();
    EXPECT_TRUE(shown.button(CardButton::send)->isEnabled());
    hub().update<WorkbenchField::externalAgentReplyDrafts>([&](WorkbenchTextByID& drafts) { drafts[waiting.id] = ""; });
    settle();
    EXPECT_EQ(editor->toPlainText(), "");
    EXPECT_EQ(shown.counter()->source(), "0/4000");
}

TEST_F(ExternalAgentSectionTest, ManyNewCardsAreBuiltOverTurnsAndShowWhatChangedMeanwhile) {
    auto sessions = test::fillAgentContent(hub());
    approve();
    auto* editor = qobject_cast<QPlainTextEdit*>(card(sessions[2]).draftField()->editor());
    ASSERT_NE(editor, nullptr);
    window().activateWindow();
    editor->setFocus();
    QTest::keyClicks(editor, QStringLiteral("Keep this"));
    auto cursor = editor->textCursor();
    cursor.setPosition(4);
    editor->setTextCursor(cursor);

    auto many = hub().state().externalAgentSessions;
    for (int index = 0; index < 40; ++index) {
        many.push_back(test::agentSession("agent " + std::to_string(index), AgentRole::implementer, "/work/agents",
                                          CodexAppServerTranscriptStatus::completed, "",
                                          {"Entry of agent " + std::to_string(index)}));
    }
    hub().set<WorkbenchField::externalAgentSessions>(many);
    test::processPendingEvents();
    ASSERT_TRUE(section->buildingCards()) << "a few cards a turn";
    ASSERT_LT(section->cards().size(), many.size());

    // The next card to show is filled with its session a turn ahead, hidden: caught in that turn, its session
    // changes before the slice that shows it.
    const auto nextUp = [&] { return many[section->cards().size()].id; };
    const auto filledAhead = [&] {
        const auto shown = section->cards();
        for (auto* spare : section->findChildren<ExternalAgentCard*>()) {
            if (spare->sessionID() == nextUp() && std::find(shown.begin(), shown.end(), spare) == shown.end()) {
                return true;
            }
        }
        return false;
    };
    for (int pass = 0; pass < 5000 && !filledAhead(); ++pass) {
        QCoreApplication::processEvents();
        QThread::usleep(200);
    }
    ASSERT_TRUE(filledAhead());
    const auto renamedNext = nextUp();
    ASSERT_LT(section->cards().size(), 20u);

    // While the rest wait: one not yet built changes, one leaves, one comes, the draft is typed on.
    const auto renamed = many.back().id;
    const auto left = many[20].id;
    hub().update<WorkbenchField::externalAgentSessions>([&](std::vector<ExternalAgentSession>& held) {
        for (auto& session : held) {
            if (session.id == renamedNext) session.name = "renamed next agent";
        }
        held.back().name = "renamed agent";
        held.erase(held.begin() + 20);
        held.push_back(test::agentSession("newest agent", AgentRole::reviewer, "/work/agents",
                                          CodexAppServerTranscriptStatus::completed, "", {}));
    });
    QTest::keyClicks(editor, QStringLiteral("!"));
    ASSERT_TRUE(test::processEventsUntil([&] { return !section->buildingCards(); }));
    settle();

    const auto& held = hub().state().externalAgentSessions;
    const auto cards = section->cards();
    ASSERT_EQ(cards.size(), held.size()) << "none lost, none twice";
    for (std::size_t index = 0; index < held.size(); ++index) {
        EXPECT_EQ(cards[index]->sessionID(), held[index].id) << "in the sessions' order, at " << index;
        EXPECT_TRUE(cards[index]->isVisibleTo(section));
    }
    EXPECT_EQ(text(section->card(renamed)->nameLabel()), "renamed agent");
    EXPECT_EQ(text(section->card(renamedNext)->nameLabel()), "renamed next agent");
    EXPECT_EQ(section->card(left), nullptr);
    EXPECT_EQ(text(cards.back()->nameLabel()), "newest agent");
    EXPECT_EQ(card(sessions[2]).draftField()->editor(), editor);
    EXPECT_EQ(editor->toPlainText(), "Keep! this");
    EXPECT_EQ(editor->textCursor().position(), 5);
    EXPECT_EQ(hub().state().externalAgentReplyDrafts.at(sessions[2].id), "Keep! this");
}

// "Restore Next" of a paused queue is a button like every other of the window: none is drawn flat, as its title
// alone, which reads as a line of text.
TEST_F(ExternalAgentSectionTest, RestoreNextAndEveryOtherPushButtonAreDrawnAsButtons) {
    auto sessions = test::fillAgentContent(hub());
    const auto& completed = sessions[1];
    hub().update<WorkbenchField::queuedExternalAgentFollowUps>([&](WorkbenchFollowUpQueues& queues) {
        queues[completed.id] = {test::queuedFollowUp(completed, "Check the docs once more.")};
    });
    settle();
    auto* restore = card(completed).queueBox()->restoreButton();
    ASSERT_TRUE(restore->isVisibleTo(&window()));
    EXPECT_EQ(restore->source(), "Restore Next");
    std::vector<std::string> flat;
    for (auto* button : window().findChildren<QPushButton*>()) {
        if (button->isFlat()) flat.push_back(button->objectName().toStdString() + ": " + button->text().toStdString());
    }
    EXPECT_TRUE(flat.empty()) << testing::PrintToString(flat);
}

TEST_F(ExternalAgentSectionTest, EachButtonCallsItsOperationForItsOwnSession) {
    auto sessions = test::fillAgentContent(hub());
    auto [running, completed, waiting] = std::tuple(sessions[0], sessions[1], sessions[2]);
    approve();
    const auto queue = [&](const ExternalAgentSession& session) {
        const auto& queues = hub().state().queuedExternalAgentFollowUps;
        const auto found = queues.find(session.id);
        return found == queues.end() ? std::vector<SupervisorQueueItem>() : found->second;
    };

    // Queue Follow-up on the running agent: the draft goes to the queue and the editor empties.
    auto* editor = card(running).draftField()->editor();
    editor->setFocus();
    QTest::keyClicks(editor, QStringLiteral("Check the timeout path"));
    settle();
    ASSERT_TRUE(card(running).button(CardButton::send)->isEnabled());
    card(running).button(CardButton::send)->click();
    settle();
    ASSERT_EQ(queue(running).size(), 3u) << hub().state().statusMessage;
    EXPECT_EQ(queue(running).back().text, "Check the timeout path");
    EXPECT_EQ(card(running).draftField()->text(), "");
    ASSERT_EQ(card(running).queueBox()->rows().size(), 3u);

    // A queue row's remove button takes out that item only.
    const auto removed = queue(running).front().id;
    card(running).queueBox()->rows().front()->removeButton()->click();
    settle();
    ASSERT_EQ(queue(running).size(), 2u);
    EXPECT_NE(queue(running).front().id, removed);

    // Five items keep "Queue Follow-up" disabled whatever the draft.
    hub().update<WorkbenchField::queuedExternalAgentFollowUps>([&](WorkbenchFollowUpQueues& queues) {
        while (queues[running.id].size() < 5) queues[running.id].push_back(test::queuedFollowUp(running, "more"));
    });
    hub().update<WorkbenchField::externalAgentReplyDrafts>(
        [&](WorkbenchTextByID& drafts) { drafts[running.id] = "one more"; });
    settle();
    EXPECT_FALSE(card(running).button(CardButton::send)->isEnabled());

    // Restore Next on an agent that can resume brings the next item into its empty draft.
    hub().update<WorkbenchField::queuedExternalAgentFollowUps>(
        [&](WorkbenchFollowUpQueues& queues) { queues[completed.id] = {test::queuedFollowUp(completed, "Later")}; });
    hub().update<WorkbenchField::externalAgentReplyDrafts>(
        [&](WorkbenchTextByID& drafts) { drafts[completed.id] = ""; });
    settle();
    auto* restore = card(completed).queueBox()->restoreButton();
    ASSERT_TRUE(restore->isVisibleTo(&card(completed)));
    restore->click();
    settle();
    EXPECT_EQ(hub().state().externalAgentReplyDrafts.at(completed.id), "Later") << hub().state().statusMessage;
    EXPECT_EQ(card(completed).draftField()->text(), "Later");

    // Cancel acts at once on the running agent; Forget at once on the completed one.
    card(running).button(CardButton::cancel)->click();
    settle();
    EXPECT_EQ(hub().state().externalAgentSessions[0].status(), AgentStatus::cancelled);
    EXPECT_EQ(hub().state().statusMessage, "Cancelling external agent " + running.name + "...");
    card(completed).button(CardButton::forget)->click();
    ASSERT_TRUE(test::processEventsUntil([&] { return hub().state().externalAgentSessions.size() == 2; }))
        << hub().state().statusMessage;
    settle();
    EXPECT_EQ(section->card(completed.id), nullptr);
    EXPECT_EQ(section->cards().size(), 2u);
}

TEST_F(ExternalAgentSectionTest, TheHistoryShowsItsStatesAndSearchesOncePerChangeOfTheQuery) {
    auto* history = section->history();
    EXPECT_EQ(history->countText()->source(), "0 stored");
    EXPECT_TRUE(history->noHistoryText()->isVisibleTo(history));
    EXPECT_FALSE(history->noMatchView()->isVisibleTo(history));

    auto sessions = test::fillAgentContent(hub());
    auto noThread = test::agentSession("specialist \u00b7 docs", AgentRole::specialist, "/work/docs",
                                       AgentStatus::failed, "", {"Could not open the docs folder."});
    hub().update<WorkbenchField::externalAgentSessionArchive>(
        [&](std::vector<ExternalAgentSession>& archive) { archive.push_back(noThread); });
    settle();
    EXPECT_EQ(history->countText()->source(), "4 stored");
    ASSERT_TRUE(test::processEventsUntil([&] { return history->rows().size() == 4 && !history->buildingRows(); }));
    EXPECT_FALSE(history->noHistoryText()->isVisibleTo(history));
    for (auto* row : history->rows()) EXPECT_FALSE(row->matchedLabel()->isVisibleTo(row)) << "recent sessions";
    const auto rowOf = [&](const std::string& name) -> ExternalSessionHistoryRow* {
        for (auto* row : history->rows()) {
            if (row->nameLabel()->fullText().toStdString() == name) return row;
        }
        return nullptr;
    };
    ASSERT_NE(rowOf(noThread.name), nullptr);
    EXPECT_FALSE(rowOf(noThread.name)->threadLabel()->isVisibleTo(rowOf(noThread.name)));
    EXPECT_EQ(rowOf(sessions[1].name)->statusText()->palette().color(QPalette::WindowText),
              WorkbenchStyle::tint(history->palette(), Tint::green));

    // Typing asks for one search per change; repaints and other fields ask for none.
    // Each key in a turn of the event loop of its own, as a user types.
    const auto type = [&](const QString& query) {
        auto* field = qobject_cast<QLineEdit*>(history->searchField()->editor());
        field->selectAll();
        for (const QChar key : query) {
            QTest::keyClicks(field, QString(key));
            test::processPendingEvents();
        }
        settle();
    };
    const int searches = history->searches();
    type(QStringLiteral("backoff"));
    EXPECT_EQ(hub().state().externalSessionSearchQuery, "backoff");
    EXPECT_EQ(history->searches(), searches + 7) << "one per keystroke";
    hub().update<WorkbenchField::externalAgentReplyDrafts>(
        [&](WorkbenchTextByID& drafts) { drafts[sessions[0].id] = "x"; });
    history->repaint();
    settle();
    EXPECT_EQ(history->searches(), searches + 7);
    ASSERT_TRUE(test::processEventsUntil([&] { return history->rows().size() == 1 && !history->buildingRows(); }));
    auto* hit = history->rows().front();
    EXPECT_EQ(hit->nameLabel()->fullText().toStdString(), sessions[1].name);
    EXPECT_EQ(hit->matchedLabel()->source(), "Matched: transcript");
    EXPECT_TRUE(hit->matchedLabel()->isVisibleTo(hit));

    type(QStringLiteral("no such words"));
    ASSERT_TRUE(test::processEventsUntil([&] { return history->noMatchView()->isVisibleTo(history); }));
    EXPECT_TRUE(history->rows().empty());

    // A secret-shaped query finds nothing, even where a session holds the same characters.
    type(QStringLiteral("thread"));
    ASSERT_TRUE(test::processEventsUntil([&] { return history->rows().size() == 3 && !history->buildingRows(); }));
    type(QStringLiteral("AKIAIOSFODNN7EXAMPLE"));
    ASSERT_TRUE(test::processEventsUntil([&] { return history->noMatchView()->isVisibleTo(history); }));

    // An empty archive shows its own text whatever the query.
    hub().set<WorkbenchField::externalAgentSessionArchive>({});
    settle();
    EXPECT_EQ(history->countText()->source(), "0 stored");
    EXPECT_TRUE(history->noHistoryText()->isVisibleTo(history));
    EXPECT_FALSE(history->noMatchView()->isVisibleTo(history));
}

TEST_F(ExternalAgentSectionTest, AnAnswerOfManyHitsIsShownAFewRowsATurnInItsOrder) {
    auto* history = section->history();
    std::vector<ExternalAgentSession> archive;
    std::vector<ExternalSessionSearchResult> hits;
    for (int index = 0; index < 12; ++index) {
        archive.push_back(test::agentSession("agent " + std::to_string(index), AgentRole::implementer, "/work/agents",
                                             CodexAppServerTranscriptStatus::completed, "",
                                             {"Entry of agent " + std::to_string(index)}));
        hits.push_back({archive.back(), 0, {}, "Entry of agent " + std::to_string(index)});
    }
    hub().set<WorkbenchField::externalAgentSessionArchive>({archive.front()});
    ASSERT_TRUE(test::processEventsUntil([&] { return history->rows().size() == 1 && !history->buildingRows(); }));

    // The refresh that brings the answer has work of its own: it shows a row or two, later turns the rest.
    auto* view = window().findChild<WorkspaceOrchestrationView*>(QStringLiteral("WorkspaceOrchestrationView"));
    std::optional<std::size_t> shownByRefresh;
    const auto watch = QObject::connect(view, &PanelView::refreshed, [&] {
        if (!shownByRefresh) shownByRefresh = history->rows().size();
    });
    hub().set<WorkbenchField::externalSessionSearchHits>(hits);
    test::processPendingEvents();
    QObject::disconnect(watch);
    ASSERT_TRUE(shownByRefresh.has_value());
    EXPECT_LE(*shownByRefresh, 2u);
    // The later rows grow the history at its end: what is in sight above them keeps what it drew.
    bringIntoSight(*history->searchField());
    // No caret blinks meanwhile, on the screen or in the fresh drawing below.
    if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
    auto* title = history->findChild<QWidget*>(QStringLiteral("sessionHistoryTitle"));
    ASSERT_NE(title, nullptr);
    ASSERT_LT(history->rows().size(), hits.size()) << "rows left to later turns";
    test::EventCount titlePaints(QEvent::Paint);
    test::EventCount fieldPaints(QEvent::Paint);
    title->installEventFilter(&titlePaints);
    history->searchField()->installEventFilter(&fieldPaints);
    ASSERT_TRUE(
        test::processEventsUntil([&] { return history->rows().size() == hits.size() && !history->buildingRows(); }));
    for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
    EXPECT_GT(history->rows().back()->height(), 0);
    EXPECT_EQ(titlePaints.count, 0) << "the history's title was drawn again";
    EXPECT_EQ(fieldPaints.count, 0) << "the search field was drawn again";
    // What the screen holds, drawn a slice at a time, is what drawing the whole window at once gives.
    EXPECT_EQ(test::pixelsUnlikeAFreshDrawing(window()), 0);
    for (std::size_t index = 0; index < hits.size(); ++index) {
        EXPECT_EQ(history->rows()[index]->nameLabel()->fullText().toStdString(), hits[index].session.name);
    }
}

}  // namespace
}  // namespace tolvarine
