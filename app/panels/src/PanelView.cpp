#include "panels/PanelView.hpp"

namespace tolvarine {

PanelView::PanelView(WorkbenchViewModel& viewModel, WorkbenchFieldSet shownFields, QWidget* parent)
    : QWidget(parent), m_viewModel(viewModel), m_shownFields(std::move(shownFields)) {
    connect(&m_viewModel, &WorkbenchViewModel::changed, this, &PanelView::hubChanged);
}

void PanelView::refresh(const WorkbenchFieldSet&) {}

void PanelView::refreshAll() {
    refreshFields(m_shownFields);
}

void PanelView::addBinding(WorkbenchField field, std::function<void()> show) {
    m_shownFields.insert(field);
    show();
    m_bindings.emplace_back(field, std::move(show));
}

void PanelView::hubChanged(const WorkbenchFieldSet& fields) {
    if (!fields.intersects(m_shownFields)) return;
    // Only the shown ones: the fields the signal names, less those the panel does not show.
    refreshFields(fields - (WorkbenchFieldSet::all() - m_shownFields));
}

void PanelView::refreshFields(const WorkbenchFieldSet& fields) {
    ++m_refreshCount;
    refresh(fields);
    for (const auto& [field, show] : m_bindings) {
        if (fields.contains(field)) show();
    }
    emit refreshed(fields);
}

}  // namespace tolvarine
