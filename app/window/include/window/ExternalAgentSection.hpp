// The persistent external agents' creation row: the note on locked models, the role picker (the roles that
// get model-backed agents), the model picker (the role's default or automatic choice first, then the role's
// compatible targets) and the start button, then the hint shown while there is no session. Both pickers
// write the hub only on the user's pick; a refill on a refresh sets nothing.
#pragma once

#include "foundation/AgentRole.hpp"

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

namespace tolvarine {

class WorkbenchButton;
class WorkbenchPicker;
class WorkbenchText;
class WorkbenchViewModel;

class ExternalAgentSection : public QWidget {
    Q_OBJECT

public:
    ExternalAgentSection(WorkbenchViewModel& viewModel, QWidget* parent = nullptr);

    /// chief, planner, implementer, reviewer, specialist: every role but the deterministic ones.
    static std::vector<AgentRole> agentRoles();

    /// Shows the hub's choice of role and model, the role's targets, approval and whether any session exists.
    void show(bool approved);

    WorkbenchPicker* rolePicker() const { return m_role; }
    WorkbenchPicker* modelPicker() const { return m_model; }
    WorkbenchButton* startButton() const { return m_start; }
    WorkbenchText* emptyText() const { return m_empty; }

private:
    WorkbenchViewModel& m_viewModel;
    WorkbenchPicker* m_role;
    WorkbenchPicker* m_model;
    WorkbenchButton* m_start;
    WorkbenchText* m_empty;
};

}  // namespace tolvarine
