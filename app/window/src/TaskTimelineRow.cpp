/*
 * Paints one stage of the task flow as a clickable row: its symbol, its title and, on the stage
 * the task is in, a ring with a dot. Selected and current are separate flags that the owner sets;
 * a click here changes neither. Each setter stores its flag, asks for a repaint and then notifies
 * assistive technology, which reads the row through an interface made by a factory. The arrow keys
 * leave as a signal, since a row does not know its neighbours.
 */
#include "window/TaskTimelineRow.hpp"

#include "interface/WorkbenchStyle.hpp"
#include "interface/WorkbenchText.hpp"
#include "window/SymbolPainter.hpp"
#include "window/TaskFlowStage.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionFocusRect>

namespace tolvarine {
namespace {

// A push button to assistive technology, with the row's value ("Current task stage") beside its name and
// hint. The filled circle is painted, not a widget, so it is never read out on its own.
class TaskTimelineRowAccessible final : public QAccessibleWidget {
public:
    explicit TaskTimelineRowAccessible(TaskTimelineRow* row) : QAccessibleWidget(row, QAccessible::Button) {}

    QString text(QAccessible::Text kind) const override {
        auto* row = static_cast<TaskTimelineRow*>(widget());
        if (kind == QAccessible::Value) return row->accessibleValue();
        return QAccessibleWidget::text(kind);
    }
    // The selected stage is reported as a checked button. The flag comes from the row itself, as
    // the button is never made checkable in Qt's own sense.
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = static_cast<TaskTimelineRow*>(widget())->isSelectedStage();
        return state;
    }
    // Press is the one action offered. It goes through click(), so it ends in the same clicked
    // signal as the mouse.
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (name == pressAction()) static_cast<TaskTimelineRow*>(widget())->click();
    }
};

// Qt offers objects of other classes to this factory too; null tells it to go on to the next
// factory. Qt takes over the interface returned.
QAccessibleInterface* timelineRowAccessible(const QString&, QObject* object) {
    auto* row = qobject_cast<TaskTimelineRow*>(object);
    return row != nullptr ? new TaskTimelineRowAccessible(row) : nullptr;
}

}  // namespace

TaskTimelineRow::TaskTimelineRow(TaskRunState stage, QWidget* parent) : QAbstractButton(parent), m_stage(stage) {
    // The static's initialiser runs once per process, so the first row installs the factory and
    // later rows do not install it again.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(timelineRowAccessible);
        return true;
    }();
    (void)factoryInstalled;
    setObjectName(QString::fromStdString("timelineRow-" + std::string(enumName(stage))));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    retranslate();
}

