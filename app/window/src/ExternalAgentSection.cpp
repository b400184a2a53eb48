#include "window/ExternalAgentSection.hpp"

#include "foundation/EnumNames.hpp"
#include "interface/WorkbenchButton.hpp"
#include "interface/WorkbenchPicker.hpp"
#include "models/ModelBindingResolver.hpp"
#include "panels/ElidingLabel.hpp"
#include "panels/FieldBinding.hpp"
#include "panels/FlowLayout.hpp"
#include "panels/ModelPickerOptions.hpp"
#include "panels/OwnWidthHint.hpp"
#include "panels/PanelWidgets.hpp"
#include "panels/SymbolButton.hpp"
#include "state/AgentSessionController.hpp"
#include "state/TaskPipelineController.hpp"
#include "state/WorkbenchViewModel.hpp"
#include "window/ExternalSessionHistory.hpp"
#include "window/FixedLines.hpp"

#include <QComboBox>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <utility>

namespace tolvarine {
namespace {

/// Cards cost most of a frame each with their layout: one before their cost is known, at most two a turn, and none
/// in a refresh of the panel, whose turn has work of its own; in the turns the panels' cards share. A slice fills
/// the spares made in a turn before it: a card made in the slice costs about twice as much, which the slices'
/// measure of mixed cards takes for less (four a turn took up to 15 ms).
constexpr std::size_t mostCardsASlice = 2;

RowPace cardPace() {
    return {.budget = std::chrono::milliseconds(8),
            .firstRows = 1,
            .mostRows = mostCardsASlice,
            .wholeRows = 0,
            .turns = TurnBudget::panels()};
}

const std::string& draftOf(const WorkbenchState& state, const Uuid& id) {
    static const std::string none;
    const auto found = state.externalAgentReplyDrafts.find(id);
    return found == state.externalAgentReplyDrafts.end() ? none : found->second;
}

}  // namespace

std::vector<AgentRole> ExternalAgentSection::agentRoles() {
    std::vector<AgentRole> roles;
    for (const AgentRole role : allCases<AgentRole>()) {
        if (!ModelBindingResolver::isDeterministic(role)) roles.push_back(role);
    }
    return roles;
}

ExternalAgentSection::ExternalAgentSection(WorkbenchViewModel& viewModel, QWidget* parent)
    : QWidget(parent),
      m_viewModel(viewModel),
      m_role(new WorkbenchPicker("Role", this)),
      m_model(new WorkbenchPicker("Model", this)),
      m_start(SymbolButton::make(
          "startProjectAgent", "Start Project Agent", "play.circle", WorkbenchButton::Role::normal,
          [&viewModel] { viewModel.agents().startAgentInSelectedProject(); }, this)),
      m_empty(fixedLines("No persistent external agent sessions yet.", TextStyle::body, this)),
      m_cardsLayout(new QVBoxLayout),
      m_cards(
          *m_cardsLayout, *this, [this] { resumeCards(); }, cardPace()),
      m_history(new ExternalSessionHistory(viewModel, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto* creation = new FlowLayout(6, 6);
    // The wrapped texts keep their lines per width (ElidingLabel): a wrapped label of Qt's own breaks its text
    // into lines again whenever the column is laid out, as it is for every card that joins it.
    auto* note = fixedLines(
        "Each Agent locks an immutable Codex, Claude, or compatible-API model snapshot. "
        "Compatible API history is encrypted; CLI threads retain only runtime IDs.",
        TextStyle::caption, this);
    // On a line of its own: beside the two wide pickers a narrow column left it one word a line.
    layout->addWidget(note);
    creation->addStretch(1);
    m_role->setObjectName(QStringLiteral("newAgentRole"));
    m_role->comboBox()->setFixedWidth(130);
    m_model->setObjectName(QStringLiteral("newAgentModel"));
    // As wide as a long model name where the column has room; narrower, with the name elided, at the window's
    // least width, so the row still fits beside the start button.
    m_model->comboBox()->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_model->comboBox()->setMinimumContentsLength(40);
    m_model->comboBox()->setMinimumWidth(180);
    m_model->comboBox()->setMaximumWidth(250);
    std::vector<WorkbenchPicker::Option> roles;
    for (const AgentRole role : agentRoles()) {
        roles.push_back({std::string(enumName(role)), FieldBinding::pickerValue(role), TextMode::translated});
    }
    m_role->setOptions(std::move(roles));
    creation->addWidget(m_role);
    creation->addWidget(m_model);
    creation->addWidget(m_start);
    layout->addLayout(creation);
    m_empty->setObjectName(QStringLiteral("noAgentSessions"));
    layout->addWidget(m_empty);
    m_cardsLayout->setContentsMargins(0, 0, 0, 0);
    m_cardsLayout->setSpacing(12);
    layout->addLayout(m_cardsLayout);
    layout->addWidget(PanelWidgets::divider(this));
    m_history->setObjectName(QStringLiteral("externalSessionHistory"));
    layout->addWidget(m_history);

    // Only what the user picks reaches the hub; a role change keeps the chosen target.
    connect(m_role, &WorkbenchPicker::selected, this, [this](const QVariant& chosen) {
        if (auto role = FieldBinding::fieldValue<AgentRole>(chosen))
            m_viewModel.set<WorkbenchField::newAgentRole>(*role);
    });
    connect(m_model, &WorkbenchPicker::selected, this, [this](const QVariant& chosen) {
        m_viewModel.set<WorkbenchField::newAgentModelTargetID>(ModelPickerOptions::targetID(chosen));
    });
}

WorkbenchFieldSet ExternalAgentSection::cardFields() {
    return {WorkbenchField::externalAgentSessions, WorkbenchField::queuedExternalAgentFollowUps,
            WorkbenchField::externalAgentReplyDrafts};
}

void ExternalAgentSection::showCards(bool approved, bool sessions) {
    const auto& state = m_viewModel.state();
    if (!sessions) {
        // A keystroke in one draft: each card compares its draft, and only that one changes.
        for (auto* card : m_cards.rows()) card->showDraft(draftOf(state, card->sessionID()));
        return;
    }
    m_approved = approved;
    showSessionCards();
}

void ExternalAgentSection::showSessionCards() {
    const auto& state = m_viewModel.state();
    // The hint gives way to the first card in the slice that shows it: hidden before, it left the panel empty and
    // moved everything below it twice.
    if (state.externalAgentSessions.empty()) m_empty->show();
    // Every session that has its card; new ones a few a turn, each built from the hub's state of then.
    m_cards.show(
        state.externalAgentSessions, [](const ExternalAgentSession& session) { return session.id.text(); },
        [this](const ExternalAgentSession& session) {
            if (m_spares.empty()) makeSpare();
            // The spare filled with this session ahead, if any: the slice then finds its texts laid out.
            auto chosen = std::find_if(m_spares.begin(), m_spares.end(), [&](const ExternalAgentCard* spare) {
                return spare->sessionID() == session.id;
            });
            if (chosen == m_spares.end()) chosen = std::prev(m_spares.end());
            auto* card = *chosen;
            m_spares.erase(chosen);
            m_empty->hide();
            card->setObjectName(QString::fromStdString("agent-" + session.id.text()));
            return card;
        },
        [&](ExternalAgentCard& card, const ExternalAgentSession& session) { fill(card, session); });
    // The history's rows and search wait for turns of their own once every card is built.
    m_history->hold(!m_cards.complete());
}

void ExternalAgentSection::resumeCards() {
    // The next cards' widgets are made and filled with their sessions in a turn of their own, and the slice after
    // it only places and shows them: the slice and the drawing that follows it, one step for the user, then hold
    // no card's making and no text's layout. As many as a slice may show.
    const auto& sessions = m_viewModel.state().externalAgentSessions;
    std::vector<const ExternalAgentSession*> next;
    for (const auto& session : sessions) {
        if (next.size() == mostCardsASlice) break;
        if (m_cards.row(session.id.text()) == nullptr) next.push_back(&session);
    }
    if (next.empty() || !isVisible()) return showSessionCards();
    const bool made = m_spares.size() < next.size();
    while (m_spares.size() < next.size()) makeSpare();
    if (!fillSpares(next) && !made) return showSessionCards();
    // The slice follows in a later turn, from a refresh of its own, which schedules it.
    QTimer::singleShot(0, this, [this] { showSessionCards(); });
}

bool ExternalAgentSection::fillSpares(const std::vector<const ExternalAgentSession*>& next) {
    const auto filledWith = [this](const Uuid& id) {
        return std::find_if(m_spares.begin(), m_spares.end(),
                            [&](const ExternalAgentCard* spare) { return spare->sessionID() == id; });
    };
    // Spares filled with sessions that are not next (a session forgotten meanwhile) are filled again.
    std::vector<ExternalAgentCard*> unused;
    for (auto* spare : m_spares) {
        if (std::none_of(next.begin(), next.end(),
                         [&](const ExternalAgentSession* session) { return session->id == spare->sessionID(); })) {
            unused.push_back(spare);
        }
    }
    bool filled = false;
    for (const auto* session : next) {
        if (filledWith(session->id) != m_spares.end() || unused.empty()) continue;
        auto* spare = unused.back();
        unused.pop_back();
        fill(*spare, *session);
        // At the height its texts take at the list's width, as the slice will place it.
        spare->resize(cardWidth(), spare->sizeHint().height());
        spare->layout()->activate();
        filled = true;
    }
    return filled;
}

void ExternalAgentSection::fill(ExternalAgentCard& card, const ExternalAgentSession& session) const {
    static const std::vector<SupervisorQueueItem> empty;
    const auto& state = m_viewModel.state();
    const auto queue = state.queuedExternalAgentFollowUps.find(session.id);
    card.show(session, queue == state.queuedExternalAgentFollowUps.end() ? empty : queue->second, m_approved);
    card.showDraft(draftOf(state, session.id));
}

int ExternalAgentSection::cardWidth() const {
    return m_cardsLayout->geometry().width() > 0 ? m_cardsLayout->geometry().width() : width();
}

void ExternalAgentSection::makeSpare() {
    auto* spare =
        new ExternalAgentCard({.pressed = [this](ExternalAgentCard::Button button, const Uuid& id,
                                                 bool drawnRunning) { cardPressed(button, id, drawnRunning); },
                               .draftEdited =
                                   [this](const Uuid& id, const QString& draft) {
                                       m_viewModel.update<WorkbenchField::externalAgentReplyDrafts>(
                                           [&](WorkbenchTextByID& drafts) { drafts[id] = draft.toStdString(); });
                                   },
                               .removeQueued =
                                   [this](const Uuid& id, const Uuid& followUpID) {
                                       m_viewModel.agents().removeQueuedExternalAgentFollowUp(id, followUpID);
                                   }},
                              this);
    spare->hide();
    // At the list's width, laid out and polished: a slice then only fills it and shows it.
    spare->resize(cardWidth(), spare->sizeHint().height());
    spare->layout()->activate();
    spare->ensurePolished();
    m_spares.push_back(spare);
}

void ExternalAgentSection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // While the panel waits for agents: the first agent's card then costs its slice nothing of the first use of a
    // card's widgets, styles and fonts.
    if (m_spares.empty()) {
        QTimer::singleShot(0, this, [this] {
            if (isVisible() && m_spares.empty()) makeSpare();
        });
    }
}

bool ExternalAgentSection::buildingCards() const {
    return !m_cards.complete();
}

void ExternalAgentSection::cardPressed(ExternalAgentCard::Button button, const Uuid& sessionID, bool drawnRunning) {
    // None of them asks first: the controller refuses what it must (forgetting a running agent).
    auto& agents = m_viewModel.agents();
    switch (button) {
        case ExternalAgentCard::Button::continueTask:
            return agents.resumeExternalAgentSession(sessionID);
        case ExternalAgentCard::Button::cancel:
            return agents.cancelExternalAgentSession(sessionID);
        case ExternalAgentCard::Button::forget:
            return agents.forgetExternalAgentSession(sessionID);
        case ExternalAgentCard::Button::send:
            if (drawnRunning) return agents.queueExternalAgentFollowUp(sessionID);
            return agents.sendExternalAgentFollowUp(sessionID);
        case ExternalAgentCard::Button::restoreNext:
            return agents.restoreNextQueuedExternalAgentFollowUp(sessionID);
    }
}

void ExternalAgentSection::show(bool approved) {
    const auto& state = m_viewModel.state();
    m_role->setCurrentValue(FieldBinding::pickerValue(state.newAgentRole));
    m_model->setOptions(ModelPickerOptions::options("Role default / Auto",
                                                    m_viewModel.pipeline().compatibleModelTargets(state.newAgentRole)));
    m_model->setCurrentValue(ModelPickerOptions::value(state.newAgentModelTargetID));
    m_start->setEnabled(approved);
}

QSize ExternalAgentSection::sizeHint() const {
    return ownWidthHint(*this);
}

}  // namespace tolvarine
