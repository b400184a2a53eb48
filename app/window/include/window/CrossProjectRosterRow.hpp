// One project of the cross-project roster: whether its last inspection found a usable git project, its name,
// version, folder, outcome and git status, what it waits for, its completion gates each with a remove button,
// the editor that adds an artifact gate or toggles a preset, and on the right a spinner while it is inspected,
// "Refresh", the dependencies menu and "Remove". Both menus are filled when they are about to show, from the
// roster as it is then. Names, folders, git's words and the artifact paths are shown as they are. The row
// keeps no state of its own: each control hands the project's id (and the item's) to the section.
#pragma once

// Before the rest: moc cannot read <compare> (through the id) until a Qt header came first.
#include <QWidget>

#include "foundation/Uuid.hpp"
#include "orchestration/CrossProjectCompletionGateKind.hpp"
#include "orchestration/OrchestrationProject.hpp"
#include "panels/KeyedRows.hpp"

#include <functional>
#include <string>
#include <vector>

class QMenu;
class QToolButton;
class QVBoxLayout;

namespace tolvarine {

class BusyIndicator;
class ElidingLabel;
class SymbolLabel;
class WorkbenchButton;
class WorkbenchText;
class WorkbenchTextField;

class CrossProjectRosterRow : public QWidget {
    Q_OBJECT

public:
    /// What the row's controls ask of the hub, each with the row's project id.
    struct Actions {
        std::function<void(const Uuid& projectID)> refresh;
        std::function<void(const Uuid& projectID)> remove;
        std::function<void(const Uuid& projectID, const Uuid& dependencyID)> toggleDependency;
        std::function<void(const Uuid& projectID, CrossProjectCompletionGateKind kind)> toggleGatePreset;
        std::function<void(const Uuid& projectID)> addArtifactGate;
        std::function<void(const Uuid& projectID, const Uuid& gateID)> removeGate;
        std::function<void(const Uuid& projectID, const std::string& draft)> editArtifactDraft;
        /// The roster now, read when a menu is about to show.
        std::function<const std::vector<OrchestrationProject>&()> roster;
        /// "Depends on: " and the names of these ids.
        std::function<std::string(const std::vector<Uuid>& ids)> projectNames;
    };

    /// One gate of the project: its kind and detail beside its remove button.
    class GateRow;

    CrossProjectRosterRow(Actions actions, QWidget* parent = nullptr);
    ~CrossProjectRosterRow() override;

    /// The four presets, in their order; the preset menu offers these and never a required artifact.
    static std::vector<CrossProjectCompletionGateKind> presetKinds();
    /// "Swift Build: swift build": the kind's name and the gate's detail.
    static std::string gateText(const CrossProjectCompletionGate& gate);

    /// Shows the project; `rosterSize` enables the dependencies menu (it needs another project). Skips the
    /// work when nothing it shows changed.
    void show(const OrchestrationProject& project, bool inspecting, bool planRunning, std::size_t rosterSize);
    /// Shows the hub's draft unless the field shows it already (no signal, the cursor stays).
    void showDraft(const std::string& draft);

    const Uuid& projectID() const { return m_project.id; }
    SymbolLabel* availabilityMark() const { return m_mark; }
    ElidingLabel* nameLabel() const { return m_name; }
    ElidingLabel* gitStatusLabel() const { return m_gitStatus; }
    ElidingLabel* dependsOnLabel() const { return m_dependsOn; }
    ElidingLabel* messageLabel() const { return m_message; }
    WorkbenchTextField* artifactField() const { return m_artifact; }
    WorkbenchButton* requireButton() const { return m_require; }
    WorkbenchButton* presetButton() const { return m_presets; }
    QMenu* presetMenu() const { return m_presetMenu; }
    WorkbenchButton* refreshButton() const { return m_refresh; }
    WorkbenchButton* dependenciesButton() const { return m_dependencies; }
    QMenu* dependenciesMenu() const { return m_dependenciesMenu; }
    WorkbenchButton* removeButton() const { return m_remove; }
    BusyIndicator* spinner() const { return m_spinner; }
    /// The remove buttons of the gates shown, in order.
    std::vector<QToolButton*> gateRemoveButtons() const;
    /// The texts of the gates shown, in order.
    std::vector<std::string> gateTexts() const;

    /// Its height at its own width (see OwnWidthHint).
    QSize sizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;

private:
    void showDependsOn();
    void fillPresetMenu();
    void fillDependenciesMenu();

    Actions m_actions;
    OrchestrationProject m_project;
    bool m_shown = false;
    bool m_inspecting = false;
    bool m_planRunning = false;
    std::size_t m_rosterSize = 0;
    std::string m_dependencyNames;

    SymbolLabel* m_mark;
    ElidingLabel* m_name;
    WorkbenchText* m_version;
    ElidingLabel* m_path;
    ElidingLabel* m_message;
    ElidingLabel* m_gitStatus;
    ElidingLabel* m_dependsOn;
    QVBoxLayout* m_gatesLayout;
    KeyedRows<GateRow> m_gates;
    WorkbenchTextField* m_artifact;
    WorkbenchButton* m_require;
    WorkbenchButton* m_presets;
    QMenu* m_presetMenu;
    BusyIndicator* m_spinner;
    WorkbenchButton* m_refresh;
    WorkbenchButton* m_dependencies;
    QMenu* m_dependenciesMenu;
    WorkbenchButton* m_remove;
};

}  // namespace tolvarine
