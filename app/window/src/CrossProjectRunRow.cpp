/*
 * Shows one project's run within a plan: its state, its gate results and, when a gate has failed,
 * the buttons to deal with it. The static helpers turn statuses and counts into symbols, tints,
 * texts and permissions, and show applies them to the widgets. Result labels are made as they are
 * needed and reused afterwards, with surplus ones hidden rather than deleted. The mark and the
 * button line therefore move down in the grid whenever a label is added.
 */
#include "window/CrossProjectRunRow.hpp"

#include "codex/CodexAppServerTranscriptStatus.hpp"
#include "foundation/EnumNames.hpp"
#include "interface/WorkbenchButton.hpp"
#include "interface/WorkbenchText.hpp"
#include "orchestration/CrossProjectGateResult.hpp"
#include "panels/ElidingLabel.hpp"
#include "panels/OwnWidthHint.hpp"
#include "panels/PanelText.hpp"
#include "panels/PanelWidgets.hpp"
#include "panels/SymbolButton.hpp"
#include "panels/SymbolLabel.hpp"
#include "sessions/ExternalAgentSession.hpp"

#include <QGridLayout>
#include <QHBoxLayout>

#include <algorithm>

namespace tolvarine {
namespace {

// False for an empty list and for results that have merely not passed; only the status failed
// counts. It decides both the summary's tint and whether the buttons appear.
bool anyFailed(const std::vector<CrossProjectGateResult>& results) {
    return std::any_of(results.begin(), results.end(), [](const CrossProjectGateResult& result) {
        return result.status == CrossProjectGateResultStatus::failed;
    });
}

}  // namespace

std::string_view CrossProjectRunRow::symbolName(CrossProjectProjectRunStatus status) {
    using enum CrossProjectProjectRunStatus;
    // There is no default case, so a compiler can warn when a new status is not handled. The
    // blocked status leaves the switch and takes the return below it, which also covers a value
    // outside the enumeration.
    switch (status) {
        case queued:
            return "clock";
        case running:
            return "progress.indicator";
        case verifying:
            return "checkmark.shield";
        case completed:
            return "checkmark.circle.fill";
        case needsAttention:
            return "exclamationmark.triangle.fill";
        case blocked:
            break;
    }
    return "nosign";
}

Tint CrossProjectRunRow::tone(CrossProjectProjectRunStatus status) {
    using enum CrossProjectProjectRunStatus;
    switch (status) {
        case queued:
            return Tint::secondary;
        case running:
            return Tint::blue;
        case verifying:
            return Tint::purple;
        case completed:
            return Tint::green;
        // Both share the warning tint and are told apart by their symbols.
        case needsAttention:
        case blocked:
            break;
    }
    return Tint::orange;
}

// A run that has not been given a wave shows a dash in place of the number.
std::string CrossProjectRunRow::waveText(const std::optional<std::int64_t>& wave) {
    return "wave " + (wave ? PanelText::integer(*wave) : std::string(PanelText::emDash));
}

// The total is the number of gates, not of results, so a gate not yet checked counts against the
// run. With three gates, two results and one of them passed, the fraction is made from 1 and 3.
std::string CrossProjectRunRow::gateSummary(const CrossProjectProjectRun& run) {
    const auto results = run.results();
    const auto passed = std::count_if(results.begin(), results.end(), [](const CrossProjectGateResult& result) {
        return result.status == CrossProjectGateResultStatus::passed;
    });
    return PanelText::fraction(passed, static_cast<std::int64_t>(run.gates().size())) + " completion gates passed · " +
           PanelText::integer(static_cast<std::int64_t>(run.attempts().size())) + " attempt(s)";
}

// Needs a session that can be resumed, but no approval, unlike canRecheck. The null test has to
// come before the call on the session.
bool CrossProjectRunRow::canPrepareFix(const Remediation& remediation) {
    return !remediation.planRunning && remediation.session != nullptr && remediation.session->canResume();
}

// Gates are checked again only for an approved plan that is not running, and only once the
// session's status is completed.
bool CrossProjectRunRow::canRecheck(const Remediation& remediation) {
    return !remediation.planRunning && remediation.approved && remediation.session != nullptr &&
           remediation.session->status() == CodexAppServerTranscriptStatus::completed;
}

// Both buttons are children of m_remediation, so hiding that widget hides them together, and it
// has to be initialised before them. Their handlers read m_projectID at the click and so report
// the run shown last.
CrossProjectRunRow::CrossProjectRunRow(Action prepareFix, Action recheck, QWidget* parent)
    : QWidget(parent),
      m_mark(new SymbolLabel("clock", 1, TextStyle::body, this)),
      m_name(PanelWidgets::lines(1, TextStyle::body, this)),
      m_detail(PanelWidgets::lines(3, TextStyle::caption2, this)),
      m_gateSummary(PanelWidgets::lines(1, TextStyle::caption2, this, TextDesign::monospaced)),
      m_grid(new QGridLayout(this)),
      m_remediation(new QWidget(this)),
      m_prepareFix(SymbolButton::make(
          "prepareGateFix", "Prepare Fix", "text.badge.plus", WorkbenchButton::Role::normal,
          [this, action = std::move(prepareFix)] { action(m_projectID); }, m_remediation)),
      m_recheck(SymbolButton::make(
          "recheckGates", "Recheck Gates", "arrow.clockwise", WorkbenchButton::Role::normal,
          [this, action = std::move(recheck)] { action(m_projectID); }, m_remediation)) {
    m_mark->label()->hide();
    // Of the row's texts only the gate results are selectable.
    for (ElidingLabel* label : {m_name, m_detail, m_gateSummary}) label->setSelectable(false);
    m_mark->setObjectName(QStringLiteral("runStatus"));
    m_name->setObjectName(QStringLiteral("name"));
    PanelWidgets::setWeight(*m_name, QFont::DemiBold);
    m_detail->setObjectName(QStringLiteral("detail"));
    WorkbenchStyle::setForeground(*m_detail, Tint::secondary);
    m_gateSummary->setObjectName(QStringLiteral("gateSummary"));
    m_remediation->setObjectName(QStringLiteral("remediation"));
    WorkbenchStyle::apply(*m_prepareFix, TextStyle::caption);
    WorkbenchStyle::apply(*m_recheck, TextStyle::caption);

    // One grid for the row: the mark beside the run's lines, the gate results among them. Nested box layouts
    // each asked the labels for their height at every width again.
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setHorizontalSpacing(8);
    m_grid->setVerticalSpacing(2);
    m_grid->setColumnStretch(1, 1);
    m_grid->addWidget(m_name, 0, 1);
    m_grid->addWidget(m_detail, 1, 1);
    m_grid->addWidget(m_gateSummary, 2, 1);
    auto* buttons = new QHBoxLayout(m_remediation);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addWidget(m_prepareFix, 0, Qt::AlignVCenter);
    buttons->addWidget(m_recheck, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    // Puts the mark and the buttons into the grid for the first time, while there are no results
    // yet.
    placeBelowResults();
}

QSize CrossProjectRunRow::sizeHint() const {
    return ownWidthHint(*this);
}

// Places both widgets again from the number of labels that exist, hidden ones included. With two
// labels the buttons go to line firstResultLine + 2 and the mark spans firstResultLine + 3 rows,
// down to and including the buttons.
void CrossProjectRunRow::placeBelowResults() {
    // The mark spans the lines; the remediation buttons come after the last result line.
    const int results = static_cast<int>(m_results.size());
    // Removing a widget from the layout does not delete it or change its parent. Without this step
    // the grid would hold a second entry for the same widget.
    m_grid->removeWidget(m_mark);
    m_grid->removeWidget(m_remediation);
    m_grid->addWidget(m_remediation, firstResultLine + results, 1);
    m_grid->addWidget(m_mark, 0, 0, firstResultLine + results + 1, 1, Qt::AlignTop);
}

// Leaves out the hidden labels kept from an earlier, longer list. The count never exceeds the
// labels that exist, because show creates the missing ones before it sets m_shownResults.
std::vector<SymbolLabel*> CrossProjectRunRow::resultLabels() const {
    return {m_results.begin(), m_results.begin() + static_cast<std::ptrdiff_t>(m_shownResults)};
}

// Can be called again and again on one row, also for another run: every widget is either set anew
// or hidden. The name is passed in because the run carries only the project's ID.
void CrossProjectRunRow::show(const CrossProjectProjectRun& run, const std::string& name,
                              const Remediation& remediation) {
    m_projectID = run.projectID;
    m_mark->setSymbol(std::string(symbolName(run.status)));
    m_mark->setTint(tone(run.status));
    m_name->setSource(name, TextMode::verbatim);
    // The interface's words translated, the state's message after them as the table has it.
    m_detail->setSource(translatedText(*this, waveText(run.wave)).toStdString() + std::string(PanelText::separator) +
                            translatedText(*this, enumName(run.status)).toStdString() +
                            std::string(PanelText::separator) + translatedText(*this, run.message).toStdString(),
                        TextMode::verbatim);

    const auto results = run.results();
    const bool failed = anyFailed(results);
    // A run without gates has no summary worth showing, so the line is hidden and its old text
    // left alone.
    m_gateSummary->setVisible(!run.gates().empty());
    if (!run.gates().empty()) {
        m_gateSummary->setSource(gateSummary(run), TextMode::translated);
        WorkbenchStyle::setForeground(*m_gateSummary, failed ? Tint::orange : Tint::secondary);
    }

    // A gate's summary is what the gate saw: shown as it reported it, after the kind's translated name.
    for (std::size_t index = 0; index < results.size(); ++index) {
        // Since the index rises by one, at most one label is missing at a time and the labels stay
        // in the order of their grid lines.
        if (index == m_results.size()) {
            auto* label = new SymbolLabel("checkmark.circle", 2, TextStyle::caption2, this);
            label->setObjectName(QStringLiteral("gateResult"));
            m_grid->addWidget(label, firstResultLine + static_cast<int>(index), 1);
            // Added to the list before placeBelowResults, which counts it. The new label has just
            // taken the line where the buttons stood, so they have to move one further down.
            m_results.push_back(label);
            placeBelowResults();
        }
        const auto& result = results[index];
        // Every status other than passed gets the orange mark here, while the buttons below appear
        // only when one is failed.
        const bool passed = result.status == CrossProjectGateResultStatus::passed;
        auto* label = m_results[index];
        label->setSymbol(passed ? "checkmark.circle" : "xmark.octagon");
        label->setTint(passed ? Tint::green : Tint::orange);
        label->setText(translatedText(*this, displayName(result.kind)).toStdString() + ": " + result.summary,
                       TextMode::verbatim);
        label->setVisible(true);
    }
    // After three results, a run with one hides the labels at 1 and 2. They keep their grid lines
    // and are shown again when the list grows.
    for (std::size_t index = results.size(); index < m_results.size(); ++index) m_results[index]->setVisible(false);
    m_shownResults = results.size();

    // Visibility and permission are separate: after a failed gate the buttons are shown even if
    // neither may be used yet, and each is then enabled by its own rule.
    m_remediation->setVisible(failed);
    m_prepareFix->setEnabled(canPrepareFix(remediation));
    m_recheck->setEnabled(canRecheck(remediation));
}

}  // namespace tolvarine
