#include "panels/PanelView.hpp"

#include "interface/WorkbenchText.hpp"
#include "panels/OwnWidthHint.hpp"
#include "panels/TurnSlices.hpp"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QLayout>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QRect>

#include <algorithm>
#include <chrono>
#include <vector>

namespace tolvarine {
namespace {

/// The panels out of sight whose refresh waits, in the order their changes came; the GUI thread's only.
std::vector<QPointer<PanelView>>& waitingPanels() {
    static std::vector<QPointer<PanelView>> panels;
    return panels;
}

}  // namespace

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

void PanelView::keepHeightWhile(bool refreshing) {
    if (refreshing == m_minimumHeightBeforeKeeping.has_value()) return;
    if (!refreshing) {
        setMinimumHeight(*m_minimumHeightBeforeKeeping);
        m_minimumHeightBeforeKeeping.reset();
        return;
    }
    // A panel not laid out yet has no height to keep.
    if (!isVisible() || height() <= 0) return;
    m_minimumHeightBeforeKeeping = minimumHeight();
    setMinimumHeight(std::max(minimumHeight(), height()));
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
    const QList<QWidget*> before = findChildren<QWidget*>();
    part();
    if (!isVisible()) return;
    // A widget added to a shown panel stays hidden until shown: each the part added under a widget that was
    // there before is shown (with what it holds), unless it hid itself (an empty list's title, say).
    for (QWidget* widget : findChildren<QWidget*>()) {
        if (widget->isWindow() || widget->testAttribute(Qt::WA_WState_ExplicitShowHide) || before.contains(widget)) {
            continue;
        }
        if (QWidget* holder = widget->parentWidget(); holder == this || before.contains(holder)) widget->show();
    }
}

void PanelView::addBinding(WorkbenchField field, std::function<void()> show) {
    m_shownFields.insert(field);
    show();
    m_bindings.emplace_back(field, std::move(show));
}

void PanelView::hubChanged(const WorkbenchFieldSet& fields) {
    if (!fields.intersects(m_shownFields)) return;
    // Only the shown ones: the fields the signal names, less those the panel does not show.
    const WorkbenchFieldSet shown = fields - (WorkbenchFieldSet::all() - m_shownFields);
    if (outOfSight()) {
        if (m_waiting.empty()) waitingPanels().emplace_back(this);
        m_waiting |= shown;
        waitingTurns().schedule();
        return;
    }
    // In sight again before its turn came: what waited is shown now too.
    WorkbenchFieldSet refreshed = m_waiting;
    refreshed |= shown;
    refreshFields(refreshed);
}

bool PanelView::refreshesWaiting() {
    auto& panels = waitingPanels();
    return std::any_of(panels.begin(), panels.end(),
                       [](const QPointer<PanelView>& panel) { return panel != nullptr && panel->refreshWaiting(); });
}

TurnSlices& PanelView::waitingTurns() {
    static QPointer<TurnSlices> turns;
    if (turns.isNull()) {
        turns = new TurnSlices(&PanelView::refreshWaitingSlice, std::chrono::milliseconds(8), 1, 4,
                               QCoreApplication::instance(), TurnBudget::panels());
    }
    return *turns;
}

void PanelView::refreshWaitingSlice() {
    TurnSlices& turns = waitingTurns();
    const std::size_t allowance = turns.allowance();
    // Panels differ in cost by what they hold: the slice stops once its refreshes took the time their count was
    // allowed, as a list's rows do, however few it refreshed.
    const auto room = turns.itemRoom();
    auto& panels = waitingPanels();
    std::size_t refreshed = 0;
    const auto start = TurnSlices::threadTime();
    while (refreshed < allowance && (refreshed == 0 || TurnSlices::threadTime() - start < room)) {
        // Panels deleted meanwhile, or refreshed whole (in sight again, a change of language), wait for nothing.
        std::erase_if(panels,
                      [](const QPointer<PanelView>& panel) { return panel == nullptr || !panel->refreshWaiting(); });
        if (panels.empty()) break;
        // One the user scrolled to meanwhile first.
        auto next = std::find_if(panels.begin(), panels.end(),
                                 [](const QPointer<PanelView>& panel) { return !panel->outOfSight(); });
        if (next == panels.end()) next = panels.begin();
        PanelView* panel = *next;
        panels.erase(next);
        const WorkbenchFieldSet waited = panel->m_waiting;
        panel->refreshFields(waited);
        ++refreshed;
    }
    turns.sliced(refreshed, refreshesWaiting(), TurnSlices::threadTime() - start);
}

bool PanelView::outOfSight() const {
    if (!isVisible()) return false;
    // The keys act on the focused control: its panel is never behind.
    const QWidget* focused = QApplication::focusWidget();
    if (focused != nullptr && isAncestorOf(focused)) return false;
    // As Qt clips a widget: its rectangle within each widget that holds it, up to the window; out of sight when
    // nothing of it is left within a scroll area's view (a window cut smaller than its content shows no less).
    QRect seen = rect();
    QPoint offset;
    for (const QWidget* widget = this; !widget->isWindow() && widget->parentWidget() != nullptr;
         widget = widget->parentWidget()) {
        offset -= widget->pos();
        const QWidget* holder = widget->parentWidget();
        seen &= QRect(offset, holder->size());
        const auto* area = qobject_cast<const QAbstractScrollArea*>(holder->parentWidget());
        if (seen.isEmpty()) return area != nullptr && area->viewport() == holder;
    }
    return false;
}

void PanelView::refreshFields(const WorkbenchFieldSet& fields) {
    ++m_refreshCount;
    // What this refresh shows no longer waits; the queue drops a panel left with nothing waiting.
    m_waiting = m_waiting - fields;
    refresh(fields);
    for (const auto& [field, show] : m_bindings) {
        if (fields.contains(field)) show();
    }
    emit refreshed(fields);
}

}  // namespace tolvarine
