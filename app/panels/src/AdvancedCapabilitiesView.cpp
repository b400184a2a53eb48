/*
 * Shows the state of the workbench's advanced features in one panel: capability cards, counters,
 * the current run with its events, the current trace with its spans, then policy, prompt and
 * harness. The constructor builds the fixed widgets once and registers status rows and buttons
 * under their labels; the refresh path later finds them by those labels and fills them from the
 * view model's state. refresh passes the work on to the show methods according to the changed
 * fields, and three keyed lists build and fill the repeated cards and rows. The run and trace
 * sections are hidden while the state holds no run or trace. Exports go the other way: the
 * pipeline makes the text, a dialog asks for a path, a task writes the file and the status message
 * reports the outcome.
 */
#include "panels/AdvancedCapabilitiesView.hpp"

#include "foundation/EnumNames.hpp"
#include "interface/SectionPanel.hpp"
#include "interface/StatusRow.hpp"
#include "interface/SystemSymbol.hpp"
#include "interface/WorkbenchButton.hpp"
#include "interface/WorkbenchDialogs.hpp"
#include "panels/AdaptiveGridLayout.hpp"
#include "panels/FlowLayout.hpp"
#include "panels/PanelCard.hpp"
#include "panels/PanelText.hpp"
#include "panels/PanelWidgets.hpp"
#include "panels/SymbolLabel.hpp"
#include "panels/SymbolLabelList.hpp"
#include "state/TaskPipelineController.hpp"
#include "state/WorkbenchTasks.hpp"

#include <QDir>
#include <QHBoxLayout>
#include <QPointer>
#include <QSaveFile>
#include <QVBoxLayout>

#include <chrono>
#include <memory>

namespace tolvarine {
namespace {

using AF = WorkbenchField;

// One line of the run's events or the trace's spans: a sequence, a word, a name, a duration, a metric's
// availability and a status word.
class MeasureRow : public QWidget {
public:
    // Builds an empty line that serves events and spans alike; the list that owns the row fills it
    // later and hides the part its records do not have. The members are initialised in the order
    // of their declaration below, which is also the order from left to right.
    explicit MeasureRow(QWidget* parent)
        : QWidget(parent),
          sequence(PanelWidgets::lines(1, TextStyle::caption2, this, TextDesign::monospaced)),
          word(new WorkbenchText(std::string(), this)),
          name(PanelWidgets::lines(1, TextStyle::caption, this)),
          duration(new WorkbenchText(std::string(), TextMode::verbatim, this)),
          availability(PanelWidgets::fixedText(std::string(), TextStyle::caption2, this)),
          status(new WorkbenchText(std::string(), this)) {
        WorkbenchStyle::apply(*word, TextStyle::caption, TextDesign::monospaced);
        WorkbenchStyle::apply(*status, TextStyle::caption2, TextDesign::monospaced);
        WorkbenchStyle::apply(*duration, TextStyle::caption2, TextDesign::monospaced);
        WorkbenchStyle::setForeground(*availability, Tint::secondary);
        sequence->setObjectName(QStringLiteral("sequence"));
        // As wide as its number: beside the name, which takes the room left, a label that ignores its width would
        // be given none, and the number would not show.
        sequence->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        word->setObjectName(QStringLiteral("word"));
        name->setObjectName(QStringLiteral("name"));
        duration->setObjectName(QStringLiteral("duration"));
        availability->setObjectName(QStringLiteral("availability"));
        status->setObjectName(QStringLiteral("status"));
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        layout->addWidget(sequence);
        layout->addWidget(word);
        layout->addWidget(name, 1);
        layout->addWidget(duration);
        layout->addWidget(availability);
        layout->addWidget(status);
    }

    // A missing duration gives a dash, while a measured zero is a value and reads "0 ms": the test
    // is on the optional, not on the number.
    void showDuration(const std::optional<std::int64_t>& milliseconds) {
        const std::string text =
            milliseconds ? PanelText::integer(*milliseconds) + " ms" : std::string(PanelText::emDash);
        duration->setSource(text);
    }
    // The caller decides what counts as alarming, since events and spans judge it by different
    // status types. The colour is set in both cases because a row can be filled again after its
    // record recovered.
    void showStatus(std::string_view statusWord, bool alarming) {
        status->setSource(std::string(statusWord));
        WorkbenchStyle::setForeground(*status, alarming ? Tint::red : Tint::secondary);
    }

