// The persistent external agents' panel: the creation row (the note on locked models, the role picker of the
// roles that get model-backed agents, the model picker with the role's default or automatic choice first, then
// the role's compatible targets, and the start button), one card per agent session keyed by its id (or the hint
// while there is none), a divider and the local session history. Both pickers write the hub only on the user's
// pick; a refill on a refresh sets nothing. Each card's buttons call the agent controller's operation for its
// session, and each card's draft editor writes the hub's draft of its session.
#pragma once

// Before the rest: moc cannot read <compare> (through the id) until a Qt header came first.
#include <QObject>

#include "foundation/AgentRole.hpp"
#include "panels/SlicedRows.hpp"
#include "state/WorkbenchField.hpp"
#include "window/ExternalAgentCard.hpp"

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QVBoxLayout;

namespace tolvarine {

class ElidingLabel;
class ExternalSessionHistory;
class WorkbenchButton;
class WorkbenchPicker;
class WorkbenchViewModel;

class ExternalAgentSection : public QWidget {
    Q_OBJECT

public:
    ExternalAgentSection(WorkbenchViewModel& viewModel, QWidget* parent = nullptr);

    /// chief, planner, implementer, reviewer, specialist: every role but the deterministic ones.
    static std::vector<AgentRole> agentRoles();

    /// The fields the cards read (beside approval).
    static WorkbenchFieldSet cardFields();

    /// Shows the hub's choice of role and model, the role's targets, approval and whether any session exists.
    void show(bool approved);
    /// Shows the sessions' cards: the sessions, their queues and approval when `sessions`, else only the drafts.
    /// Many new cards are built a few at a time over turns of the event loop; a card built later shows the
    /// hub's state of then.
    void showCards(bool approved, bool sessions);
    /// True while new cards still wait to be built in a later turn.
    bool buildingCards() const;

    WorkbenchPicker* rolePicker() const { return m_role; }
    WorkbenchPicker* modelPicker() const { return m_model; }
    WorkbenchButton* startButton() const { return m_start; }
    ElidingLabel* emptyText() const { return m_empty; }
    std::vector<ExternalAgentCard*> cards() const { return m_cards.rows(); }
    ExternalAgentCard* card(const Uuid& sessionID) const { return m_cards.row(sessionID.text()); }
    ExternalSessionHistory* history() const { return m_history; }

    /// Its height at its own width (see OwnWidthHint).
    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    /// Updates every card that is built and builds as many new ones as the turn allows.
    void showSessionCards();
    /// A slice of new cards: with the spares made and filled in an earlier turn, else those now and the slice later.
    void resumeCards();
    /// A new card, hidden, kept as a spare.
    void makeSpare();
    /// The width the list gives its cards (the section's own before the list was first laid out).
    int cardWidth() const;
    /// Fills spares with the `next` sessions to be shown that have none filled yet; true when it filled any. The
    /// slice that shows them shows each session's state of then over it, which changes only what changed since.
    bool fillSpares(const std::vector<const ExternalAgentSession*>& next);
    /// Shows `session` with its queue, draft and approval on `card`.
    void fill(ExternalAgentCard& card, const ExternalAgentSession& session) const;
    void cardPressed(ExternalAgentCard::Button button, const Uuid& sessionID, bool drawnRunning);

    WorkbenchViewModel& m_viewModel;
    WorkbenchPicker* m_role;
    WorkbenchPicker* m_model;
    WorkbenchButton* m_start;
    ElidingLabel* m_empty;
    QVBoxLayout* m_cardsLayout;
    SlicedRows<ExternalAgentCard> m_cards;
    ExternalSessionHistory* m_history;
    bool m_approved = false;
    /// The next new cards, made and filled ahead in a turn of their own, hidden.
    std::vector<ExternalAgentCard*> m_spares;
};

}  // namespace tolvarine
