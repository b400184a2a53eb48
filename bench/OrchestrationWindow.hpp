// The orchestration view as the main window shows it, for the benchmarks of the agents' cards and history.
#pragma once

#include "interface/WorkbenchDialogs.hpp"
#include "state/WorkbenchViewModel.hpp"
#include "window/AnchoredScrollArea.hpp"
#include "window/ExternalAgentSection.hpp"
#include "window/ExternalSessionHistory.hpp"
#include "window/WorkspaceOrchestrationView.hpp"

#include <QCoreApplication>
#include <QVBoxLayout>
#include <QWidget>

namespace tolvarine::bench {

struct OrchestrationWindow {
    QWidget window;
    WorkbenchDialogs dialogs;
    WorkspaceOrchestrationView* view;
    AnchoredScrollArea* column;

    // In the main window's scrolling column: its vertical scroll bar always shown, so that a column that grows past
    // the window is not laid out again at a narrower width, and a stretch below the view, as below the column's
    // last panel, so that a view shorter than the window keeps its own height rather than spreading its panels.
    explicit OrchestrationWindow(WorkbenchViewModel& hub) : view(new WorkspaceOrchestrationView(hub, dialogs)) {
        auto* layout = new QVBoxLayout(&window);
        column = new AnchoredScrollArea(&window);
        column->setWidgetResizable(true);
        column->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        auto* content = new QWidget;
        // As the column: it draws nothing of its own, so only the area it gains is drawn when it grows.
        content->setAttribute(Qt::WA_StaticContents);
        auto* contentLayout = new QVBoxLayout(content);
        contentLayout->setContentsMargins(0, 0, 0, 0);
        contentLayout->addWidget(view);
        contentLayout->addStretch(1);
        column->setWidget(content);
        layout->addWidget(column);
        window.resize(1100, 900);
        window.show();
        QCoreApplication::processEvents();
    }

    ExternalSessionHistory* history() const { return view->externalAgents()->history(); }
};

}  // namespace tolvarine::bench
