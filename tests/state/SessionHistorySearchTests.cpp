// The session-history search of the hub: answered on a worker, kept per query and archive revision, shown
// only for the query and archive it was made for.
#include "HubTest.hpp"
#include "HubWorld.hpp"

#include "state/AgentSessionController.hpp"
#include "state/WorkbenchServices.hpp"
#include "state/WorkbenchTasks.hpp"
#include "state/WorkbenchViewModel.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvarine {
namespace {

class SessionHistorySearchTests : public test::HubTest {
protected:
    ExternalAgentSession session(const std::string& name, const std::string& said) {
        ExternalAgentSession made(Uuid::random(), Uuid::random(), std::nullopt, std::nullopt, name,
                                  AgentRole::implementer, project, std::nullopt, std::nullopt, std::nullopt, 1,
                                  hub->now(), hub->now(), *world.clock);
        made.transcript.entries.push_back(
            {Uuid::random(), CodexAppServerTranscriptEntryKind::assistant, said, hub->now()});
        return made;
    }

    /// What the index finds for the query over the archive as it is, searched here.
    std::vector<ExternalSessionSearchResult> searchedHere(const std::string& query) const {
        return hub->services().externalSessionSearchIndex.search(query, hub->state().externalAgentSessionArchive,
                                                                 query.empty() ? 10 : 24, 500);
    }

    /// Asks until the answer for the current query and archive is kept, then returns it.
    std::vector<ExternalSessionSearchResult> awaitAnswer(const std::string& query) {
        std::vector<ExternalSessionSearchResult> answer;
        EXPECT_TRUE(test::processEventsUntil([&] {
            answer = hub->agents().externalSessionSearchResults();
            return answer == searchedHere(query) && hub->state().externalSessionSearchHits == answer;
        }));
        return answer;
    }
};

TEST_F(SessionHistorySearchTests, AnswersComeFromAWorkerAndAreKeptPerQueryAndArchiveRevision) {
    auto& agents = hub->agents();
    hub->set<WorkbenchField::externalAgentSessionArchive>(
        {session("upload fixer", "the upload handler retries"), session("docs", "检查上传的文件")});
    hub->set<WorkbenchField::externalSessionSearchQuery>("upload");
    const auto workers = hub->tasks().workerCount();
    EXPECT_TRUE(agents.externalSessionSearchResults().empty()) << "nothing is searched on the GUI thread";
    EXPECT_EQ(hub->tasks().workerCount(), workers + 1);
    agents.externalSessionSearchResults();
    EXPECT_EQ(hub->tasks().workerCount(), workers + 1) << "one search per query and revision";
    const auto upload = awaitAnswer("upload");
    ASSERT_EQ(upload.size(), 1u);

    // Another query, then back: the first answer is kept and returned at once.
    hub->set<WorkbenchField::externalSessionSearchQuery>("检查");
    EXPECT_EQ(agents.externalSessionSearchResults(), upload) << "the last answer stands until the next lands";
    EXPECT_EQ(awaitAnswer("检查").size(), 1u);
    hub->set<WorkbenchField::externalSessionSearchQuery>("upload");
    EXPECT_EQ(agents.externalSessionSearchResults(), upload);

    // A new revision of the archive is searched afresh.
    hub->update<WorkbenchField::externalAgentSessionArchive>(
        [&](std::vector<ExternalAgentSession>& archive) { archive.push_back(session("uploads too", "upload")); });
    EXPECT_EQ(agents.externalSessionSearchResults(), upload);
    EXPECT_EQ(awaitAnswer("upload").size(), 2u);
}

// The copy the workers search is renewed only for the sessions an upsert wrote; any other write of the archive
// (a restore, a forget) has every session compared. Each step's answer is the one the archive as it is gives.
TEST_F(SessionHistorySearchTests, EveryWayTheArchiveChangesIsSearched) {
    auto& agents = hub->agents();
    hub->set<WorkbenchField::externalAgentSessionArchive>(
        {session("upload fixer", "the upload handler retries"), session("docs", "the docs checker")});
    hub->set<WorkbenchField::externalSessionSearchQuery>("parser");
    EXPECT_TRUE(awaitAnswer("parser").empty());
    const auto said = [&](std::size_t index, const std::string& text) {
        auto changed = hub->state().externalAgentSessionArchive.at(index);
        changed.transcript.entries.push_back(
            {Uuid::random(), CodexAppServerTranscriptEntryKind::assistant, text, hub->now()});
        return changed;
    };
    // An upsert of an archived session, and of a new one.
    agents.upsertExternalSessionArchive(said(1, "the parser is fixed"));
    EXPECT_EQ(awaitAnswer("parser").size(), 1u);
    agents.upsertExternalSessionArchive(session("third", "parser tests"));
    EXPECT_EQ(awaitAnswer("parser").size(), 2u);
    // A write elsewhere (the third session's words gone), then an upsert before the next search: both are seen.
    hub->update<WorkbenchField::externalAgentSessionArchive>([&](std::vector<ExternalAgentSession>& archive) {
        for (auto& held : archive) {
            if (held.name == "third") held.transcript.entries.clear();
        }
    });
    agents.upsertExternalSessionArchive(said(0, "a parser note"));
    const auto answer = awaitAnswer("parser");
    ASSERT_EQ(answer.size(), 2u);
    for (const auto& hit : answer) EXPECT_NE(hit.session.name, "third");
}

// Each session's copy keeps the redacted, lower-cased texts its first search made: a session whose transcript
// changed after a search (an entry appended, an entry's text rewritten in place) is searched in its new form,
// and what is shown of it is still redacted.
TEST_F(SessionHistorySearchTests, ASearchAfterATranscriptChangedFindsItsNewText) {
    auto& agents = hub->agents();
    const std::string secret = "sk-proj-" + std::string(24, 'a');
    hub->set<WorkbenchField::externalAgentSessionArchive>(
        {session("upload fixer", "the upload handler retries"), session("docs", "the docs checker")});
    hub->set<WorkbenchField::externalSessionSearchQuery>("parser");
    EXPECT_TRUE(awaitAnswer("parser").empty());
    // An entry appended by an upsert, holding a secret beside the word.
    auto appended = hub->state().externalAgentSessionArchive.at(0);
    appended.transcript.entries.push_back(
        {Uuid::random(), CodexAppServerTranscriptEntryKind::assistant, "the parser takes " + secret, hub->now()});
    agents.upsertExternalSessionArchive(appended);
    auto answer = awaitAnswer("parser");
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].session.name, "upload fixer");
    EXPECT_EQ(answer[0].snippet, "the parser takes [REDACTED]");
    hub->set<WorkbenchField::externalSessionSearchQuery>("aaaaaaaaaaaa");
    EXPECT_TRUE(awaitAnswer("aaaaaaaaaaaa").empty()) << "text behind a redaction was found";
    // An entry rewritten in place, the number of entries the same, written by other than an upsert.
    hub->update<WorkbenchField::externalAgentSessionArchive>([&](std::vector<ExternalAgentSession>& archive) {
        for (auto& held : archive) {
            if (held.name == "docs") held.transcript.entries.at(0).text = "the parser checker";
        }
    });
    hub->set<WorkbenchField::externalSessionSearchQuery>("parser");
    answer = awaitAnswer("parser");
    ASSERT_EQ(answer.size(), 2u);
    hub->set<WorkbenchField::externalSessionSearchQuery>("docs");
    answer = awaitAnswer("docs");
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].snippet, "the parser checker") << "the name matched; the snippet is the newest entry";
}

