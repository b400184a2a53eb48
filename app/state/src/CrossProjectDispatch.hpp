// The dispatch of one cross-project plan as a state machine on the GUI thread: wave by wave, the plan read
// again before each wave and before each project's start, one persistent implementer agent started per
// ready project, then the wait for those agents' turns, the plan's status, the wave's gates and the status
// again. It waits only through callbacks (an agent's start, the end of the agents' turns, the gates), never
// in an event loop of its own, and stops silently once the plan is no longer this running one or the
// workspace it started in was left.
#pragma once

#include "foundation/Uuid.hpp"
#include "orchestration/CrossProjectExecutionWave.hpp"
#include "orchestration/OrchestrationProject.hpp"

#include <QObject>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tolvarine {

class WorkbenchViewModel;

/// A QObject without signals of its own: the hub owns it as a child, and the callbacks it waits for hold it
/// through a QPointer, so that a dispatch let go is never stepped again.
class CrossProjectDispatch final : public QObject {
public:
    /// Where the dispatch is: each callback it waits for finds it in the step it left it in.
    enum class Step { idle, startingAgents, awaitingAgents, awaitingGates, ended };

    /// A child of the hub. `finished` is called once the dispatch ended, unless the workspace it started in
    /// was left or it was retired.
    CrossProjectDispatch(WorkbenchViewModel& hub, const Uuid& planID, std::function<void()> finished);

    /// Takes the plan's waves and handles the first; nothing but the end when the plan is not running.
    void begin();

    const Uuid& planID() const { return m_planID; }
    std::uint64_t generation() const { return m_generation; }
    Step step() const { return m_step; }
    /// Under way in the hub's current workspace.
    bool isUnderWay() const;
    /// Ends the dispatch without another step: what it waits for does nothing when it comes.
    void retire() { m_step = Step::ended; }

private:
    /// The plan is still this one and running, in the workspace the dispatch started in.
    bool planStillRuns() const;
    void beginWave();
    void startNextAgent();
    void recordStart(const OrchestrationProject& project, const std::optional<Uuid>& sessionID);
    void awaitAgents();
    void agentsEnded();
    void gatesApplied();
    /// Ends the dispatch; with `settle` the plan's status is computed once more as finished.
    void end(bool settle);

    WorkbenchViewModel& m_hub;
    Uuid m_planID;
    std::uint64_t m_generation = 0;
    std::function<void()> m_finished;
    Step m_step = Step::idle;
    std::vector<CrossProjectExecutionWave> m_waves;
    std::size_t m_wave = 0;
    /// The wave's projects to start, in wave order, and the next one's index.
    std::vector<OrchestrationProject> m_toStart;
    std::size_t m_nextStart = 0;
    /// The sessions started in this wave, in start order, each once.
    std::vector<Uuid> m_started;
};

}  // namespace tolvarine
