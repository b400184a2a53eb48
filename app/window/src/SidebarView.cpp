/*
 * Builds the side column of projects, run mode labels and status lines, and keeps it in step with
 * the view model. The view model's changed signal leads to refresh, which updates only the parts
 * whose fields are named. Filter edits and language changes also reach showProjects, which gives
 * the list model the current state and filter text anew. Mouse clicks and the Enter keys meet in
 * activate, which passes a choice to the view model; the new selection is shown when it comes back
 * as a change.
 */
#include "window/SidebarView.hpp"

#include "interface/SystemSymbol.hpp"
#include "interface/UserInterfacePreferences.hpp"
#include "interface/WorkbenchGroupBox.hpp"
#include "interface/WorkbenchLabel.hpp"
#include "interface/WorkbenchStyle.hpp"
#include "interface/WorkbenchText.hpp"
#include "interface/WorkbenchTextField.hpp"
#include "panels/ElidingLabel.hpp"
#include "state/WorkbenchViewModel.hpp"
#include "window/ProjectListModel.hpp"
#include "window/ProjectRowDelegate.hpp"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QToolButton>
#include <QVBoxLayout>

namespace tolvarine {

// The view model is held by reference and must outlive the sidebar. The filter, button, list and
// path label start without a parent and get one when their layout is installed on the projects
// group.
SidebarView::SidebarView(WorkbenchViewModel& viewModel, QWidget* parent)
    : QWidget(parent),
      m_viewModel(viewModel),
      m_filter(new WorkbenchTextField("Filter Projects")),
      m_refresh(new QToolButton()),
      m_list(new QListView()),
      m_model(new ProjectListModel(this)),
      m_selectedPath(new ElidingLabel(3, ElidingLabel::Elision::middle)),
      m_status(new WorkbenchText(std::string(), this)),
      m_storeError(new WorkbenchText(std::string(), TextMode::verbatim, this)) {
    setObjectName(QStringLiteral("sidebar"));
    setMinimumWidth(minimumWidth);

    auto* productName = new WorkbenchText("Tolvarine", this);
    productName->setObjectName(QStringLiteral("productName"));
    WorkbenchStyle::apply(*productName, TextStyle::title3);

    // Projects: the filter and refresh, the list, the selected folder.
    auto* projects = new WorkbenchGroupBox("Projects", this);
    projects->setObjectName(QStringLiteral("projectsGroup"));
    m_filter->setObjectName(QStringLiteral("projectFilter"));
    m_refresh->setObjectName(QStringLiteral("refreshProjects"));
    m_refresh->setAutoRaise(true);
    m_refresh->setIcon(SystemSymbol::icon("arrow.clockwise"));
    // Where no icon can be found, a text stands in, so that the button is not blank.
    if (m_refresh->icon().isNull()) m_refresh->setText(SystemSymbol::fallbackText("arrow.clockwise"));
    m_list->setObjectName(QStringLiteral("projectList"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new ProjectRowDelegate(m_list));
    // The view measures one row and takes its height for all, so the delegate must not give rows
    // different heights.
    m_list->setUniformItemSizes(true);
    m_list->setMinimumHeight(150);
    // Beyond this height a long catalog scrolls inside the list and does not push the groups below
    // it down.
    m_list->setMaximumHeight(280);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setTextElideMode(Qt::ElideRight);
    // Enter is caught in eventFilter before the list handles the key itself.
    m_list->installEventFilter(this);
    m_selectedPath->setObjectName(QStringLiteral("selectedProjectPath"));
    WorkbenchStyle::apply(*m_selectedPath, TextStyle::caption2);
    auto* divider = new QFrame();
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);

    auto* filterRow = new QHBoxLayout();
    filterRow->setSpacing(6);
    filterRow->addWidget(m_filter, 1);
    filterRow->addWidget(m_refresh);
    auto* projectsLayout = new QVBoxLayout(projects);
    projectsLayout->setSpacing(8);
    projectsLayout->addLayout(filterRow);
    projectsLayout->addWidget(m_list);
    projectsLayout->addWidget(divider);
    projectsLayout->addWidget(m_selectedPath);

    // Run mode: three fixed labels, for information.
    auto* runMode = new WorkbenchGroupBox("Run Mode", this);
    runMode->setObjectName(QStringLiteral("runModeGroup"));
    auto* runModeLayout = new QVBoxLayout(runMode);
    runModeLayout->setSpacing(8);
    // These labels are connected to nothing and do not follow the state.
    for (const auto& [title, symbol] :
         {std::pair{"Personal local", "desktopcomputer"}, std::pair{"Team model", "person.2"},
          std::pair{"Cloud sync pending", "icloud.and.arrow.up"}}) {
        auto* label = new WorkbenchLabel(title, symbol, runMode);
        WorkbenchStyle::apply(*label->title(), TextStyle::callout);
        runModeLayout->addWidget(label);
    }

    m_status->setObjectName(QStringLiteral("statusLine"));
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    WorkbenchStyle::apply(*m_status, TextStyle::caption);
    WorkbenchStyle::setForeground(*m_status, Tint::secondary);
    // The store's failure stays in view under the status line: without it every save silently does nothing.
    m_storeError->setObjectName(QStringLiteral("stateStoreError"));
    m_storeError->setWordWrap(true);
    m_storeError->setTextInteractionFlags(Qt::TextSelectableByMouse);
    WorkbenchStyle::apply(*m_storeError, TextStyle::caption);
    WorkbenchStyle::setForeground(*m_storeError, Tint::orange);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(16);
    layout->addWidget(productName);
    layout->addWidget(projects);
    layout->addWidget(runMode);
    // Takes up the spare height, which keeps the status lines at the bottom.
    layout->addStretch(1);
    layout->addWidget(m_status);
    layout->addWidget(m_storeError);

    connect(m_filter, &WorkbenchTextField::textEdited, this, [this] { showProjects(); });
    connect(m_refresh, &QToolButton::clicked, this, [this] { m_viewModel.refreshProjectCatalog(); });
    // Serves the mouse only; the keyboard reaches activate through eventFilter.
    connect(m_list, &QListView::clicked, this, &SidebarView::activate);
    connect(&m_viewModel, &WorkbenchViewModel::changed, this, &SidebarView::refresh);
    retranslate();
    // Naming all fields runs every branch of refresh once. Among other things this hides the
    // store's error line when there is no error.
    refresh(WorkbenchFieldSet::all());
}

void SidebarView::activate(const QModelIndex& index) {
    // Enter in a list without a current row arrives here with an invalid index.
    if (!index.isValid()) return;
    // Asked before the busy check, so an unavailable project is explained even while other work
    // runs.
    if (!index.data(ProjectListModel::AvailableRole).toBool()) {
        m_viewModel.set<WorkbenchField::statusMessage>(std::string(unavailableProjectMessage));
        return;
    }
    // A choice made while busy is dropped, not kept for later.
    if (m_viewModel.state().isBusy) return;
    m_viewModel.selectProject(index.data(ProjectListModel::PathRole).toString().toStdString());
}

void SidebarView::refresh(const WorkbenchFieldSet& fields) {
    const auto& state = m_viewModel.state();
    // The rows are built from the selection and the busy state as well as the catalog, so a change
    // in any of the three rebuilds them.
    if (fields.intersects(
            {WorkbenchField::projectCatalog, WorkbenchField::selectedProjectPath, WorkbenchField::isBusy})) {
        showProjects();
    }
    if (fields.contains(WorkbenchField::selectedProjectPath)) {
        m_selectedPath->setFullText(QString::fromStdString(state.selectedProjectPath));
    }
    if (fields.contains(WorkbenchField::statusMessage)) m_status->setSource(state.statusMessage);
    if (fields.contains(WorkbenchField::stateStoreErrorMessage)) {
        m_storeError->setSource(state.stateStoreErrorMessage.value_or(std::string()));
        // Only the presence of a message decides, so the line disappears once the store has no
        // error to report.
        m_storeError->setVisible(state.stateStoreErrorMessage.has_value());
    }
}

void SidebarView::showProjects() {
    const auto& state = m_viewModel.state();
    // Everything the rows depend on is passed at each call, so callers need not say what has
    // changed.
    m_model->show(state.projectCatalog, state.selectedProjectPath, state.isBusy, m_filter->text(), locale());
}

void SidebarView::retranslate() {
    const QString refresh = translatedText(*this, "Refresh Projects");
    // The button normally shows just an icon, so the same words serve as tool tip and as name for
    // screen readers.
    m_refresh->setToolTip(refresh);
    m_refresh->setAccessibleName(refresh);
    m_list->setAccessibleName(translatedText(*this, "Projects"));
    m_selectedPath->setAccessibleName(translatedText(*this, "Project"));
    // Must come before showProjects, so that the rows are rebuilt with the new word.
    m_model->setUnavailableText(translatedText(*this, "unavailable"));
    showProjects();
}

void SidebarView::changeEvent(QEvent* event) {
    // The texts set in retranslate are finished strings in one language and have to be fetched
    // again after a switch.
    if (event->type() == QEvent::LocaleChange) retranslate();
    QWidget::changeEvent(event);
}

bool SidebarView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const auto key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            activate(m_list->currentIndex());
            // Consumes the key even when activate did nothing with it, so the list does not act on
            // it a second time.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace tolvarine
