// How much encrypted conversation history the project's compatible endpoints keep: steppers over the draft's
// turns and bytes, "Save Retention" while the draft differs from what is saved, the saved limits, and
// "Unsaved changes" in orange while they differ.
#pragma once

#include "models/ProjectModelSettings.hpp"

#include <QWidget>

#include <cstdint>
#include <string>

namespace tolvarine {

class PanelStepper;
class WorkbenchButton;
class WorkbenchText;
class WorkbenchViewModel;

class ModelHistoryRetention : public QWidget {
    Q_OBJECT

public:
    explicit ModelHistoryRetention(WorkbenchViewModel& viewModel, QWidget* parent = nullptr);

    /// Shows the draft, the saved limits and whether they differ.
    void show();

    /// "Applied: 20 turns · 256 KiB".
    static std::string appliedCaption(const ProjectModelSettings& settings);

    PanelStepper* turns() const { return m_turns; }
    PanelStepper* bytes() const { return m_bytes; }
    WorkbenchButton* saveButton() const { return m_save; }
    WorkbenchText* applied() const { return m_applied; }
    WorkbenchText* unsaved() const { return m_unsaved; }

private:
    WorkbenchViewModel& m_viewModel;
    PanelStepper* m_turns;
    PanelStepper* m_bytes;
    WorkbenchButton* m_save;
    WorkbenchText* m_applied;
    WorkbenchText* m_unsaved;
};

}  // namespace tolvarine
