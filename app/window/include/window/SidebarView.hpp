// The first column of the main window: the known projects with a filter (a click or Enter on a row
// switches the workbench to it), the selected project's folder, the run mode, and at the foot the one
// status line of the workbench, with the state store's failure in orange under it while there is one.
#pragma once

#include "state/WorkbenchField.hpp"

#include <QWidget>

class QListView;
class QModelIndex;
class QToolButton;

namespace tolvarine {

class ElidingLabel;
class ProjectListModel;
class WorkbenchText;
class WorkbenchTextField;
class WorkbenchViewModel;

class SidebarView : public QWidget {
    Q_OBJECT

public:
    static constexpr int minimumWidth = 230;
    static constexpr std::string_view unavailableProjectMessage = "The selected project directory is unavailable";

    explicit SidebarView(WorkbenchViewModel& viewModel, QWidget* parent = nullptr);

    /// What a click on the row does: switch to an available project, report a missing one.
    void activate(const QModelIndex& index);

    WorkbenchTextField* filterField() const { return m_filter; }
    QToolButton* refreshButton() const { return m_refresh; }
    QListView* projectList() const { return m_list; }
    ProjectListModel* projectModel() const { return m_model; }
    ElidingLabel* selectedPath() const { return m_selectedPath; }
    WorkbenchText* statusLine() const { return m_status; }
    WorkbenchText* stateStoreError() const { return m_storeError; }

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh(const WorkbenchFieldSet& fields);
    void showProjects();
    void retranslate();

    WorkbenchViewModel& m_viewModel;
    WorkbenchTextField* m_filter;
    QToolButton* m_refresh;
    QListView* m_list;
    ProjectListModel* m_model;
    ElidingLabel* m_selectedPath;
    WorkbenchText* m_status;
    WorkbenchText* m_storeError;
};

}  // namespace tolvarine
