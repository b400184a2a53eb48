// The store's operations on the tables of cross-project orchestration: the roster's entries and the
// cross-project plans, each one document under its id.
#include "store/LocalSQLiteStore.hpp"

#include "StoreSchema.hpp"
#include "TypedDocuments.hpp"

#include "orchestration/CrossProjectOrchestrationPlan.hpp"
#include "orchestration/OrchestrationProject.hpp"

namespace tolvarine {

namespace tables = store_detail::tables;

void LocalSQLiteStore::saveOrchestrationProject(const OrchestrationProject& project) {
    saveDocument(tables::orchestrationProjects, project.id, project);
}
std::vector<OrchestrationProject> LocalSQLiteStore::fetchOrchestrationProjects() {
    return fetchDocuments<OrchestrationProject>(tables::orchestrationProjects);
}
void LocalSQLiteStore::deleteOrchestrationProject(const Uuid& projectID) {
    auto guard = lock();
    asOneWrite([&] { deleteRow(tables::orchestrationProjects, projectID.text()); });
}

void LocalSQLiteStore::saveCrossProjectOrchestrationPlan(const CrossProjectOrchestrationPlan& plan) {
    saveDocument(tables::crossProjectOrchestrationPlans, plan.id, plan);
}
std::vector<CrossProjectOrchestrationPlan> LocalSQLiteStore::fetchCrossProjectOrchestrationPlans() {
    return fetchDocuments<CrossProjectOrchestrationPlan>(tables::crossProjectOrchestrationPlans);
}

}  // namespace tolvarine
