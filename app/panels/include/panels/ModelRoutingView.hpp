// The model routing panel: one card per built-in route, each non-deterministic role with a picker that binds it
// to a model target or leaves it on automatic selection and the binding it resolves to now, and the form of a
// custom OpenAI-compatible model. A role picker acts only on the user's pick; a refresh never saves a binding.
#pragma once

#include "foundation/AgentRole.hpp"
#include "panels/CustomModelEndpointRow.hpp"
#include "panels/PanelView.hpp"
#include "panels/SlicedRows.hpp"

namespace tolvarine {

class AdaptiveGridLayout;
class ModelHistoryRetention;
class PanelStepper;
class WorkbenchButton;
class PanelCard;
class SectionPanel;
class WorkbenchPicker;
class WorkbenchSecureField;
class WorkbenchTextField;

class ModelRoutingView : public PanelView {
    Q_OBJECT

public:
    explicit ModelRoutingView(WorkbenchViewModel& viewModel, QWidget* parent = nullptr);

    /// What a role's picker shows: the role's default target, or the automatic tag.
    static std::string roleSelection(WorkbenchViewModel& viewModel, AgentRole role);

    SectionPanel* frame() const { return m_frame; }
    std::vector<PanelCard*> routeCards() const { return m_routes.rows(); }
    PanelCard* routeCard(AgentRole role) const;
    WorkbenchPicker* credentialPicker() const { return m_credential; }
    WorkbenchTextField* credentialEnvironmentField() const { return m_credentialEnvironment; }
    WorkbenchSecureField* secretField() const { return m_secret; }
    WorkbenchButton* addButton() const { return m_add; }
    PanelStepper* contextWindowStepper() const { return m_contextWindow; }
    /// The registered endpoints' rows, in the list's order.
    std::vector<CustomModelEndpointRow*> endpointRows() const { return m_endpoints.rows(); }
    QWidget* endpointBlock() const { return m_endpointBlock; }
    ModelHistoryRetention* retention() const { return m_retention; }

protected:
    void refresh(const WorkbenchFieldSet& changed) override;

private:
    QWidget* makeCustomModelBlock();
    /// The route cards and the registered endpoints' rows, each list also by itself when its later slices come.
    void showRoutes();
    void showEndpoints();

    SectionPanel* m_frame;
    AdaptiveGridLayout* m_routeGrid;
    SlicedRows<PanelCard, AdaptiveGridLayout> m_routes;
    WorkbenchPicker* m_credential = nullptr;
    WorkbenchTextField* m_credentialEnvironment = nullptr;
    WorkbenchSecureField* m_secret = nullptr;
    WorkbenchButton* m_add = nullptr;
    PanelStepper* m_contextWindow = nullptr;
    QVBoxLayout* m_endpointList;
    SlicedRows<CustomModelEndpointRow> m_endpoints;
    QWidget* m_endpointBlock = nullptr;
    ModelHistoryRetention* m_retention = nullptr;
};

}  // namespace tolvarine
