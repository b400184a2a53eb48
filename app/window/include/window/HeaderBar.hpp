// The first item of the detail column: the current task's title and the selected project's folder, and
// three project actions: choose another project folder, collect the agent programs' capabilities again,
// check the documentation again. All three are disabled while the task flow is busy.
#pragma once

#include "state/WorkbenchField.hpp"

#include <QWidget>

namespace tolvarine {

class PathText;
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

    /// The task's title, translated, cut at its end when the column is narrow.
    PathText* taskTitle() const { return m_taskTitle; }
    PathText* projectPath() const { return m_projectPath; }
    WorkbenchButton* chooseProjectButton() const { return m_chooseProject; }
    WorkbenchButton* refreshButton() const { return m_refresh; }
    WorkbenchButton* checkDocsButton() const { return m_checkDocs; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh(const WorkbenchFieldSet& fields);
    void showTitle();

    WorkbenchViewModel& m_viewModel;
    WorkbenchDialogs& m_dialogs;
    PathText* m_taskTitle;
    PathText* m_projectPath;
    WorkbenchButton* m_chooseProject;
    WorkbenchButton* m_refresh;
    WorkbenchButton* m_checkDocs;
};

}  // namespace tolvarine
