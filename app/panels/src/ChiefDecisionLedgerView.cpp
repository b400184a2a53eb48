/*
 * Lays out the chief's decision ledger: three counts, a grid of decision cards, a column of
 * approval gates and the residual risks. For both decisions and gates a make function builds an
 * empty widget and a show function fills it, finding the parts by object name instead of keeping
 * pointers. refresh() sets visibility and counts, then calls showDecisions() and showGates(),
 * which read the ledger afresh from the view model because they also serve as callbacks of the two
 * row lists.
 */
#include "panels/ChiefDecisionLedgerView.hpp"

#include "foundation/EnumNames.hpp"
#include "interface/SectionPanel.hpp"
#include "interface/StatusRow.hpp"
#include "oversight/ChiefDecisionLedger.hpp"
#include "panels/AdaptiveGridLayout.hpp"
#include "panels/PanelCard.hpp"
#include "panels/PanelText.hpp"
#include "panels/PanelWidgets.hpp"
#include "panels/SymbolLabel.hpp"
#include "panels/SymbolLabelList.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tolvarine {
namespace {

// The parts of a decision card that change with the decision.
struct DecisionCardParts {
    WorkbenchText* title;
    WorkbenchText* state;
    ElidingLabel* scopeAndOwner;
    ElidingLabel* decision;
    ElidingLabel* rationale;
    StatusRow* evidence;
};

// Builds the card without any decision in it. The object names are the link to showDecision(): a
// part renamed here but not there is no longer found. The title gets no name here, so cardTitle()
// has to supply "title".
PanelCard* makeDecisionCard(QWidget* parent) {
    auto* card = new PanelCard(10, 8, 6, parent);
    auto* header = new QHBoxLayout();
    auto* title = PanelWidgets::cardTitle(QFont::DemiBold, card);
    auto* state = PanelWidgets::fixedText(std::string(), TextStyle::caption, card);
    state->setObjectName(QStringLiteral("state"));
    // The title takes the spare width and wraps or elides within it; the state keeps the width it
    // needs.
    header->addWidget(title, 1);
    header->addWidget(state, 0, Qt::AlignTop);
    card->contentLayout()->addLayout(header);
    auto* scope = PanelWidgets::lines(1, TextStyle::caption, card);
    scope->setObjectName(QStringLiteral("scope"));
    WorkbenchStyle::setForeground(*scope, Tint::secondary);
    auto* decision = PanelWidgets::lines(4, TextStyle::caption, card);
    decision->setObjectName(QStringLiteral("decision"));
    auto* rationale = PanelWidgets::lines(3, TextStyle::caption, card);
    rationale->setObjectName(QStringLiteral("rationale"));
    WorkbenchStyle::setForeground(*rationale, Tint::secondary);
    auto* evidence = PanelWidgets::statusRow("Evidence", TextMode::verbatim, card);
    evidence->setObjectName(QStringLiteral("evidence"));
    for (QWidget* part : std::initializer_list<QWidget*>{scope, decision, rationale, evidence}) {
        card->contentLayout()->addWidget(part);
    }
    // Cards side by side in the grid can differ in content; the stretch gathers spare height below
    // the last line.
    card->contentLayout()->addStretch(1);
    return card;
}

// Writes every part, whatever the card showed before, so it can be run again on a card already in
// use. findChild() returns null for an unknown name or a type that does not match, and the results
// are dereferenced at once: names and widget types have to agree with makeDecisionCard().
void showDecision(PanelCard& card, const ChiefDecision& decision, const PanelView& view) {
    card.findChild<ElidingLabel*>(QStringLiteral("title"))->setSource(decision.title, TextMode::verbatim);
    auto* state = card.findChild<WorkbenchText*>(QStringLiteral("state"));
    state->setSource(std::string(enumName(decision.state)));
    // Both tints are set explicitly, so a card turns back from red once its decision no longer
    // needs attention.
    WorkbenchStyle::setForeground(*state,
                                  decision.state == ChiefDecisionState::needsAttention ? Tint::red : Tint::secondary);
    // Scope and owner are translated one by one before they are joined, as a translation exists
    // for the single words and not for each pair of them.
    card.findChild<ElidingLabel*>(QStringLiteral("scope"))
        ->setFullText(view.translated(enumName(decision.scope)) + QStringLiteral(" / ") +
                      view.translated(enumName(decision.owner)));
    card.findChild<ElidingLabel*>(QStringLiteral("decision"))->setSource(decision.decision, TextMode::verbatim);
    card.findChild<ElidingLabel*>(QStringLiteral("rationale"))->setSource(decision.rationale, TextMode::verbatim);
    auto* evidence = card.findChild<StatusRow*>(QStringLiteral("evidence"));
    // Without evidence the whole row goes, label included.
    evidence->setVisible(!decision.evidenceTitles.empty());
    std::string joined;
    // Titles past shownEvidenceTitles are left out without a mark. Two titles "Log" and "Test"
    // within the limit read "Log, Test".
    for (std::size_t index = 0;
         index < std::min(decision.evidenceTitles.size(), ChiefDecisionLedgerView::shownEvidenceTitles); ++index) {
        if (index > 0) joined += ", ";
        joined += decision.evidenceTitles[index];
    }
    evidence->setValue(joined);
}

// The gate's counterpart of makeDecisionCard(), under the same contract: showGate() finds the
// symbol, state and reason by the names given here, and the title by the name cardTitle() gives
// it.
QWidget* makeGateRow(QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // The symbol alone; the title, state and reason sit in the column beside it.
    auto* symbol = new SymbolLabel("lock.shield", 1, TextStyle::body, row);
    symbol->setObjectName(QStringLiteral("gateSymbol"));
    // SymbolLabel brings a text label of its own, which would otherwise stand beside the symbol.
    symbol->label()->hide();
    layout->addWidget(symbol, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout();
    column->setSpacing(3);
    auto* header = new QHBoxLayout();
    auto* title = PanelWidgets::cardTitle(QFont::Medium, row);
    auto* state = PanelWidgets::fixedText(std::string(), TextStyle::caption, row);
    state->setObjectName(QStringLiteral("state"));
    WorkbenchStyle::setForeground(*state, Tint::secondary);
    header->addWidget(title, 1);
    header->addWidget(state, 0, Qt::AlignTop);
    column->addLayout(header);
    auto* reason = PanelWidgets::lines(0, TextStyle::caption, row);
    reason->setObjectName(QStringLiteral("reason"));
    WorkbenchStyle::setForeground(*reason, Tint::secondary);
    column->addWidget(reason);
    layout->addLayout(column, 1);
    return row;
}

// Symbol and tint are written for both outcomes, so a row reused for a gate that is no longer
// blocked loses the raised hand and the red.
void showGate(QWidget& row, const ChiefApprovalGate& gate) {
    const bool blocked = gate.state == ChiefApprovalGateState::blocked;
    auto* symbol = row.findChild<SymbolLabel*>(QStringLiteral("gateSymbol"));
    symbol->setSymbol(blocked ? "hand.raised.fill" : "lock.shield");
    symbol->setTint(blocked ? Tint::red : Tint::secondary);
    row.findChild<ElidingLabel*>(QStringLiteral("title"))->setSource(gate.title, TextMode::verbatim);
    row.findChild<WorkbenchText*>(QStringLiteral("state"))->setSource(std::string(enumName(gate.state)));
    row.findChild<ElidingLabel*>(QStringLiteral("reason"))->setSource(gate.reason, TextMode::verbatim);
}

}  // namespace

// The row lists take their layouts by reference, so m_decisionGrid and m_gateLayout have to be
// declared before m_decisions and m_gates. Both layouts start without a parent and pass to the
// content's layout at addLayout() below. The callbacks capture this and run the full show method
// again.
ChiefDecisionLedgerView::ChiefDecisionLedgerView(WorkbenchViewModel& viewModel, QWidget* parent)
    : PanelView(viewModel, {WorkbenchField::chiefDecisionLedger}, parent),
      m_frame(PanelWidgets::frame(*this, "Chief Decision Ledger", "list.clipboard")),
      m_hint(PanelWidgets::lines(0, TextStyle::body, this)),
      m_content(new QWidget(this)),
      m_decisionGrid(new AdaptiveGridLayout(280, std::nullopt, 10, 10)),
      m_decisions(
          *m_decisionGrid, *this, [this] { showDecisions(); }, RowPace::panelCards()),
      m_gateLayout(new QVBoxLayout()),
      m_gates(
          *m_gateLayout, *this, [this] { showGates(); }, RowPace::panelCards()),
      m_risksHeading(PanelWidgets::fixedText("Residual Risks", TextStyle::subheadline, m_content)),
      m_risks(new SymbolLabelList("exclamationmark.triangle", 0, TextStyle::caption, Tint::secondary, 4, m_content)) {
    m_hint->setObjectName(QStringLiteral("hint"));
    m_hint->setSource(
        "Generate a Chief brief to record evidence-backed decisions, revisit conditions, and approval gates.");
    WorkbenchStyle::setForeground(*m_hint, Tint::secondary);
    m_frame->contentLayout()->addWidget(m_hint);
    m_frame->contentLayout()->addWidget(m_content);

    auto* layout = new QVBoxLayout(m_content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto* counts = PanelWidgets::statusGrid();
    for (const char* label : {"Decisions", "Pending approvals", "Needs attention"}) {
        // refresh() fills these by index: 0 Decisions, 1 Pending approvals, 2 Needs attention. The
        // order here has to match.
        m_counts.push_back(PanelWidgets::countRow(label, m_content));
        counts->addWidget(m_counts.back());
    }
    layout->addLayout(counts);
    m_decisionGrid->setColumnAlignment(AdaptiveGridLayout::Alignment::centred);
    layout->addLayout(m_decisionGrid);
    // A local, because nothing changes it later: this heading stays even with no gates, while the
    // one for risks is a member that refresh() hides when there are none.
    auto* gatesHeading = PanelWidgets::fixedText("Approval Gates", TextStyle::subheadline, m_content);
    PanelWidgets::setWeight(*gatesHeading, QFont::Medium);
    layout->addWidget(gatesHeading);
    m_gateLayout->setSpacing(8);
    layout->addLayout(m_gateLayout);
    PanelWidgets::setWeight(*m_risksHeading, QFont::Medium);
    layout->addWidget(m_risksHeading);
    layout->addWidget(m_risks);
    refreshAll();
}

StatusRow* ChiefDecisionLedgerView::count(std::string_view label) const {
    return PanelWidgets::rowLabelled(m_counts, label);
}

void ChiefDecisionLedgerView::refresh(const WorkbenchFieldSet&) {
    const auto& ledger = value<WorkbenchField::chiefDecisionLedger>();
    m_hint->setVisible(!ledger);
    m_content->setVisible(ledger.has_value());
    // Nothing below may run without a ledger. The cards already built stay in the hidden content.
    if (!ledger) return;
    m_counts[0]->setValue(PanelText::integer(static_cast<std::int64_t>(ledger->decisions.size())));
    m_counts[1]->setValue(PanelText::integer(static_cast<std::int64_t>(ledger->pendingApprovalCount())));
    m_counts[2]->setValue(PanelText::integer(static_cast<std::int64_t>(ledger->needsAttentionCount())));
    showDecisions();
    showGates();
    m_risksHeading->setVisible(!ledger->residualRisks.empty());
    // Called for an empty list too, so risks of an earlier ledger do not remain under the hidden
    // heading.
    m_risks->showTexts(ledger->residualRisks, TextMode::verbatim, shownRisks);
}

// Runs from refresh() and also as the callback of m_decisions, when the ledger may have gone in
// the meantime; hence a check of its own.
void ChiefDecisionLedgerView::showDecisions() {
    const auto& ledger = value<WorkbenchField::chiefDecisionLedger>();
    if (!ledger) return;
    // The decision's id is the key that ties a card to its decision, so a card is recognised by id
    // and not by position. The second function builds an empty card, the third fills it, and the
    // view is passed along for its translated().
    m_decisions.show(
        ledger->decisions, [](const ChiefDecision& decision) { return decision.id.text(); },
        [this](const ChiefDecision&) { return makeDecisionCard(m_content); },
        [this](PanelCard& card, const ChiefDecision& decision) { showDecision(card, decision, *this); });
}

void ChiefDecisionLedgerView::showGates() {
    const auto& ledger = value<WorkbenchField::chiefDecisionLedger>();
    if (!ledger) return;
    // Works as showDecisions() does, keyed by the gate's id. showGate() composes no translated
    // text, so the view is not handed on.
    m_gates.show(
        ledger->approvalGates, [](const ChiefApprovalGate& gate) { return gate.id.text(); },
        [this](const ChiefApprovalGate&) { return makeGateRow(m_content); },
        [](QWidget& row, const ChiefApprovalGate& gate) { showGate(row, gate); });
}

}  // namespace tolvarine
