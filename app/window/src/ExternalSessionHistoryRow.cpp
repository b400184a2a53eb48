/*
 * Lays out one search hit as a row: name, status and date on top, then role, folder and thread,
 * then the matched fields and an excerpt. The labels are made once and stay blank until show fills
 * them, so the same row can later be refilled with another hit. It keeps the hit and its matched
 * line as the record of what stands on screen; shows and show compare against that record before
 * any label is touched. The date is worked out from the kept hit, so a change of locale can redo
 * it alone.
 */
#include "window/ExternalSessionHistoryRow.hpp"

#include "foundation/EnumNames.hpp"
#include "foundation/Text.hpp"
#include "interface/WorkbenchText.hpp"
#include "panels/ElidingLabel.hpp"
#include "panels/PanelText.hpp"
#include "panels/PanelWidgets.hpp"

#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <chrono>

namespace tolvarine {

// Gives an empty string when the query is blank or the hit names no fields, and show hides the
// line on that. A query of spaces counts as blank even if the hit lists fields. Two fields named a
// and b give "Matched: a, b".
std::string ExternalSessionHistoryRow::matchedText(const ExternalSessionSearchResult& result, std::string_view query) {
    if (trimmed(query).empty() || result.matchedFields.empty()) return {};
    std::string text = "Matched: ";
    for (std::size_t index = 0; index < result.matchedFields.size(); ++index) {
        if (index > 0) text += ", ";
        text += enumName(result.matchedFields[index]);
    }
    return text;
}

ExternalSessionHistoryRow::ExternalSessionHistoryRow(QWidget* parent)
    : QWidget(parent),
      m_name(PanelWidgets::lines(1, TextStyle::body, this)),
      m_status(new WorkbenchText(std::string(), this)),
      m_date(new WorkbenchText(std::string(), TextMode::verbatim, this)),
      m_role(new WorkbenchText(std::string(), this)),
      m_path(new ElidingLabel(1, ElidingLabel::Elision::middle, this)),
      m_thread(PanelWidgets::lines(1, TextStyle::caption2, this, TextDesign::monospaced)),
      m_matched(PanelWidgets::lines(2, TextStyle::caption2, this)),
      m_snippet(PanelWidgets::lines(3, TextStyle::caption, this)) {
    m_name->setObjectName(QStringLiteral("sessionName"));
    PanelWidgets::setWeight(*m_name, QFont::DemiBold);
    m_status->setObjectName(QStringLiteral("sessionStatus"));
    WorkbenchStyle::apply(*m_status, TextStyle::caption);
    m_date->setObjectName(QStringLiteral("sessionUpdated"));
    m_role->setObjectName(QStringLiteral("sessionRole"));
    m_path->setObjectName(QStringLiteral("sessionPath"));
    m_thread->setObjectName(QStringLiteral("sessionThread"));
    m_matched->setObjectName(QStringLiteral("sessionMatched"));
    m_snippet->setObjectName(QStringLiteral("sessionSnippet"));
    // The thread and matched labels got their caption2 style when they were made, so they join
    // only the colour loop below.
    for (QWidget* secondary : std::initializer_list<QWidget*>{m_date, m_role, m_path}) {
        WorkbenchStyle::apply(*secondary, TextStyle::caption2);
    }
    for (QWidget* secondary : std::initializer_list<QWidget*>{m_date, m_role, m_path, m_thread, m_matched}) {
        WorkbenchStyle::setForeground(*secondary, Tint::secondary);
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 7, 0, 7);
    layout->setSpacing(5);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(m_name, 1, Qt::AlignVCenter);
    header->addWidget(m_status, 0, Qt::AlignVCenter);
    header->addWidget(m_date, 0, Qt::AlignVCenter);
    layout->addLayout(header);
    auto* details = new QHBoxLayout;
    details->setSpacing(8);
    details->addWidget(m_role, 0, Qt::AlignVCenter);
    // Folder and thread share the spare width equally; when show hides the thread, the folder gets
    // all of it.
    details->addWidget(m_path, 1, Qt::AlignVCenter);
    details->addWidget(m_thread, 1, Qt::AlignVCenter);
    layout->addLayout(details);
    layout->addWidget(m_matched);
    layout->addWidget(m_snippet);
}

// False for a row that was never filled. The matched line is compared too, because the same hit
// can gain or lose it with the query; a new query that leaves both equal needs no refill.
bool ExternalSessionHistoryRow::shows(const ExternalSessionSearchResult& result, std::string_view query) const {
    return m_shown == result && matchedText(result, query) == m_matchedShown;
}

void ExternalSessionHistoryRow::show(const ExternalSessionSearchResult& result, std::string_view query) {
    auto matched = matchedText(result, query);
    if (m_shown == result && matched == m_matchedShown) return;
    // Set before the labels, since showDate at the end reads the date from here.
    m_shown = result;
    m_matchedShown = std::move(matched);
    const auto& session = result.session;
    const auto status = session.transcript.status;
    // Names, folders, threads and excerpts are data: shown as they are.
    m_name->setSource(session.name, TextMode::verbatim);
    m_status->setSource(enumString(status), TextMode::translated);
    // Set on each refill: a reused row may still be green from a completed session.
    WorkbenchStyle::setForeground(*m_status,
                                  status == CodexAppServerTranscriptStatus::completed ? Tint::green : Tint::secondary);
    m_role->setSource(enumString(session.role), TextMode::translated);
    m_path->setSource(session.projectPath, TextMode::verbatim);
    const auto thread = session.persistentThreadID();
    // Without a thread the label keeps its former text, but hidden.
    m_thread->setVisible(thread.has_value());
    if (thread) m_thread->setSource("thread " + *thread, TextMode::translated);
    m_matched->setVisible(!m_matchedShown.empty());
    m_matched->setSource(m_matchedShown, TextMode::translated);
    m_snippet->setSource(result.snippet, TextMode::verbatim);
    showDate();
}

void ExternalSessionHistoryRow::showDate() {
    // A locale change can reach a row before its first hit.
    if (!m_shown) return;
    // Qt counts in milliseconds, so finer parts are cut off: 1.2345 s becomes 1234.
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(m_shown->session.updatedAt.time_since_epoch()).count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(milliseconds).toLocalTime();
    const QLocale shownLocale = locale();
    m_date->setSource((shownLocale.toString(local.date(), QLocale::ShortFormat) + QStringLiteral(" ") +
                       shownLocale.toString(local.time(), QLocale::ShortFormat))
                          .toStdString(),
                      TextMode::verbatim);
}

void ExternalSessionHistoryRow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The date is stored as finished text in the old locale's format, so it has to be made again.
    if (event->type() == QEvent::LocaleChange) showDate();
}

}  // namespace tolvarine
