// The exports' text made off the GUI thread: large run logs and trace histories are read and encoded on the
// store writer or a worker, so the window never waits for them.
#include "state/TaskPipelineController.hpp"

#include "foundation/TolvarineError.hpp"
#include "governance/ExecutionJSONLExporter.hpp"
#include "state/WorkbenchServices.hpp"
#include "state/WorkbenchStoreWriter.hpp"
#include "state/WorkbenchTasks.hpp"
#include "state/WorkbenchViewModel.hpp"
#include "store/LocalSQLiteStore.hpp"

#include <exception>

namespace tolvarine {
namespace {

// The text `make` returns, or the message of what it threw.
template <typename Make>
TaskPipelineController::ExportText exportTextOf(Make&& make) {
    try {
        return {make(), std::nullopt};
    } catch (const std::exception& error) {
        return {{}, std::string(error.what())};
    }
}

}  // namespace

void TaskPipelineController::makeSafeTraceJSONLines(std::function<void(ExportText)> deliver) {
    auto services = m_hub.sharedServices();
    auto delivered = m_hub.tasks().deliverer<ExportText>(std::move(deliver));
    if (auto* writer = m_hub.storeWriter()) {
        writer->enqueue([services, delivered, check = m_hub.platform().storeCallCheck](LocalSQLiteStore& store) {
            delivered(exportTextOf([&] {
                if (check) check("fetchEvalTraces");
                return services->traceRecorder.jsonLines(store.fetchEvalTraces());
            }));
        });
        return;
    }
    std::vector<StructuredTrace> traces;
    if (m_hub.state().evalTrace) traces.push_back(*m_hub.state().evalTrace);
    m_hub.tasks().start<ExportText>(
        [services, traces = std::move(traces)](std::stop_token) {
            return exportTextOf([&] { return services->traceRecorder.jsonLines(traces); });
        },
        std::move(delivered));
}

void TaskPipelineController::makeSafeExecutionJSONLines(std::function<void(ExportText)> deliver) {
    const auto& state = m_hub.state();
    if (!state.executionRun) {
        deliver(exportTextOf([this] { return safeExecutionJSONLines(); }));
        return;
    }
    m_hub.tasks().start<ExportText>(
        [run = *state.executionRun, events = state.executionEvents, evaluation = state.runEvaluation](std::stop_token) {
            return exportTextOf([&] { return ExecutionJSONLExporter::exportLines(run, events, evaluation); });
        },
        std::move(deliver));
}

}  // namespace tolvarine
