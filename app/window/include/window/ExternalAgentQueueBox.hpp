// The follow-up queue of one persistent agent inside its card: how many wait, whether the next may be restored
// into the draft, what happens to the queue now, and each item with its place, state and text and a button
// that removes it. Shown only while the queue holds an item.
#pragma once

// Before the rest: moc cannot read <compare> (through the id) until a Qt header came first.
#include <QObject>

#include "foundation/Uuid.hpp"
#include "panels/KeyedRows.hpp"
#include "panels/PanelCard.hpp"
#include "sessions/SupervisorQueueItem.hpp"

#include <functional>
#include <string>
#include <vector>

class QToolButton;

namespace tolvarine {

class ElidingLabel;
class SymbolLabel;
class WorkbenchButton;
struct ExternalAgentSession;

/// One queued item: "2. [queued] text" on at most two lines, and its remove button.
class ExternalAgentQueueRow : public QWidget {
    Q_OBJECT

public:
    ExternalAgentQueueRow(std::function<void(const Uuid&)> remove, QWidget* parent = nullptr);

    /// "1. [" + the state's name (translated) + "] " and the item's text, verbatim.
    void show(std::size_t position, const SupervisorQueueItem& item);

    ElidingLabel* text() const { return m_text; }
    QToolButton* removeButton() const { return m_remove; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void showText();

    Uuid m_id;
    std::size_t m_position = 0;
    SupervisorQueueItem m_item;
    ElidingLabel* m_text;
    QToolButton* m_remove;
};

class ExternalAgentQueueBox : public PanelCard {
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> restoreNext;
        std::function<void(const Uuid& followUpID)> remove;
    };

    explicit ExternalAgentQueueBox(Actions actions, QWidget* parent = nullptr);

    /// What the queue does now: kept in order while the agent runs; paused after its run, to be restored one
    /// item at a time when the thread can go on, or only kept or removed when it cannot.
    static std::string stateText(const ExternalAgentSession& session);

    void show(const ExternalAgentSession& session, const std::vector<SupervisorQueueItem>& items);

    SymbolLabel* countLabel() const { return m_count; }
    WorkbenchButton* restoreButton() const { return m_restore; }
    ElidingLabel* stateLabel() const { return m_state; }
    std::vector<ExternalAgentQueueRow*> rows() const { return m_rows.rows(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Actions m_actions;
    SymbolLabel* m_count;
    WorkbenchButton* m_restore;
    ElidingLabel* m_state;
    QVBoxLayout* m_rowsLayout;
    KeyedRows<ExternalAgentQueueRow> m_rows;
};

}  // namespace tolvarine