    // Open to the fill functions of showEvents and showSpans, which write to them directly. The
    // labels are children of the row, so Qt deletes them with it.
    ElidingLabel* sequence;
    WorkbenchText* word;
    ElidingLabel* name;
    WorkbenchText* duration;
    WorkbenchText* availability;
    WorkbenchText* status;
};

// A value the panel composed of its own words and numbers: kept as its source, so a change of language that
// reaches the row before the panel shows it again does not empty it.
void showComposed(WorkbenchText& value, const QString& text) {
    value.setSource(text.toStdString(), TextMode::verbatim);
}

std::string countOf(std::size_t size) {
    return PanelText::integer(static_cast<std::int64_t>(size));
}

}  // namespace

// The three lists receive their layouts while these have no parent yet; the addLayout calls below
// give them an owner. Each list also gets a callback that runs its show method again, so those
// methods must read the state afresh and cannot count on refresh having checked it just before.
AdvancedCapabilitiesView::AdvancedCapabilitiesView(WorkbenchViewModel& viewModel, WorkbenchDialogs& dialogs,
                                                   QWidget* parent)
    : PanelView(viewModel,
                {AF::advancedCapabilities, AF::appServerPlan, AF::agentWorkItems, AF::worktreePlans,
                 AF::diffReviewReport, AF::executionRun, AF::executionEvents, AF::runEvaluation, AF::contextPack,
                 AF::evalTrace, AF::traceHistoryCount, AF::regressionCases, AF::projectPolicy, AF::lastPolicyDecision,
                 AF::promptAssembly, AF::harnessReport},
                parent),
      m_dialogs(dialogs),
      m_frame(PanelWidgets::frame(*this, "Advanced Capabilities", "square.stack.3d.up")),
      m_capabilityGrid(new AdaptiveGridLayout(220, std::nullopt, 10, 10)),
      m_capabilities(
          *m_capabilityGrid, *this, [this] { showCapabilities(); }, RowPace::panelCards()),
      m_runSection(new QWidget(this)),
      m_eventLayout(new QVBoxLayout()),
      m_events(
          *m_eventLayout, *this, [this] { showEvents(); }, RowPace::panelCards()),
      m_traceSection(new QWidget(this)),
      m_spanLayout(new QVBoxLayout()),
      m_spans(
          *m_spanLayout, *this, [this] { showSpans(); }, RowPace::panelCards()) {
    auto* content = m_frame->contentLayout();
    content->setSpacing(12);
    // Without a maximum the columns fill the width. At 720 wide, (720 + 10) / (220 + 10) gives
    // three columns, but four cards would leave one alone in the second row, so the grid takes two
    // columns of (720 - 10) / 2 = 355. Centring then only shares out the few pixels the division
    // leaves over.
    m_capabilityGrid->setColumnAlignment(AdaptiveGridLayout::Alignment::centred);
    content->addLayout(m_capabilityGrid);
    auto* counters = PanelWidgets::statusGrid(170);
    // These labels are also the keys by which refresh finds the rows, so a label changed here must
    // be changed there too.
    for (const char* label : {"App-server messages", "Agent work items", "Worktrees"}) {
        addRow(*counters, this, label, TextMode::verbatim);
    }
    content->addLayout(counters);
    m_diffReview = PanelWidgets::statusRow("Diff review", TextMode::verbatim, this);
    content->addWidget(m_diffReview);

    // The run's evidence.
    auto* run = new QVBoxLayout(m_runSection);
    run->setContentsMargins(0, 0, 0, 0);
    run->setSpacing(8);
    run->addWidget(PanelWidgets::divider(m_runSection));
    auto* runHeader = new FlowLayout(6, 6);
    auto* runTitle = PanelWidgets::fixedText("Run Evidence", TextStyle::body, m_runSection);
    PanelWidgets::setWeight(*runTitle, QFont::DemiBold);
    runHeader->addWidget(runTitle);
    runHeader->addStretch(1);
    addButton("Offline Eval", "checkmark.seal", m_runSection,
              [this] { this->viewModel().pipeline().runOfflineExecutionEvaluation(); });
    addButton("Pin Regression", "checklist.checked", m_runSection,
              [this] { this->viewModel().pipeline().promoteFailedTraceToRegression(); });
    addButton("Export Run JSONL", "square.and.arrow.up", m_runSection, [this] { exportSafeExecutionJSONL(); });
    // Takes whatever buttons have been registered so far, which at this point are the three of the
    // run. A button added through addButton further up would land in this header as well, so the
    // trace and policy buttons are made after this loop.
    for (WorkbenchButton* runButton : m_buttons) runHeader->addWidget(runButton);
    run->addLayout(runHeader);
    auto* runRows = PanelWidgets::statusGrid(170);
    addRow(*runRows, m_runSection, "State", TextMode::translated);
    addRow(*runRows, m_runSection, "Events", TextMode::verbatim);
    addRow(*runRows, m_runSection, "Tools / approvals", TextMode::verbatim);
    addRow(*runRows, m_runSection, "Context budget", TextMode::verbatim);
    addRow(*runRows, m_runSection, "Memory refs", TextMode::verbatim);
    addRow(*runRows, m_runSection, "Sandbox", TextMode::verbatim);
    addRow(*runRows, m_runSection, "Wave", TextMode::verbatim);
    addRow(*runRows, m_runSection, "Parent", TextMode::translated);
    addRow(*runRows, m_runSection, "Duration", TextMode::translated);
    addRow(*runRows, m_runSection, "Tokens", TextMode::translated);
    addRow(*runRows, m_runSection, "Cost", TextMode::translated);
    addRow(*runRows, m_runSection, "Eval", TextMode::translated);
    // The one composed measure that can run long.
    row("Context budget")->value()->setWordWrap(true);
    run->addLayout(runRows);
    m_eventLayout->setSpacing(4);
    run->addLayout(m_eventLayout);
    m_assertions =
        new SymbolLabelList("exclamationmark.triangle", 0, TextStyle::caption2, Tint::secondary, 4, m_runSection);
    run->addWidget(m_assertions);
    content->addWidget(m_runSection);

    // The structured trace.
    auto* trace = new QVBoxLayout(m_traceSection);
    trace->setContentsMargins(0, 0, 0, 0);
    trace->setSpacing(8);
    trace->addWidget(PanelWidgets::divider(m_traceSection));
    auto* traceHeader = new QHBoxLayout();
    auto* traceRows = PanelWidgets::statusGrid(260);
    addRow(*traceRows, m_traceSection, "Legacy trace (read-only)", TextMode::verbatim);
    // Both the run and the trace have a row labelled "State", and a label alone cannot tell them
    // apart. The trace's row is therefore kept by pointer, and showTrace writes to it without a
    // lookup.
    m_traceState = addRow(*traceRows, m_traceSection, "State", TextMode::translated);
    addRow(*traceRows, m_traceSection, "Spans", TextMode::verbatim);
    addRow(*traceRows, m_traceSection, "History", TextMode::verbatim);
    traceHeader->addLayout(traceRows, 1);
    traceHeader->addWidget(
        addButton("Export Safe JSONL", "square.and.arrow.up", m_traceSection, [this] { exportSafeTraceJSONL(); }), 0,
        Qt::AlignTop);
    trace->addLayout(traceHeader);
    m_retentionWarning = new SymbolLabel("externaldrive.badge.exclamationmark", 0, TextStyle::caption2, m_traceSection);
    m_retentionWarning->setObjectName(QStringLiteral("retentionWarning"));
    // The limit is spelled out in the sentence, while the History row takes it from
    // traceRetentionLimit: a change of that constant needs a change of this text and of its
    // translations.
    m_retentionWarning->setText(
        "Trace history is approaching the 500-record local retention limit. Export before the oldest completed "
        "traces are pruned.",
        TextMode::translated);
    m_retentionWarning->setTint(Tint::orange);
    trace->addWidget(m_retentionWarning);
    m_promptFingerprint = PanelWidgets::lines(0, TextStyle::caption2, m_traceSection, TextDesign::monospaced);
    m_promptFingerprint->setObjectName(QStringLiteral("promptFingerprint"));
    WorkbenchStyle::setForeground(*m_promptFingerprint, Tint::secondary);
    trace->addWidget(m_promptFingerprint);
    m_spanLayout->setSpacing(4);
    trace->addLayout(m_spanLayout);
    auto* regression = PanelWidgets::statusGrid(170);
    addRow(*regression, m_traceSection, "Regression cases", TextMode::verbatim);
    trace->addLayout(regression);
    content->addWidget(m_traceSection);

    // The policy, the prompt and the harness.
    content->addWidget(PanelWidgets::divider(this));
    auto* policy = new QHBoxLayout();
    auto* policyRows = PanelWidgets::statusGrid(170);
    addRow(*policyRows, this, "Local policy", TextMode::translated);
    addRow(*policyRows, this, "Policy hash", TextMode::verbatim);
    policy->addLayout(policyRows, 1);
    policy->addWidget(addButton("Reload Policy", "arrow.clockwise.shield", this,
                                [this] { this->viewModel().refreshProjectPolicy(); }),
                      0, Qt::AlignTop);
    content->addLayout(policy);
    m_decision = PanelWidgets::lines(0, TextStyle::caption, this);
    m_decision->setObjectName(QStringLiteral("policyDecision"));
    m_rules = PanelWidgets::lines(0, TextStyle::caption2, this, TextDesign::monospaced);
    m_rules->setObjectName(QStringLiteral("policyRules"));
    WorkbenchStyle::setForeground(*m_rules, Tint::secondary);
    content->addWidget(m_decision);
    content->addWidget(m_rules);
    m_promptAssembly = PanelWidgets::statusRow("Assembled prompt", TextMode::translated, this);
    m_harness = PanelWidgets::statusRow("Harness", TextMode::translated, this);
    content->addWidget(m_promptAssembly);
    content->addWidget(m_harness);
    // Must stay last: filling the panel looks up rows and buttons by label and writes to them
    // straight away, so all of them have to exist by now.
    refreshAll();
}

// Creates a row, registers it for row() and places it in the grid. The label does double duty as
// the text on screen and as the lookup key, so it should be unique among the rows that are looked
// up.
StatusRow* AdvancedCapabilitiesView::addRow(AdaptiveGridLayout& grid, QWidget* parent, const char* label,
                                            TextMode mode) {
    // Counts and measures are shown as written and never wrap; words are translated.
    m_rows.push_back(mode == TextMode::verbatim ? PanelWidgets::countRow(label, parent)
                                                : PanelWidgets::statusRow(label, mode, parent));
    grid.addWidget(m_rows.back());
    return m_rows.back();
}

// Creates and registers a button but puts it in no layout; that is left to the caller. The source
// text is at once the caption, the object name and the key for button().
WorkbenchButton* AdvancedCapabilitiesView::addButton(const char* source, const char* symbol, QWidget* parent,
                                                     std::function<void()> action) {
    auto* button = new WorkbenchButton(source, std::move(action), parent);
    button->setObjectName(QString::fromLatin1(source));
    button->setIcon(SystemSymbol::icon(symbol));
    m_buttons.push_back(button);
    return button;
}

// Callers use the result without a check, so the label must be spelled exactly as it was given to
// addRow.
StatusRow* AdvancedCapabilitiesView::row(std::string_view label) const {
    return PanelWidgets::rowLabelled(m_rows, label);
}

// Compares the source text the button was made with, so the lookup does not depend on the language
// shown. An unknown source gives null, which showRun does not expect: its text must match the one
// in the constructor.
WorkbenchButton* AdvancedCapabilitiesView::button(std::string_view source) const {
    for (WorkbenchButton* button : m_buttons) {
        if (button->source() == source) return button;
    }
    return nullptr;
}

// The parts with lists are redone only when a field they read has changed; the plain counters and
// the policy part are cheap and are set at each call. A change of executionEvents alone, for
// instance, runs showRun but neither showCapabilities nor showTrace.
void AdvancedCapabilitiesView::refresh(const WorkbenchFieldSet& changed) {
    const auto& state = viewModel().state();
    if (changed.contains(AF::advancedCapabilities)) showCapabilities();
    row("App-server messages")->setValue(countOf(state.appServerPlan ? state.appServerPlan->messages.size() : 0));
    row("Agent work items")->setValue(countOf(state.agentWorkItems.size()));
    row("Worktrees")->setValue(countOf(state.worktreePlans.size()));
    m_diffReview->setVisible(state.diffReviewReport.has_value());
    if (state.diffReviewReport) {
        // Composed from translated pieces around the numbers: four changed files and two findings
        // read "4 file(s), 2 finding(s)". The result is already in the user's language, hence
        // verbatim.
        m_diffReview->value()->setSource(
            (QString::fromStdString(countOf(state.diffReviewReport->changedFiles.size())) + translated(" file(s), ") +
             QString::fromStdString(countOf(state.diffReviewReport->findings.size())) + translated(" finding(s)"))
                .toStdString(),
            TextMode::verbatim);
    }
    if (changed.intersects({AF::executionRun, AF::executionEvents, AF::runEvaluation, AF::contextPack})) showRun();
    if (changed.intersects({AF::evalTrace, AF::traceHistoryCount, AF::regressionCases})) showTrace();
    showPolicy();
}

// Hands the list three functions: one that gives a record its key, one that builds an empty card,
// and one that fills a card from its record. The name is the key, so two capabilities with the
// same name could not be told apart.
void AdvancedCapabilitiesView::showCapabilities() {
    const auto& state = viewModel().state();
    m_capabilities.show(
        state.advancedCapabilities, [](const AdvancedCapabilityStatus& status) { return status.name; },
        [this](const AdvancedCapabilityStatus&) {
            auto* card = new PanelCard(10, 8, 6, this);
            auto* header = new QHBoxLayout();
            auto* name = PanelWidgets::cardTitle(QFont::DemiBold, card);
            // The object names are how the fill function below finds the labels again; a name
            // changed here must be changed there.
            name->setObjectName(QStringLiteral("name"));
            auto* status = PanelWidgets::fixedText(std::string(), TextStyle::caption, card);
            status->setObjectName(QStringLiteral("status"));
            WorkbenchStyle::setForeground(*status, Tint::secondary);
            header->addWidget(name, 1);
            header->addWidget(status, 0, Qt::AlignTop);
            card->contentLayout()->addLayout(header);
            auto* detail = PanelWidgets::lines(3, TextStyle::caption, card);
            detail->setObjectName(QStringLiteral("detail"));
            WorkbenchStyle::setForeground(*detail, Tint::secondary);
            card->contentLayout()->addWidget(detail);
            // The grid stretches the cards of a row to the height of the highest one. The stretch
            // takes up the surplus, so a card with a short detail keeps its texts together at the
            // top.
            card->contentLayout()->addStretch(1);
            return card;
        },
        [](PanelCard& card, const AdvancedCapabilityStatus& status) {
            // findChild matches both type and object name and gives null if either differs, and
            // the result is used at once. The type named here must therefore be the one the build
            // function created.
            card.findChild<ElidingLabel*>(QStringLiteral("name"))->setSource(status.name, TextMode::translated);
            card.findChild<WorkbenchText*>(QStringLiteral("status"))->setSource(status.status);
            // The detail carries counts and notes of the records it sums up: shown as the board gives it.
            card.findChild<ElidingLabel*>(QStringLiteral("detail"))->setSource(status.detail, TextMode::verbatim);
        });
}

// Without a run the section is hidden and the method stops; the rows keep their former values
// unseen until a run comes and sets them again.
void AdvancedCapabilitiesView::showRun() {
    const auto& state = viewModel().state();
    m_runSection->setVisible(state.executionRun.has_value());
    if (!state.executionRun) return;
    const ExecutionRun& run = *state.executionRun;
    const auto& evaluation = state.runEvaluation;
    row("State")->setValue(std::string(enumName(run.status)));
    row("Events")->setValue(countOf(state.executionEvents.size()));
    row("Tools / approvals")
        ->setValue(PanelText::integer(run.toolCount) + " / " + PanelText::integer(run.approvalCount));
    // A run can end well and still fail an assertion of its evaluation. Such a run can be pinned
    // too, so the button looks at both the run's status and the assertions; with no evaluation the
    // status alone decides.
    bool failedAssertion = false;
    if (evaluation) {
        for (const auto& assertion : evaluation->assertions)
            failedAssertion |= assertion.status == RunAssertionStatus::failed;
    }
    button("Pin Regression")
        ->setEnabled(run.status == TraceStatus::failed || run.status == TraceStatus::needsAttention || failedAssertion);

    // The manifest is optional. Without one the budget reads "0 retrieval / 0 total" and the
    // memory references count as 0, so the rows do not keep the figures of an earlier run.
    const auto& manifest = state.contextPack.manifest;
    showComposed(*row("Context budget")->value(),
                 QString::fromStdString(PanelText::integer(manifest ? manifest->budget.retrievalTokens : 0)) +
                     translated(" retrieval / ") +
                     QString::fromStdString(PanelText::integer(manifest ? manifest->budget.totalTokens : 0)) +
                     translated(" total"));
    row("Memory refs")->setValue(countOf(manifest ? manifest->memory.size() : 0));
    // An empty fingerprint is replaced by a dash, as an empty value would leave the row looking
    // unfilled.
    row("Sandbox")->setValue(
        run.envelope.sandboxFingerprint.empty()
            ? std::string(PanelText::emDash)
            : PanelText::shortIdentifier(run.envelope.sandboxFingerprint, PanelText::longIdentifierLength));
    row("Wave")->setValue(PanelText::integer(run.envelope.wave));
    // The mode is passed along with the value because it depends on which one is shown: an
    // identifier stands as written, the word "root" is translated. Duration, Tokens and Cost below
    // switch between a measure and a word in the same way.
    row("Parent")->value()->setSource(
        run.envelope.parentRunID ? PanelText::shortIdentifier(*run.envelope.parentRunID) : std::string("root"),
        run.envelope.parentRunID ? TextMode::verbatim : TextMode::translated);
    if (run.completedAt) {
        // Counted in fractional seconds first, then cut to whole milliseconds, not rounded: 1.2347
        // seconds become 1234 ms, and anything under a millisecond shows as 0 ms.
        const auto seconds = std::chrono::duration<double>(*run.completedAt - run.startedAt).count();
        row("Duration")
            ->value()
            ->setSource(PanelText::integer(static_cast<std::int64_t>(seconds * 1000.0)) + " ms", TextMode::verbatim);
    } else {
        row("Duration")->value()->setSource("running", TextMode::translated);
    }
    // Shows the input tokens alone. A count of zero is still a count and appears as a number; the
    // availability word stands in only when there is no count at all. The cost below follows the
    // same rule.
    if (run.tokenUsage.inputTokens) {
        row("Tokens")->value()->setSource(PanelText::integer(*run.tokenUsage.inputTokens), TextMode::verbatim);
    } else {
        row("Tokens")->value()->setSource(std::string(enumName(run.tokenUsage.availability)), TextMode::translated);
    }
    if (run.cost.amount) {
        row("Cost")->value()->setSource(run.cost.amount->text() + " " + run.cost.currency, TextMode::verbatim);
    } else {
        row("Cost")->value()->setSource(std::string(enumName(run.cost.availability)), TextMode::translated);
    }
    // No evaluation and an evaluation that concludes notRun look the same here.
    row("Eval")->setValue(std::string(enumName(evaluation ? evaluation->conclusion() : RunAssertionStatus::notRun)));

    showEvents();

    // One entry in failed for each entry in lines, added together in the loop below: the labels
    // are coloured by position afterwards, so nothing may be added to one without the other.
    std::vector<std::string> lines;
    std::vector<bool> failed;
    if (evaluation) {
        for (const auto& assertion : evaluation->assertions) {
            // Passed assertions are left out; what remains is what failed or still lacks a result,
            // each with its next step. A line has the form "dimension: status — next action", with
            // a fixed phrase where no action was recorded.
            if (assertion.status == RunAssertionStatus::passed) continue;
            lines.push_back((translated(enumName(assertion.dimension)) + QStringLiteral(": ") +
                             translated(enumName(assertion.status)) + QStringLiteral(" \u2014 ") +
                             (assertion.nextAction ? QString::fromStdString(*assertion.nextAction)
                                                   : translated("No next action recorded")))
                                .toStdString());
            failed.push_back(assertion.status == RunAssertionStatus::failed);
        }
    }
    m_assertions->showTexts(lines, TextMode::verbatim);
    const auto shown = m_assertions->shownLabels();
    // Relies on shownLabels giving the labels in the order of the lines just passed to showTexts.
    // Both colours are set, since a label may have carried another line's colour before.
    for (std::size_t index = 0; index < shown.size(); ++index) {
        shown[index]->setTint(failed[index] ? Tint::red : Tint::secondary);
    }
}

// Without a trace the section is hidden and nothing in it is updated. This covers the Regression
// cases row as well, which sits in this section although its count does not come from the trace.
void AdvancedCapabilitiesView::showTrace() {
    const auto& state = viewModel().state();
    m_traceSection->setVisible(state.evalTrace.has_value());
    if (!state.evalTrace) return;
    const StructuredTrace& trace = *state.evalTrace;
    row("Legacy trace (read-only)")->setValue(PanelText::shortIdentifier(trace.id, PanelText::longIdentifierLength));
    m_traceState->setValue(std::string(enumName(trace.status)));
    row("Spans")->setValue(countOf(trace.spans.size()));
    row("History")->setValue(PanelText::fraction(state.traceHistoryCount, traceRetentionLimit));
    // The warning appears as soon as the count reaches the threshold, not one record after it.
    m_retentionWarning->setVisible(state.traceHistoryCount >= traceRetentionWarning);
    m_promptFingerprint->setFullText(translated("Prompt fingerprint: ") +
                                     QString::fromStdString(trace.promptFingerprint));
    showSpans();
    row("Regression cases")->setValue(countOf(state.regressionCases.size()));
}

// Lists the events from the start of the vector up to shownEvents; the Events row set by showRun
// still counts all of them. The run is checked here again because the list's callback calls this
// method directly.
void AdvancedCapabilitiesView::showEvents() {
    const auto& state = viewModel().state();
    if (!state.executionRun) return;
    // Borrows the state's own events and copies none. Taking the smaller of the two sizes keeps
    // the span inside the vector, so an empty vector gives an empty span.
    const std::span<const ExecutionEvent> events(state.executionEvents.data(),
                                                 std::min(state.executionEvents.size(), shownEvents));
    m_events.show(
        events, [](const ExecutionEvent& event) { return event.id.text(); },
        [this](const ExecutionEvent&) { return new MeasureRow(m_runSection); },
        [](QWidget& row, const ExecutionEvent& event) {
            // The cast holds because the function just above makes nothing but MeasureRow for this
            // list. If it ever returned another widget, this line would have to change with it.
            auto& line = static_cast<MeasureRow&>(row);
            line.sequence->setFullText(QStringLiteral("#") + QString::number(event.sequence));
            line.word->setSource(std::string(enumName(event.category)));
            line.name->setSource(event.name, TextMode::verbatim);
            line.showDuration(event.durationMilliseconds);
            // An event brings no token availability to show, so the label is hidden and gives its
            // room to the name.
            line.availability->hide();
            // Waiting for input is marked red like a failure, as in both cases the run's event
            // calls for the user.
            line.showStatus(enumName(event.phase), event.phase == ExecutionEventPhase::failed ||
                                                       event.phase == ExecutionEventPhase::needsInput);
        });
}

// The counterpart of showEvents for the trace: the spans up to shownSpans in the same kind of row,
// with the same check of its own for calls that come from the list.
void AdvancedCapabilitiesView::showSpans() {
    const auto& state = viewModel().state();
    if (!state.evalTrace) return;
    const StructuredTrace& trace = *state.evalTrace;
    const std::span<const TraceSpan> spans(trace.spans.data(), std::min(trace.spans.size(), shownSpans));
    m_spans.show(
        spans, [](const TraceSpan& span) { return span.id.text(); },
        [this](const TraceSpan&) { return new MeasureRow(m_traceSection); },
        [](QWidget& row, const TraceSpan& span) {
            auto& line = static_cast<MeasureRow&>(row);
            // Spans show no number, so the sequence label is hidden; in its place they use the
            // availability label, which events leave out.
            line.sequence->hide();
            line.word->setSource(std::string(enumName(span.operation)));
            line.name->setSource(span.name, TextMode::verbatim);
            line.showDuration(span.durationMilliseconds);
            line.availability->setSource(std::string(enumName(span.tokenUsage.availability)));
            line.showStatus(enumName(span.status), span.status == TraceStatus::failed);
        });
}

// Runs at each refresh whatever changed, so it sets the visibility of its optional parts every
// time. A part that has gone is hidden with its old text still in it, and the text is replaced
// before it is shown anew with other contents.
void AdvancedCapabilitiesView::showPolicy() {
    const auto& state = viewModel().state();
    row("Local policy")->setValue(state.projectPolicy.errorMessage ? "invalid" : "ready");
    row("Policy hash")
        ->setValue(PanelText::shortIdentifier(state.projectPolicy.policyHash, PanelText::longIdentifierLength));
    const auto& decision = state.lastPolicyDecision;
    m_decision->setVisible(decision.has_value());
    // Needs both a decision and at least one matched rule; a decision that matched none would
    // otherwise leave an empty line in the column.
    m_rules->setVisible(decision && !decision->matchedRuleIDs.empty());
    if (decision) {
        m_decision->setFullText(translated(enumName(decision->effect)) + QStringLiteral(": ") +
                                QString::fromStdString(decision->explanation));
        WorkbenchStyle::setForeground(*m_decision,
                                      decision->effect == PolicyEffect::deny ? Tint::red : Tint::secondary);
        std::string rules;
        // The separator goes before a rule once there is text already, so "a" and "b" give "a, b"
        // with nothing trailing.
        for (const auto& rule : decision->matchedRuleIDs) rules += (rules.empty() ? "" : ", ") + rule;
        m_rules->setSource(rules, TextMode::verbatim);
    }
    m_promptAssembly->setVisible(state.promptAssembly.has_value());
    if (state.promptAssembly) {
        showComposed(*m_promptAssembly->value(),
                     QString::fromStdString(PanelText::integer(state.promptAssembly->evidenceCount)) +
                         translated(" evidence item(s)"));
    }
    m_harness->setVisible(state.harnessReport.has_value());
    if (state.harnessReport) {
        showComposed(
            *m_harness->value(),
            QString::fromStdString(countOf(state.harnessReport->commands.size())) + translated(" command(s), ") +
                QString::fromStdString(countOf(state.harnessReport->skippedChecks.size())) + translated(" skipped"));
    }
}

// The text is made asynchronously and the panel may be closed before it arrives, hence the guarded
// pointer and the check at the start of the callback. An error goes to the status message and no
// dialog opens.
void AdvancedCapabilitiesView::exportSafeExecutionJSONL() {
    QPointer<AdvancedCapabilitiesView> self(this);
    viewModel().pipeline().makeSafeExecutionJSONLines([self](TaskPipelineController::ExportText made) {
        if (self.isNull()) return;
        if (made.error) {
            self->viewModel().set<AF::statusMessage>(*made.error);
            return;
        }
        self->saveExport(std::move(made.text), runEvidenceFileName, runEvidenceExported);
    });
}

// Works as the export of the run does, with the trace's text, file name and success message.
void AdvancedCapabilitiesView::exportSafeTraceJSONL() {
    QPointer<AdvancedCapabilitiesView> self(this);
    viewModel().pipeline().makeSafeTraceJSONLines([self](TaskPipelineController::ExportText made) {
        if (self.isNull()) return;
        if (made.error) {
            self->viewModel().set<AF::statusMessage>(*made.error);
            return;
        }
        self->saveExport(std::move(made.text), traceFileName, tracesExported);
    });
}

// Asks for a path, writes the text in a background task and reports the result as the status
// message. The call returns before any of this is finished, so what the later steps need is owned
// by their lambdas: the success message is copied into a string because the view passed in may be
// gone by then.
void AdvancedCapabilitiesView::saveExport(std::string text, std::string_view fileName, std::string_view success) {
    WorkbenchFileDialog dialog;
    dialog.kind = WorkbenchFileDialog::Kind::saveFile;
    dialog.title = translated("Export");
    dialog.startPath = QDir::home().filePath(PanelText::qt(fileName));
    dialog.nameFilters = {QStringLiteral("JSON Lines (*.jsonl)")};
    dialog.defaultSuffix = QStringLiteral("jsonl");
    // Shared, never copied: a history of traces runs to tens of megabytes, and every copy would be made on the
    // GUI thread.
    auto shared = std::make_shared<const std::string>(std::move(text));
    QPointer<AdvancedCapabilitiesView> self(this);
    m_dialogs.showFileDialog(this, dialog, [self, shared, success = std::string(success)](std::optional<QString> path) {
        // Cancelled: nothing is written and the status line stays as it was.
        if (!path || self.isNull()) return;
        // The task's result is the error text, and an empty optional means success. The work
        // captures just the shared text and the path, so it can finish even if the panel is
        // destroyed meanwhile; the panel is touched only in the completion, after a check.
        self->viewModel().tasks().start<std::optional<std::string>>(
            [shared, path = *path](std::stop_token) -> std::optional<std::string> {
                // Written aside and moved into place: a failed write never leaves a partial file there.
                QSaveFile file(path);
                if (!file.open(QIODevice::WriteOnly)) return file.errorString().toStdString();
                // JSON lines: every line, the last one too, ends in a line feed.
                const bool open = !shared->empty() && shared->back() != '\n';
                const auto size = static_cast<qint64>(shared->size());
                // write returns the number of bytes taken, or -1, so anything but the full size
                // counts as a failure. The line feed is added only where the text lacks one: "a"
                // becomes "a\n", "a\n" stays as it is and an empty text gives an empty file.
                if (file.write(shared->data(), size) != size || (open && file.write("\n", 1) != 1)) {
                    // The message is taken first because cancelWriting sets an error state of its
                    // own.
                    const std::string error = file.errorString().toStdString();
                    file.cancelWriting();
                    return error;
                }
                // The target file is replaced only here. Without a commit QSaveFile discards what
                // was written, and the commit itself can fail, so its result is reported like that
                // of the write.
                if (!file.commit()) return file.errorString().toStdString();
                return std::nullopt;
            },
            [self, success](std::optional<std::string> error) {
                if (self.isNull()) return;
                self->viewModel().set<AF::statusMessage>(error ? *error : success);
            });
    });
}

}  // namespace tolvarine
