/*
 * Shows the newest entries of a transcript as a column of rows, or a placeholder text while there
 * are none. The list cuts the entries to the last `shownEntries` and hands them to the keyed rows,
 * which pair entries with rows by entry id. A row keeps the time, text and style it last showed
 * and touches its labels only where the new entry differs, so showing an unchanged entry again
 * costs little. Time texts depend on the locale, so a locale change writes them again from the
 * kept creation times.
 */
#include "panels/TranscriptEntryList.hpp"

#include "interface/WorkbenchStyle.hpp"
#include "interface/WorkbenchText.hpp"
#include "panels/PanelText.hpp"
#include "panels/PanelWidgets.hpp"
#include "panels/SelectableText.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace tolvarine {

TranscriptEntryList::TranscriptEntryList(std::string emptyText, QWidget* parent)
    : QWidget(parent),
      m_emptyText(PanelWidgets::lines(0, TextStyle::caption, this)),
      m_divider(PanelWidgets::divider(this)),
      m_layout(new QVBoxLayout()),
      m_rows(*m_layout, KeyedRows<TranscriptEntryRow>::Spare::reused) {
    setObjectName(QStringLiteral("transcript"));
    m_emptyText->setObjectName(QStringLiteral("emptyTranscript"));
    m_emptyText->setSource(std::move(emptyText));
    WorkbenchStyle::setForeground(*m_emptyText, Tint::secondary);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(6);
    outer->addWidget(m_emptyText);
    outer->addWidget(m_divider);
    // `m_layout` was made without a parent because `m_rows` needs it in the initializer list;
    // adding it here gives it to `outer`.
    outer->addLayout(m_layout);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(6);
    m_divider->hide();
}

void TranscriptEntryList::show(std::span<const Entry> entries) {
    // The smaller of size and limit is taken first, so the unsigned offset can't wrap: with a
    // limit of 100, 130 entries start at 30, while 40 entries start at 0.
    const auto shown = entries.subspan(entries.size() - std::min(entries.size(), shownEntries));
    m_emptyText->setVisible(shown.empty());
    m_divider->setVisible(!shown.empty());
    m_rows.show(
        shown, [](const Entry& entry) { return entry.id.text(); },
        [this](const Entry&) { return new TranscriptEntryRow(this); },
        [](TranscriptEntryRow& row, const Entry& entry) { row.show(entry); });
}

void TranscriptEntryList::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LocaleChange) {
        for (TranscriptEntryRow* row : m_rows.rows()) row->showTime();
    }
    QWidget::changeEvent(event);
}

TranscriptEntryRow::TranscriptEntryRow(QWidget* parent)
    : QWidget(parent),
      m_kind(new WorkbenchText(std::string(), this)),
      m_time(new QLabel(this)),
      m_text(new SelectableText(this)) {
    m_kind->setObjectName(QStringLiteral("kind"));
    m_time->setObjectName(QStringLiteral("time"));
    m_text->setObjectName(QStringLiteral("text"));
    WorkbenchStyle::apply(*m_kind, TextStyle::caption);
    PanelWidgets::setWeight(*m_kind, QFont::DemiBold);
    WorkbenchStyle::apply(*m_time, TextStyle::caption2);
    WorkbenchStyle::setForeground(*m_time, Tint::secondary);
    m_time->setTextFormat(Qt::PlainText);
    WorkbenchStyle::apply(*m_text, TextStyle::caption);
    // An agent's text, whole and as written (never rich text, never a link), laid out once per width: a
    // streaming turn changes it many times a second.

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);
    auto* header = new QHBoxLayout();
    header->setSpacing(6);
    header->addWidget(m_kind);
    header->addStretch(1);
    header->addWidget(m_time);
    layout->addLayout(header);
    layout->addWidget(m_text);
    layout->addWidget(PanelWidgets::divider(this));
}

void TranscriptEntryRow::show(const TranscriptEntryList::Entry& entry) {
    if (m_kind->source() != entry.kind) m_kind->setSource(entry.kind);
    // `m_textUpdates` at zero marks a row that has shown nothing yet, so its first entry is
    // written even if it equals the members' initial values. This check has to stay ahead of the
    // text's, which raises the counter.
    if (m_textUpdates == 0 || m_createdAt != entry.createdAt) {
        m_createdAt = entry.createdAt;
        showTime();
    }
    if (m_textUpdates == 0 || m_shownText != entry.text) {
        m_shownText = entry.text;
        m_text->setText(verbatimText(entry.text));
        ++m_textUpdates;
    }
    // A row shown again for another entry may change its style.
    if (entry.secondary != m_secondary) {
        m_secondary = entry.secondary;
        if (m_secondary) {
            WorkbenchStyle::setForeground(*m_text, Tint::secondary);
        } else {
            WorkbenchStyle::clearForeground(*m_text);
        }
    }
}

// Reads only the kept `m_createdAt`, so it can run without an entry at hand.
void TranscriptEntryRow::showTime() {
    m_time->setText(PanelText::timeOfDay(m_createdAt, locale()));
}

}  // namespace tolvarine
