// Sending the selected file's open, anchored review comments to a persistent agent of the task as one
// explicit follow-up turn.
#include "state/AgentSessionController.hpp"
#include "state/WorkbenchViewModel.hpp"
#include "state/WorkspaceController.hpp"

#include <algorithm>
#include <string>
#include <string_view>

namespace tolvarine {
namespace {

constexpr std::string_view chooseAgentMessage = "Choose a resumable persistent agent before sending review feedback";
constexpr std::string_view nothingReadyMessage = "No open review comments are ready to send";
constexpr std::string_view staleAnchorsMessage = "Refresh or resolve stale review anchors before sending feedback";
constexpr std::string_view tooLongMessage = "Review feedback could not fit within the 4,000-character follow-up limit";

}  // namespace

// The checks run in a fixed order: a target session, then comments to send, then a prompt that
// fits. The first one that fails sets the status text and returns, so nothing has been started or
// recorded by then.
void WorkspaceController::sendOpenDiffReviewComments() {
    const auto refuse = [this](std::string_view text) { m_hub.set<WorkbenchField::statusMessage>(std::string(text)); };
    const auto target = m_hub.state().diffFeedbackSessionID;
    const auto eligible = diffFeedbackEligibleSessions();
    // With no session chosen the target is empty and equals no id, so the search ends at end(). A
    // session that was chosen but has since left the eligible list ends there too.
    const auto chosen = std::find_if(eligible.begin(), eligible.end(),
                                     [&](const ExternalAgentSession& session) { return session.id == target; });
    if (!target || chosen == eligible.end()) return refuse(chooseAgentMessage);
    const auto session = *chosen;
    // Stale comments get a text of their own. With none dispatchable and two stale, the status
    // asks for a refresh; with none of either, it says nothing is ready.
    if (dispatchableReviewFeedbackItems().empty()) {
        return refuse(staleReviewFeedbackCount() == 0 ? nothingReadyMessage : staleAnchorsMessage);
    }
    const auto bundle = diffReviewFeedbackBundle();
    if (bundle.prompt.empty()) return refuse(tooLongMessage);
    // The start refuses with its own text, and then no comment is marked.
    if (!m_hub.agents().startExternalAgentSession(session.projectPath, session.role, session.projectID,
                                                  session.worktreeID, session.id, bundle.prompt, std::nullopt)) {
        return;
    }
    recordReviewFeedbackDispatch(bundle, session);
}

}  // namespace tolvarine
