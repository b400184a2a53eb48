/*
 * Shows an agent's waiting follow-ups as a rounded box: a count, a restore button, a note on the
 * queue's state and one row for each item. The box's show passes the items to a row list keyed by
 * item id, which has rows made and filled through callbacks. A press on a row's mark travels from
 * the row to the box and on to the box's owner; the row itself stays until show brings a list
 * without it.
 */
#include "window/ExternalAgentQueueBox.hpp"

#include "foundation/EnumNames.hpp"
#include "interface/SystemSymbol.hpp"
#include "interface/WorkbenchButton.hpp"
#include "interface/WorkbenchText.hpp"
#include "panels/ElidingLabel.hpp"
#include "panels/PanelText.hpp"
#include "panels/PanelWidgets.hpp"
#include "panels/SymbolLabel.hpp"
#include "sessions/ExternalAgentSession.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

namespace tolvarine {

// The remove callback moves into the click handler, which reads m_id at the click, so a row given
// another item removes that one. A row has no item until show is called.
ExternalAgentQueueRow::ExternalAgentQueueRow(std::function<void(const Uuid&)> remove, QWidget* parent)
    : QWidget(parent), m_text(PanelWidgets::lines(2, TextStyle::caption, this)), m_remove(new QToolButton(this)) {
    m_text->setObjectName(QStringLiteral("queuedItem"));
    m_remove->setObjectName(QStringLiteral("removeQueuedFollowUp"));
    m_remove->setAutoRaise(true);
    // The mark as text: a theme icon that draws nothing would leave the button unseen.
    m_remove->setText(SystemSymbol::fallbackText("xmark.circle"));
    m_remove->setToolButtonStyle(Qt::ToolButtonTextOnly);
    connect(m_remove, &QToolButton::clicked, this, [this, remove = std::move(remove)] { remove(m_id); });
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(m_text, 1, Qt::AlignTop);
    row->addWidget(m_remove, 0, Qt::AlignTop);
}

// The place is compared as well as the item: when the first of three is removed, the other two are
// unchanged but must be renumbered 1 and 2. The test for empty text makes a new row write itself
// even if its initial values happen to match.
void ExternalAgentQueueRow::show(std::size_t position, const SupervisorQueueItem& item) {
    if (m_position == position && m_item == item && !m_text->fullText().isEmpty()) return;
    m_id = item.id;
    m_position = position;
    m_item = item;
    showText();
}

// Writes the place, the state in brackets and the text, as in "2. [state] text". The tip is set
// here too, since it is translated and has to follow the language.
void ExternalAgentQueueRow::showText() {
    // The place and the state are the interface's; the text is the user's own, shown as typed.
    const QString shown = PanelText::qt(PanelText::integer(static_cast<std::int64_t>(m_position)) + ". [") +
                          translatedText(*this, enumName(m_item.state)) + QStringLiteral("] ") +
                          PanelText::qt(m_item.text);
    m_text->setFullText(shown);
    const QString tip = translatedText(*this, "Remove queued follow-up");
    m_remove->setToolTip(tip);
    // The button's own text is just a mark, so a screen reader gets the tip's words as its name.
    m_remove->setAccessibleName(tip);
}

void ExternalAgentQueueRow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The box numbers its rows from 1, so a place above 0 means the row has an item to write
    // again.
    if (event->type() == QEvent::LocaleChange && m_position > 0) showText();
}

// The restore action carries no id, because the box's owner knows the session. The rows' layout
// has to exist before the row list that is built on it.
ExternalAgentQueueBox::ExternalAgentQueueBox(Actions actions, QWidget* parent)
    : PanelCard(8, 6, 6, parent),
      m_actions(std::move(actions)),
      m_count(new SymbolLabel("list.number", 1, TextStyle::caption, this)),
      m_restore(new WorkbenchButton(
          "Restore Next", [this] { m_actions.restoreNext(); }, this)),
      m_state(PanelWidgets::lines(0, TextStyle::caption2, this)),
      m_rowsLayout(new QVBoxLayout),
      m_rows(*m_rowsLayout) {
    m_count->setObjectName(QStringLiteral("queuedCount"));
    m_restore->setObjectName(QStringLiteral("restoreNextFollowUp"));
    WorkbenchStyle::apply(*m_restore, TextStyle::caption);
    m_state->setObjectName(QStringLiteral("queueState"));
    WorkbenchStyle::setForeground(*m_state, Tint::secondary);
    auto* header = new QHBoxLayout;
    header->addWidget(m_count, 1, Qt::AlignVCenter);
    header->addWidget(m_restore, 0, Qt::AlignVCenter);
    contentLayout()->addLayout(header);
    contentLayout()->addWidget(m_state);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(6);
    contentLayout()->addLayout(m_rowsLayout);
}

// The opening words carry no closing mark, because each ending brings its own, a full stop or a
// semicolon. Whether the session can resume picks the ending, and the same test decides in show
// whether the restore button is visible, so note and button agree.
std::string ExternalAgentQueueBox::stateText(const ExternalAgentSession& session) {
    const auto status = session.status();
    if (status == CodexAppServerTranscriptStatus::running) {
        return "Persisted locally; items run in order only after normal completion during this app launch.";
    }
    return "Queue paused after " + enumString(status) +
           (session.canResume() ? ". Relaunch never resumes it silently; restore one item for review."
                                : "; the persistent thread is unavailable, so items can only be kept or removed.");
}

void ExternalAgentQueueBox::show(const ExternalAgentSession& session, const std::vector<SupervisorQueueItem>& items) {
    m_count->setText(PanelText::integer(static_cast<std::int64_t>(items.size())) + " queued", TextMode::translated);
    m_restore->setVisible(session.canResume());
    m_state->setSource(stateText(session), TextMode::translated);
    // Raised before each row is filled, so the first row filled gets place 1.
    std::size_t position = 0;
    m_rows.show(
        items, [](const SupervisorQueueItem& item) { return item.id.text(); },
        [this](const SupervisorQueueItem&) {
            return new ExternalAgentQueueRow([this](const Uuid& id) { m_actions.remove(id); }, this);
        },
        [&position](ExternalAgentQueueRow& row, const SupervisorQueueItem& item) { row.show(++position, item); });
}

// Takes the place of the base card's painting, which is not called. The corners outside the
// rounded outline stay unpainted and let the card behind show through.
void ExternalAgentQueueBox::paintEvent(QPaintEvent*) {
    // On the window's colour, inside the card's control colour.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()), 6, 6);
    painter.fillPath(outline, palette().color(QPalette::Window));
}

}  // namespace tolvarine
