// The local session history that closes the persistent agents' panel: how many sessions are stored, a search
// field bound to the hub's query, and the hits the hub's search published, or why there are none. Each change of
// the query or of the archive asks the hub once for its search, which runs off the GUI thread; the rows follow
// the published hits, keyed by session id; many new rows are built a few at a time over turns of the event loop.
#pragma once

#include "panels/KeyedRows.hpp"
#include "state/WorkbenchField.hpp"

#include <QWidget>

class QTimer;
class QVBoxLayout;

namespace tolvarine {

class ElidingLabel;
class ExternalSessionHistoryRow;
class SymbolLabel;
class TurnSlices;
class WorkbenchText;
class WorkbenchTextField;
class WorkbenchViewModel;

class ExternalSessionHistory : public QWidget {
    Q_OBJECT

public:
    explicit ExternalSessionHistory(WorkbenchViewModel& viewModel, QWidget* parent = nullptr);

    /// The fields the history reads.
    static WorkbenchFieldSet shownFields();

    /// Shows what changed of its fields (everything with `all`); searches again when the query or the archive
    /// changed.
    void show(const WorkbenchFieldSet& changed, bool all);

    /// While held, new rows and a search for a changed archive wait; they follow in later turns once released.
    /// A change of the query still searches at once.
    void hold(bool held);

    /// How often the history asked the hub for a search.
    int searches() const { return m_searches; }

    WorkbenchText* countText() const { return m_count; }
    WorkbenchTextField* searchField() const { return m_search; }
    ElidingLabel* noHistoryText() const { return m_noHistory; }
    QWidget* noMatchView() const { return m_noMatch; }
    std::vector<ExternalSessionHistoryRow*> rows() const { return m_rows.rows(); }
    /// True while rows of later hits, or a search, still wait for a later turn.
    bool buildingRows() const;

    /// Its height at its own width (see OwnWidthHint).
    QSize sizeHint() const override;

private:
    /// As many rows as the turn allows: a slice's or a deferred turn's share with `ownTurn`, else a refresh's.
    void showResults(bool ownTurn);
    /// Runs what waits: the search first, the rows in a turn after it.
    void runDeferred();

    WorkbenchViewModel& m_viewModel;
    WorkbenchText* m_count;
    WorkbenchTextField* m_search;
    ElidingLabel* m_noHistory;
    QWidget* m_noMatch;
    QVBoxLayout* m_rowsLayout;
    KeyedRows<ExternalSessionHistoryRow> m_rows;
    TurnSlices* m_slices;
    QTimer* m_deferred;
    bool m_held = false;
    bool m_searchDue = false;
    bool m_resultsDue = false;
    int m_searches = 0;
};

}  // namespace tolvarine
