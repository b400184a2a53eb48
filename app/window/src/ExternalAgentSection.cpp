#include "window/ExternalAgentSection.hpp"

#include "foundation/EnumNames.hpp"
#include "interface/WorkbenchButton.hpp"
#include "interface/WorkbenchPicker.hpp"
#include "interface/WorkbenchText.hpp"
#include "models/ModelBindingResolver.hpp"
#include "panels/FieldBinding.hpp"
#include "panels/ModelPickerOptions.hpp"
#include "panels/PanelWidgets.hpp"
#include "panels/SymbolButton.hpp"
#include "state/AgentSessionController.hpp"
#include "state/TaskPipelineController.hpp"
#include "state/WorkbenchViewModel.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tolvarine {

std::vector<AgentRole> ExternalAgentSection::agentRoles() {
    std::vector<AgentRole> roles;
    for (const AgentRole role : allCases<AgentRole>()) {
        if (!ModelBindingResolver::isDeterministic(role)) roles.push_back(role);
    }
    return roles;
}

ExternalAgentSection::ExternalAgentSection(WorkbenchViewModel& viewModel, QWidget* parent)
    : QWidget(parent),
      m_viewModel(viewModel),
      m_role(new WorkbenchPicker("Role", this)),
      m_model(new WorkbenchPicker("Model", this)),
      m_start(SymbolButton::make(
          "startProjectAgent", "Start Project Agent", "play.circle", WorkbenchButton::Role::normal,
          [&viewModel] { viewModel.agents().startAgentInSelectedProject(); }, this)),
      m_empty(PanelWidgets::fixedText("No persistent external agent sessions yet.", TextStyle::body, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto* creation = new QHBoxLayout;
    auto* note = PanelWidgets::fixedText(
        "Each Agent locks an immutable Codex, Claude, or compatible-API model snapshot. "
        "Compatible API history is encrypted; CLI threads retain only runtime IDs.",
        TextStyle::caption, this);
    note->setWordWrap(true);
    WorkbenchStyle::setForeground(*note, Tint::secondary);
    creation->addWidget(note, 1, Qt::AlignVCenter);
    m_role->setObjectName(QStringLiteral("newAgentRole"));
    m_role->comboBox()->setFixedWidth(130);
    m_model->setObjectName(QStringLiteral("newAgentModel"));
    m_model->comboBox()->setFixedWidth(250);
    std::vector<WorkbenchPicker::Option> roles;
    for (const AgentRole role : agentRoles()) {
        roles.push_back({std::string(enumName(role)), FieldBinding::pickerValue(role), TextMode::translated});
    }
    m_role->setOptions(std::move(roles));
    creation->addWidget(m_role, 0, Qt::AlignVCenter);
    creation->addWidget(m_model, 0, Qt::AlignVCenter);
    creation->addWidget(m_start, 0, Qt::AlignVCenter);
    layout->addLayout(creation);
    m_empty->setObjectName(QStringLiteral("noAgentSessions"));
    m_empty->setWordWrap(true);
    WorkbenchStyle::setForeground(*m_empty, Tint::secondary);
    layout->addWidget(m_empty);

    // Only what the user picks reaches the hub; a role change keeps the chosen target.
    connect(m_role, &WorkbenchPicker::selected, this, [this](const QVariant& chosen) {
        if (auto role = FieldBinding::fieldValue<AgentRole>(chosen))
            m_viewModel.set<WorkbenchField::newAgentRole>(*role);
    });
    connect(m_model, &WorkbenchPicker::selected, this, [this](const QVariant& chosen) {
        m_viewModel.set<WorkbenchField::newAgentModelTargetID>(ModelPickerOptions::targetID(chosen));
    });
}

void ExternalAgentSection::show(bool approved) {
    const auto& state = m_viewModel.state();
    m_role->setCurrentValue(FieldBinding::pickerValue(state.newAgentRole));
    m_model->setOptions(ModelPickerOptions::options("Role default / Auto",
                                                    m_viewModel.pipeline().compatibleModelTargets(state.newAgentRole)));
    m_model->setCurrentValue(ModelPickerOptions::value(state.newAgentModelTargetID));
    m_start->setEnabled(approved);
    m_empty->setVisible(state.externalAgentSessions.empty());
}

}  // namespace tolvarine
