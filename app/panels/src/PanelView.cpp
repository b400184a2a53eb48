#include "panels/PanelView.hpp"

#include "interface/WorkbenchText.hpp"
#include "panels/OwnWidthHint.hpp"

#include <QEvent>
#include <QLayout>

#include <algorithm>

namespace tolvarine {

PanelView::PanelView(WorkbenchViewModel& viewModel, WorkbenchFieldSet shownFields, QWidget* parent)
    : QWidget(parent), m_viewModel(viewModel), m_shownFields(std::move(shownFields)) {
    connect(&m_viewModel, &WorkbenchViewModel::changed, this, &PanelView::hubChanged);
}

void PanelView::refresh(const WorkbenchFieldSet&) {}

QSize PanelView::sizeHint() const {
    // A panel on its own (a window, or a widget no layout places) is sized by its hint as Qt's own would size it.
    const QWidget* holder = parentWidget();
    if (!hasHeightForWidth() || layout() == nullptr || holder == nullptr || holder->layout() == nullptr) {
        return QWidget::sizeHint();
    }
    // As wide as its layout would like (its hint knows it without breaking a text into lines), as high as it is at
    // the width the layout that places it gave it.
    return {std::max(layout()->sizeHint().width(), minimumSizeHint().width()), ownWidthHint(*this).height()};
}

QString PanelView::translated(std::string_view source) const {
    return translatedText(*this, source);
}

void PanelView::changeEvent(QEvent* event) {
    // Before the first refresh there is nothing composed yet.
    if (event->type() == QEvent::LocaleChange && m_refreshCount > 0) refreshFields(m_shownFields);
    QWidget::changeEvent(event);
}

void PanelView::refreshAll() {
    refreshFields(m_shownFields);
}

void PanelView::addPart(Build build, std::function<QWidget*()> part) {
    if (build == Build::whole) {
        part();
        return;
    }
    m_parts.push_back(std::move(part));
}

void PanelView::buildNextPart() {
    if (m_parts.empty()) return;
    const auto part = std::move(m_parts.front());
    m_parts.erase(m_parts.begin());
    QWidget* built = part();
    // A child added to a shown panel stays hidden until shown, unless it hid itself.
    if (built != nullptr && isVisible() && !built->testAttribute(Qt::WA_WState_ExplicitShowHide)) built->show();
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