// The window's first answer comes without a query. The redacted texts a query searches take far longer to make than
// the search itself, so they are made on a worker after an answer, ahead of the first query, and for a changed
// session's new copy after the next answer; the answers stay those of the archive as it is.
TEST_F(SessionHistorySearchTests, TheSearchedTextsAreMadeAfterAnAnswerAheadOfTheNextQuery) {
    auto& agents = hub->agents();
    hub->set<WorkbenchField::externalAgentSessionArchive>(
        {session("upload fixer", "the upload handler retries"), session("docs", "the docs checker")});
    EXPECT_EQ(awaitAnswer("").size(), 2u);
    EXPECT_TRUE(test::processEventsUntil([&] { return agents.externalSessionSearchPrepared(); }));
    auto changed = hub->state().externalAgentSessionArchive.at(1);
    changed.transcript.entries.push_back(
        {Uuid::random(), CodexAppServerTranscriptEntryKind::assistant, "the upload parser", hub->now()});
    agents.upsertExternalSessionArchive(changed);
    EXPECT_EQ(awaitAnswer("").size(), 2u);
    EXPECT_TRUE(test::processEventsUntil([&] { return agents.externalSessionSearchPrepared(); }))
        << "the changed session's new copy";
    hub->set<WorkbenchField::externalSessionSearchQuery>("upload");
    EXPECT_EQ(awaitAnswer("upload").size(), 2u);
}

TEST_F(SessionHistorySearchTests, AnAnswerToAQueryTypedOverIsKeptButNotShown) {
    auto& agents = hub->agents();
    hub->set<WorkbenchField::externalAgentSessionArchive>(
        {session("upload fixer", "the upload handler retries"), session("docs", "the docs checker")});
    hub->set<WorkbenchField::externalSessionSearchQuery>("upload");
    agents.externalSessionSearchResults();
    hub->set<WorkbenchField::externalSessionSearchQuery>("docs");
    agents.externalSessionSearchResults();
    const auto docs = awaitAnswer("docs");
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(docs[0].session.name, "docs");
    ASSERT_TRUE(test::HubWorld::settle(*hub));
    EXPECT_EQ(hub->state().externalSessionSearchHits, docs) << "the earlier query's answer did not replace it";
    hub->set<WorkbenchField::externalSessionSearchQuery>("upload");
    EXPECT_EQ(agents.externalSessionSearchResults(), searchedHere("upload")) << "kept when it landed";
}

}  // namespace
}  // namespace tolvarine
