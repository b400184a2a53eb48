// The first item of the detail column: the current task's title and the selected project's folder, and
// three project actions: choose another project folder, collect the agent programs' capabilities again,
// check the documentation again. All three are disabled while the task flow is busy.
#pragma once

#include "state/WorkbenchField.hpp"

#include <QWidget>

namespace tolvarine {

class ElidingLabel;
class WorkbenchButton;
class WorkbenchDialogs;
class WorkbenchViewModel;

class HeaderBar : public QWidget {
    Q_OBJECT

public:
    HeaderBar(WorkbenchViewModel& viewModel, WorkbenchDialogs& dialogs, QWidget* parent = nullptr);

    /// Opens the folder chooser in the selected project's folder; a chosen folder goes to the hub's
    /// project switch, a cancel does nothing.
    void chooseProject();

    /// The task's title, cut at its end when the column is narrow: translated while it is the one the
    /// workbench made for the folder, verbatim once a collection made it from the prompt.
    ElidingLabel* taskTitle() const { return m_taskTitle; }
    ElidingLabel* projectPath() const { return m_projectPath; }
    WorkbenchButton* chooseProjectButton() const { return m_chooseProject; }
    WorkbenchButton* refreshButton() const { return m_refresh; }
    WorkbenchButton* checkDocsButton() const { return m_checkDocs; }

private:
    void refresh(const WorkbenchFieldSet& fields);
    void showTitle();
    /// True while the task's title is the one the workbench composed for its folder (an interface text):
    /// any other title was made from the user's prompt.
    bool titleIsComposed() const;

    WorkbenchViewModel& m_viewModel;
    WorkbenchDialogs& m_dialogs;
    ElidingLabel* m_taskTitle;
    ElidingLabel* m_projectPath;
    WorkbenchButton* m_chooseProject;
    WorkbenchButton* m_refresh;
    WorkbenchButton* m_checkDocs;
};

}  // namespace tolvarine