// The event's flags name which states changed, not their new values, so checked is set for a
// deselection as well. The new value is read back through state(), which is why m_selected is
// stored first.
void TaskTimelineRow::setSelectedStage(bool selected) {
    if (m_selected == selected) return;
    m_selected = selected;
    update();
    QAccessible::State changed;
    changed.checked = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

// The event carries the new value, so m_current must be stored before accessibleValue() is called.
void TaskTimelineRow::setCurrentStage(bool current) {
    if (m_current == current) return;
    m_current = current;
    update();
    QAccessibleValueChangeEvent event(this, accessibleValue());
    QAccessible::updateAccessibility(&event);
}

QString TaskTimelineRow::accessibleValue() const {
    return m_current ? translatedText(*this, "Current task stage") : QString();
}

QFont TaskTimelineRow::titleFont() const {
    return WorkbenchStyle::font(font(), TextStyle::callout);
}

// Adds up the same parts paintEvent() lays out, so at this width the title is not elided; a change
// to one must be made in the other. The mark's room is counted even on rows without it, so a title
// does not shift when its stage becomes current.
QSize TaskTimelineRow::sizeHint() const {
    const QFontMetrics metrics(titleFont());
    const int markExtent = metrics.height() / 2 + 2;
    const int width = inset + symbolFrame + spacing + metrics.horizontalAdvance(text()) + spacing + markExtent + inset;
    const int height = inset + std::max(metrics.height(), symbolFrame - 4) + inset;
    return {width, height};
}

void TaskTimelineRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& colours = palette();
    const QColor accent = WorkbenchStyle::tint(colours, Tint::accent);
    const QRectF outline = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (m_selected) {
        QColor tint = accent;
        tint.setAlphaF(0.12);
        QPainterPath path;
        path.addRoundedRect(outline, cornerRadius, cornerRadius);
        painter.fillPath(path, tint);
    }
    if (hasFocus()) {
        // The keyboard focus's mark, as the style draws it on every control.
        painter.setPen(QPen(WorkbenchStyle::focusMark(colours), 2));
        // The pen is 2 wide and centred on its path, so a path 1 inside the edge keeps the whole
        // stroke within the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), cornerRadius, cornerRadius);
    }

    const QRect inner = rect().adjusted(inset, inset, -inset, -inset);
    const QFont title = titleFont();
    const QFontMetrics metrics(title);
    // Disabled is tested first, so a row that is both disabled and selected shows the disabled
    // colour.
    const QColor symbolColour = !isEnabled() ? colours.color(QPalette::Disabled, QPalette::WindowText)
                                : m_selected ? accent
                                             : WorkbenchStyle::tint(colours, Tint::secondary);
    const QRect symbolArea(inner.left(), inner.top(), symbolFrame, inner.height());
    SymbolPainter::paint(painter, symbolArea, TaskFlowStage::of(m_stage).symbol, symbolColour,
                         std::min(symbolFrame - 6, metrics.height() + 2));

    const int markExtent = metrics.height() / 2 + 2;
    // QRect::right() is the last pixel inside the rectangle, so 1 is added to get the edge where
    // the gap starts.
    const QRect textArea(symbolArea.right() + 1 + spacing, inner.top(),
                         inner.width() - symbolFrame - spacing - spacing - markExtent, inner.height());
    painter.setFont(title);
    painter.setPen(colours.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(textArea, Qt::AlignVCenter | Qt::AlignLeft,
                     metrics.elidedText(text(), Qt::ElideRight, textArea.width()));

    if (m_current) {
        // The filled circle inside a ring: the task is in this stage.
        const QRectF mark(inner.right() - markExtent + 1, inner.center().y() - markExtent / 2.0, markExtent,
                          markExtent);
        painter.setPen(QPen(accent, 1.2));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(mark.adjusted(0.6, 0.6, -0.6, -0.6));
        painter.setPen(Qt::NoPen);
        painter.setBrush(accent);
        // A quarter taken off each side leaves a dot half as wide as the mark: with a font height
        // of 17 the mark is 17 / 2 + 2 = 10 and the dot 5.
        painter.drawEllipse(
            mark.adjusted(markExtent * 0.25, markExtent * 0.25, -markExtent * 0.25, -markExtent * 0.25));
    }
}

// Up and Down are handled here, before the base class can move the focus by its own rules, and
// count as used even at the first and last row. Other keys, Space among them, keep the button's
// usual handling.
void TaskTimelineRow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Up:
            emit moveRequested(-1);
            return;
        case Qt::Key_Down:
            emit moveRequested(1);
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            click();
            return;
        default:
            QAbstractButton::keyPressEvent(event);
    }
}

void TaskTimelineRow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LocaleChange) retranslate();
    QAbstractButton::changeEvent(event);
}

// Called at construction and at each locale change, since the texts set here are copies in the
// language of the moment. A title of another length changes sizeHint(), so the layout is told as
// well.
void TaskTimelineRow::retranslate() {
    const auto& stage = TaskFlowStage::of(m_stage);
    const QString title = translatedText(*this, stage.shortTitle);
    setText(title);
    setAccessibleName(title);
    setAccessibleDescription(translatedText(*this, "Show this stage in the workbench"));
    setToolTip(translatedText(*this, TaskFlowStage::tooltipSource(m_stage)));
    updateGeometry();
    update();
}

}  // namespace tolvarine
