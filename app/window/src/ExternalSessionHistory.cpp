#include "window/ExternalSessionHistory.hpp"

#include "interface/WorkbenchText.hpp"
#include "interface/WorkbenchTextField.hpp"
#include "panels/FieldBinding.hpp"
#include "panels/LayoutFromTop.hpp"
#include "panels/OwnWidthHint.hpp"
#include "panels/PanelText.hpp"
#include "panels/PanelWidgets.hpp"
#include "panels/SlicedRows.hpp"
#include "panels/SymbolLabel.hpp"
#include "panels/TurnSlices.hpp"
#include "state/AgentSessionController.hpp"
#include "state/WorkbenchViewModel.hpp"
#include "window/ExternalSessionHistoryRow.hpp"
#include "window/FixedLines.hpp"

#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <span>
#include <vector>

namespace tolvarine {
namespace {

/// A row costs a millisecond or more with its texts, and so does refilling a row with another hit: one before their
/// cost is known, then as many as the budget holds, at most eight a turn, and in a refresh of the panel (a search's
/// answer, an agent's change) at most two, whose turn has work of its own; the rest follow in turns of their own.
constexpr RowPace rowPace{.budget = std::chrono::milliseconds(8), .firstRows = 1, .mostRows = 8, .wholeRows = 2};

}  // namespace

WorkbenchFieldSet ExternalSessionHistory::shownFields() {
    return {WorkbenchField::externalAgentSessionArchive, WorkbenchField::externalSessionSearchQuery,
            WorkbenchField::externalSessionSearchHits};
}

ExternalSessionHistory::ExternalSessionHistory(WorkbenchViewModel& viewModel, QWidget* parent)
    : QWidget(parent),
      m_viewModel(viewModel),
      m_count(new WorkbenchText(std::string(), this)),
      m_search(new WorkbenchTextField("Search session name, project, thread, status, or bounded transcript summary",
                                      WorkbenchTextField::Axis::horizontal, this)),
      m_noHistory(fixedLines("No persisted session history is available for this local project database.",
                             TextStyle::caption, this)),
      m_noMatch(new QWidget(this)),
      m_rowsLayout(new QVBoxLayout),
      m_rows(*m_rowsLayout, decltype(m_rows)::Spare::reused),
      m_slices(
          new TurnSlices([this] { showResults(true); }, rowPace.budget, rowPace.firstRows, rowPace.mostRows, this)),
      m_deferred(new QTimer(this)) {
    // A timer, not a queued call: the layout and drawing of the turn before come first.
    m_deferred->setSingleShot(true);
    m_deferred->setInterval(0);
    connect(m_deferred, &QTimer::timeout, this, [this] { runDeferred(); });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto* header = new QHBoxLayout;
    auto* title = new SymbolLabel("clock.arrow.circlepath", 1, TextStyle::headline, this);
    title->setText("Local Session History", TextMode::translated);
    title->setObjectName(QStringLiteral("sessionHistoryTitle"));
    header->addWidget(title, 1, Qt::AlignVCenter);
    m_count->setObjectName(QStringLiteral("storedSessions"));
    WorkbenchStyle::apply(*m_count, TextStyle::caption);
    WorkbenchStyle::setForeground(*m_count, Tint::secondary);
    header->addWidget(m_count, 0, Qt::AlignVCenter);
    layout->addLayout(header);
    m_search->setObjectName(QStringLiteral("sessionSearch"));
    layout->addWidget(m_search);
    auto* note = PanelWidgets::lines(0, TextStyle::caption2, this);
    note->setSource(
        "Read-only search over bounded, redacted summaries. Raw prompts and command output are excluded, and no "
        "secondary search index is persisted.",
        TextMode::translated);
    WorkbenchStyle::setForeground(*note, Tint::secondary);
    layout->addWidget(note);

    m_noHistory->setObjectName(QStringLiteral("noSessionHistory"));
    layout->addWidget(m_noHistory);

    // The empty state: a title with its symbol over a hint, centred across the whole width.
    m_noMatch->setObjectName(QStringLiteral("noMatchingSessions"));
    auto* empty = new QVBoxLayout(m_noMatch);
    empty->setContentsMargins(0, 12, 0, 12);
    empty->setSpacing(6);
    auto* emptyTitle = new SymbolLabel("magnifyingglass", 1, TextStyle::headline, m_noMatch);
    emptyTitle->setText("No Matching Sessions", TextMode::translated);
    emptyTitle->keepWhole();
    empty->addWidget(emptyTitle, 0, Qt::AlignHCenter);
    auto* hint = PanelWidgets::lines(0, TextStyle::caption, m_noMatch);
    hint->setSource("Try a project, thread, role, status, or phrase from a bounded assistant summary.",
                    TextMode::translated);
    hint->setAlignment(Qt::AlignHCenter);
    WorkbenchStyle::setForeground(*hint, Tint::secondary);
    empty->addWidget(hint);
    layout->addWidget(m_noMatch);

    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(0);
    layout->addLayout(m_rowsLayout);

    connect(m_search, &WorkbenchTextField::textEdited, this, [this](const QString& text) {
        m_viewModel.set<WorkbenchField::externalSessionSearchQuery>(text.toStdString());
    });
}

void ExternalSessionHistory::show(const WorkbenchFieldSet& changed, bool all) {
    const auto& state = m_viewModel.state();
    if (all || changed.contains(WorkbenchField::externalAgentSessionArchive)) {
        m_count->setSource(PanelText::integer(static_cast<std::int64_t>(state.externalAgentSessionArchive.size())) +
                           " stored");
    }
    if (all || changed.contains(WorkbenchField::externalSessionSearchQuery)) {
        FieldBinding::showText(*m_search, state.externalSessionSearchQuery);
    }
    // One search for each query and archive, however often the view is drawn; its answer comes back as hits. A
    // keystroke searches at once. A changed archive (an agent streaming, the first showing) waits for a turn of
    // its own: its copy for the search costs the GUI thread a few milliseconds, and changes that come meanwhile
    // join it.
    if (!all && changed.contains(WorkbenchField::externalSessionSearchQuery)) {
        m_searchDue = false;
        ++m_searches;
        m_viewModel.agents().externalSessionSearchResults();
    } else if (all || changed.contains(WorkbenchField::externalAgentSessionArchive)) {
        m_searchDue = true;
    }
    if (all || changed.intersects(shownFields())) {
        if (m_held || m_searchDue) {
            m_resultsDue = true;
        } else {
            showResults(false);
        }
    }
    if (!m_held && (m_searchDue || m_resultsDue)) m_deferred->start();
}

void ExternalSessionHistory::hold(bool held) {
    m_held = held;
    if (!held && (m_searchDue || m_resultsDue)) m_deferred->start();
}

void ExternalSessionHistory::runDeferred() {
    if (m_held) return;
    if (m_searchDue) {
        m_searchDue = false;
        ++m_searches;
        m_viewModel.agents().externalSessionSearchResults();
        // The rows in a later turn than the search.
        if (m_resultsDue) m_deferred->start();
        return;
    }
    if (m_resultsDue) {
        m_resultsDue = false;
        showResults(true);
    }
}

void ExternalSessionHistory::showResults(bool ownTurn) {
    const auto& state = m_viewModel.state();
    const bool noHistory = state.externalAgentSessionArchive.empty();
    static const std::vector<ExternalSessionSearchResult> none;
    const auto& hits = noHistory ? none : state.externalSessionSearchHits;
    m_noHistory->setVisible(noHistory);
    m_noMatch->setVisible(!noHistory && hits.empty());
    const std::string& query = state.externalSessionSearchQuery;
    // The best hits first, and as much as this turn allows: new rows for later hits, and the text of rows that
    // show other hits now, follow in later turns, from the hits published then. A row that is refilled later
    // keeps its former text until then.
    const std::size_t allowance = ownTurn ? m_slices->allowance() : std::min(m_slices->allowance(), rowPace.wholeRows);
    const std::size_t count = std::min(hits.size(), m_rows.size() + allowance);
    std::size_t work = 0;
    bool more = count < hits.size();
    std::size_t made = 0;
    const auto start = TurnSlices::threadTime();
    // New rows are shown together by the keyed rows, where the list will hold them.
    m_rows.show(
        std::span(hits).first(count), [](const ExternalSessionSearchResult& hit) { return hit.id().text(); },
        [this, &made](const ExternalSessionSearchResult&) {
            ++made;
            return new ExternalSessionHistoryRow(this);
        },
        [&](ExternalSessionHistoryRow& row, const ExternalSessionSearchResult& hit) {
            if (row.shows(hit, query)) return;
            if (row.filled() && work >= allowance) {
                more = true;
                return;
            }
            row.show(hit, query);
            ++work;
        });
    // The rows' own time, their making, texts and lines at the list's width; the rest of the turn is the layout
    // and drawing of what holds them, which the slices count apart.
    const auto rowsTime = TurnSlices::threadTime() - start;
    // The new rows at the list's end, and what holds them grown from the top (when shown): left to Qt, every
    // panel above them in sight would be drawn again for each slice of rows, though nothing there changed.
    if (made > 0) layOutFromTop(*m_rowsLayout);
    m_slices->sliced(work, more, rowsTime);
}

bool ExternalSessionHistory::buildingRows() const {
    return m_slices->pending() || m_searchDue || m_resultsDue;
}

QSize ExternalSessionHistory::sizeHint() const {
    return ownWidthHint(*this);
}

}  // namespace tolvarine
