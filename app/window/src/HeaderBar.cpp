/*
 * Shows the task's title over the project's path, with three buttons beside them that choose a
 * project, refresh the capabilities and check the docs. The buttons only pass requests to the view
 * model; the labels are not written by them but by refresh, which runs once for all fields at the
 * start and then for each set of changed fields the view model signals.
 */
#include "window/HeaderBar.hpp"

#include "interface/WorkbenchButton.hpp"
#include "interface/WorkbenchDialogs.hpp"
#include "interface/WorkbenchStyle.hpp"
#include "interface/WorkbenchText.hpp"
#include "panels/ElidingLabel.hpp"
#include "panels/PanelWidgets.hpp"
#include "state/TaskPipelineController.hpp"
#include "state/WorkbenchViewModel.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tolvarine {
HeaderBar::HeaderBar(WorkbenchViewModel& viewModel, WorkbenchDialogs& dialogs, QWidget* parent)
    : QWidget(parent),
      m_viewModel(viewModel),
      m_dialogs(dialogs),
      m_taskTitle(new ElidingLabel(1, ElidingLabel::Elision::tail, this)),
      m_projectPath(new ElidingLabel(1, ElidingLabel::Elision::middle, this)),
      m_chooseProject(PanelWidgets::symbolButton(
          "Choose Project", "folder", "chooseProject", [this] { chooseProject(); }, this)),
      m_refresh(PanelWidgets::symbolButton(
          "Refresh", "arrow.clockwise", "refreshCapabilities", [this] { m_viewModel.pipeline().refreshCapabilities(); },
          this)),
      m_checkDocs(PanelWidgets::symbolButton(
          "Check Docs", "checklist", "checkDocs", [this] { m_viewModel.refreshProjectStatus(); }, this)) {
    setObjectName(QStringLiteral("headerBar"));
    m_taskTitle->setObjectName(QStringLiteral("taskTitle"));
    m_projectPath->setObjectName(QStringLiteral("headerProjectPath"));
    // A long title gives way to the buttons rather than pushing them out of the column.
    WorkbenchStyle::apply(*m_taskTitle, TextStyle::title2);
    WorkbenchStyle::apply(*m_projectPath, TextStyle::caption);
    WorkbenchStyle::setForeground(*m_projectPath, Tint::secondary);

    auto* lines = new QVBoxLayout();
    lines->setSpacing(4);
    lines->addWidget(m_taskTitle);
    lines->addWidget(m_projectPath);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 4);
    // The texts take the spare width, and the buttons keep their own.
    layout->addLayout(lines, 1);
    layout->addWidget(m_chooseProject);
    layout->addWidget(m_refresh);
    layout->addWidget(m_checkDocs);

    // The first fill has to be asked for: the signal connected next tells only of later changes.
    refresh(WorkbenchFieldSet::all());
    connect(&m_viewModel, &WorkbenchViewModel::changed, this, &HeaderBar::refresh);
}

// The answer comes through the callback. Without a folder the selected project stays as it is.
void HeaderBar::chooseProject() {
    WorkbenchFileDialog request;
    request.kind = WorkbenchFileDialog::Kind::chooseFolder;
    request.title = translatedText(*this, "Choose a project for Tolvarine");
    request.acceptLabel = translatedText(*this, "Choose Project");
    request.startPath = QString::fromStdString(m_viewModel.state().selectedProjectPath);
    m_dialogs.showFileDialog(window(), request, [this](std::optional<QString> folder) {
        if (folder) m_viewModel.selectProject(folder->toStdString());
    });
}

// Compares the title with the one built from the task's own project path, not the selected one,
// which may differ. For a folder name of demo, the title counts as composed only if it is exactly
// demo followed by the suffix; one more character makes it the user's text.
bool HeaderBar::titleIsComposed() const {
    const TaskRun& task = m_viewModel.state().taskRun;
    return task.title ==
           WorkbenchViewModel::projectFolderName(task.projectPath) + std::string(WorkbenchViewModel::taskTitleSuffix);
}

// The mode is chosen anew with each title, as a composed title can give way to one from a prompt.
void HeaderBar::showTitle() {
    // A title made from the prompt is the user's text: the pattern rules would rewrite parts of it.
    m_taskTitle->setSource(m_viewModel.state().taskRun.title,
                           titleIsComposed() ? TextMode::translated : TextMode::verbatim);
}

// Fields missing from the set leave their widgets untouched. The title needs only taskRun, which
// holds both the title and the path it is compared with.
void HeaderBar::refresh(const WorkbenchFieldSet& fields) {
    const auto& state = m_viewModel.state();
    if (fields.contains(WorkbenchField::taskRun)) showTitle();
    if (fields.contains(WorkbenchField::selectedProjectPath)) {
        m_projectPath->setFullText(QString::fromStdString(state.selectedProjectPath));
    }
    if (fields.contains(WorkbenchField::isBusy)) {
        // All three are locked together while the view model is busy, and freed by the change that
        // ends it.
        for (auto* button : {m_chooseProject, m_refresh, m_checkDocs}) button->setEnabled(!state.isBusy);
    }
}

}  // namespace tolvarine
