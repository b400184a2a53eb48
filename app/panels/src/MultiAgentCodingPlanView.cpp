/*
 * Shows a multi-agent coding plan: its strategy and limits, a card per slice, the integration
 * checklist and warnings, then the slice results and the execution report when present. refresh()
 * reads the plan, results and report fields and shows either the hint or the content.
 * makeCodingCard() makes cards with named, still empty labels, and showSlice() and showResult()
 * find those labels by object name, so maker and fillers must agree on the names. showSlices() and
 * showResults() are also handed to the row lists as callbacks, so each checks for a plan itself.
 */
#include "panels/MultiAgentCodingPlanView.hpp"

#include "foundation/EnumNames.hpp"
#include "interface/SectionPanel.hpp"
#include "interface/StatusRow.hpp"
#include "interface/WorkbenchText.hpp"
#include "panels/AdaptiveGridLayout.hpp"
#include "panels/PanelCard.hpp"
#include "panels/PanelText.hpp"
#include "panels/PanelWidgets.hpp"
#include "panels/SymbolLabelList.hpp"
#include "planning/MultiAgentCodingPlan.hpp"
#include "workflow/AgentWorkResult.hpp"
#include "workflow/SliceExecutionReport.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <array>
#include <charconv>
#include <chrono>

namespace tolvarine {
namespace {

// Joins at most limit items: a, b and c with a limit of 2 give "a, b", with no mark for what was
// left out. An empty list gives an empty string.
std::string joinedWithCommas(const std::vector<std::string>& items, std::size_t limit) {
    std::string joined;
    for (std::size_t index = 0; index < std::min(limit, items.size()); ++index) {
        if (index > 0) joined += ", ";
        joined += items[index];
    }
    return joined;
}

// A card of the slice and result grids: a header of a title and a word at the trailing edge, then lines.
PanelCard* makeCodingCard(QWidget* parent, std::initializer_list<const char*> lineNames) {
    auto* card = new PanelCard(10, 8, 6, parent);
    auto* header = new QHBoxLayout();
    auto* title = PanelWidgets::cardTitle(QFont::DemiBold, card);
    auto* word = PanelWidgets::fixedText(std::string(), TextStyle::caption, card);
    word->setObjectName(QStringLiteral("word"));
    WorkbenchStyle::setForeground(*word, Tint::secondary);
    header->addWidget(title, 1);
    header->addWidget(word, 0, Qt::AlignTop);
    card->contentLayout()->addLayout(header);
    // The name decides the look of the line: paths and summary get a line count of 3, after gets
    // 2, kind and timing get 1, and timing alone uses caption2. It also becomes the object name by
    // which cardLine() finds the label.
    for (const char* name : lineNames) {
        const bool detail = std::string_view(name) == "timing";
        auto* line = PanelWidgets::lines(std::string_view(name) == "paths"     ? 3
                                         : std::string_view(name) == "summary" ? 3
                                         : std::string_view(name) == "after"   ? 2
                                                                               : 1,
                                         detail ? TextStyle::caption2 : TextStyle::caption, card);
        line->setObjectName(QString::fromLatin1(name));
        WorkbenchStyle::setForeground(*line, Tint::secondary);
        card->contentLayout()->addWidget(line);
    }
    // The stretch must stay the last item, since showResults() counts on it when it inserts the
    // command row just above.
    card->contentLayout()->addStretch(1);
    return card;
}

// findChild() returns null for a name the card does not have, and the callers use the result
// unchecked, so ask just for names that were given to makeCodingCard().
ElidingLabel* cardLine(const PanelCard& card, const char* name) {
    return card.findChild<ElidingLabel*>(QString::fromLatin1(name));
}

// Needs a card made with the lines kind, paths and after. Visibility is set on each call in both
// directions, so a card refilled with a slice that now has paths or dependencies shows the line
// again.
void showSlice(PanelCard& card, const CodingAgentSlice& slice, const PanelView& view) {
    card.findChild<ElidingLabel*>(QStringLiteral("title"))->setSource(slice.title, TextMode::verbatim);
    card.findChild<WorkbenchText*>(QStringLiteral("word"))->setSource(std::string(enumName(slice.role)));
    cardLine(card, "kind")->setSource(std::string(enumName(slice.kind)), TextMode::translated);
    ElidingLabel* paths = cardLine(card, "paths");
    paths->setVisible(!slice.ownedPaths.empty());
    paths->setSource(joinedWithCommas(slice.ownedPaths, MultiAgentCodingPlanView::shownOwnedPaths), TextMode::verbatim);
    ElidingLabel* after = cardLine(card, "after");
    after->setVisible(!slice.dependsOn.empty());
    // SIZE_MAX lifts the limit, as joinedWithCommas() stops at the smaller of the limit and the
    // list size. Only the "After: " prefix is translated; the names after it stay as written.
    after->setFullText(view.translated("After: ") +
                       QString::fromStdString(joinedWithCommas(slice.dependsOn, SIZE_MAX)));
}

void showResult(PanelCard& card, const AgentWorkResult& result, const std::optional<SliceExecutionReport>& report,
                const PanelView& view) {
    // A result without a slice title is headed by its role's name, which is translated; a slice
    // title is shown as written.
    card.findChild<ElidingLabel*>(QStringLiteral("title"))
        ->setSource(result.sliceTitle ? *result.sliceTitle : std::string(enumName(result.role)),
                    result.sliceTitle ? TextMode::verbatim : TextMode::translated);
    auto* state = card.findChild<WorkbenchText*>(QStringLiteral("word"));
    state->setSource(std::string(enumName(result.state)));
    WorkbenchStyle::setForeground(*state, result.state == AgentWorkState::failed ? Tint::red : Tint::secondary);
    std::string wave = "Replay result";
    // There are three cases. No report leaves "Replay result"; a report whose waveIndex() finds
    // the slice title gives its number, such as "Wave 2"; a report that does not find it gives
    // "Dependency blocked".
    if (report) {
        const auto index = report->waveIndex(result.sliceTitle);
        wave = index ? "Wave " + PanelText::integer(*index) : "Dependency blocked";
    }
    const auto seconds = std::chrono::duration<double>(result.completedAt - result.startedAt).count();
    // A completion time before the start counts as zero, so no negative duration is shown. The
    // cast drops the fraction: 1.2345 seconds become 1234 milliseconds.
    const auto milliseconds = static_cast<std::int64_t>(std::max(0.0, seconds) * 1000.0);
    cardLine(card, "timing")
        ->setFullText(view.translated(wave) + QStringLiteral("    ") +
                      QString::fromStdString(MultiAgentCodingPlanView::durationLabel(milliseconds)));
    // The executor's own sentence, or what the slice's command printed.
    cardLine(card, "summary")->setSource(result.summary, systemTextMode(result.summary));
    auto* command = card.findChild<StatusRow*>(QStringLiteral("command"));
    command->setVisible(result.command.has_value());
    command->setValue(result.command ? result.command->command : std::string());
}

}  // namespace

// Up to 999 the value stays in milliseconds; above that it is shown in seconds with one decimal,
// so 1,000 gives "1.0 s" and 12,340 gives "12.3 s".
std::string MultiAgentCodingPlanView::durationLabel(std::int64_t milliseconds) {
    if (milliseconds <= 999) return PanelText::integer(milliseconds) + " ms";
    // std::to_chars reads no locale: a point, never a decimal comma.
    std::array<char, 48> buffer{};
    // The largest 64-bit value divided by 1000 has 16 digits before the point, so 48 characters
    // are enough and the error code is not read. to_chars writes no terminating null, which is why
    // the string ends at result.ptr.
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(),
                                      static_cast<double>(milliseconds) / 1000.0, std::chars_format::fixed, 1);
    return std::string(buffer.data(), result.ptr) + " s";
}

// statusRows() parents its holder to m_content and appends to m_rows, so both must be initialized
// before m_planRow, m_executionRow and m_summaryRow. The order of declaration in the class decides
// this, not the order written here.
MultiAgentCodingPlanView::MultiAgentCodingPlanView(WorkbenchViewModel& viewModel, QWidget* parent)
    : PanelView(
          viewModel,
          {WorkbenchField::multiAgentPlan, WorkbenchField::agentWorkResults, WorkbenchField::sliceExecutionReport},
          parent),
      m_frame(PanelWidgets::frame(*this, "Multi-Agent Coding Plan", "rectangle.split.3x1")),
      m_hint(PanelWidgets::lines(0, TextStyle::body, this)),
      m_content(new QWidget(this)),
      m_planRow(statusRows({{"Strategy", TextMode::verbatim},
                            {"Parallel cap", TextMode::verbatim},
                            {"Worktrees", TextMode::translated}})),
      m_executionRow(statusRows({{"Execution", TextMode::translated},
                                 {"Waves", TextMode::verbatim},
                                 {"Actual peak", TextMode::verbatim},
                                 {"Elapsed", TextMode::verbatim}})),
      m_sliceGrid(new AdaptiveGridLayout(260, std::nullopt, 10, 10)),
      m_slices(
          *m_sliceGrid, *this, [this] { showSlices(); }, RowPace::panelCards()),
      m_integrationTitle(PanelWidgets::fixedText("Integration", TextStyle::subheadline, m_content)),
      m_integration(new SymbolLabelList("checkmark.circle", 0, TextStyle::caption, Tint::secondary, 4, m_content)),
      m_warnings(new SymbolLabelList("exclamationmark.triangle", 0, TextStyle::caption, Tint::secondary, 4, m_content)),
      m_resultsTitle(PanelWidgets::fixedText("Slice Results", TextStyle::subheadline, m_content)),
      m_resultGrid(new AdaptiveGridLayout(260, std::nullopt, 10, 10)),
      m_results(
          *m_resultGrid, *this, [this] { showResults(); }, RowPace::panelCards()),
      m_summaryRow(statusRows({{"Slice commands", TextMode::verbatim},
                               {"Skipped", TextMode::verbatim},
                               {"Dependency issues", TextMode::verbatim},
                               {"Status", TextMode::translated}})),
      m_dependencyIssues(
          new SymbolLabelList("exclamationmark.octagon", 0, TextStyle::caption, Tint::red, 4, m_content)) {
    m_hint->setObjectName(QStringLiteral("hint"));
    m_hint->setSource(
        "Use Split after context collection to create role-owned coding slices, worktree recommendations, and an "
        "integration checklist.");
    WorkbenchStyle::setForeground(*m_hint, Tint::secondary);
    m_frame->contentLayout()->addWidget(m_hint);
    m_frame->contentLayout()->addWidget(m_content);
    PanelWidgets::setWeight(*m_integrationTitle, QFont::Medium);
    PanelWidgets::setWeight(*m_resultsTitle, QFont::Medium);

    auto* layout = new QVBoxLayout(m_content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(m_planRow);
    layout->addWidget(m_executionRow);
    layout->addLayout(m_sliceGrid);
    layout->addWidget(m_integrationTitle);
    layout->addWidget(m_integration);
    layout->addWidget(m_warnings);
    layout->addWidget(m_resultsTitle);
    layout->addLayout(m_resultGrid);
    layout->addWidget(m_summaryRow);
    layout->addWidget(m_dependencyIssues);
    refreshAll();
}

// Builds one group of rows in its own holder, so that refresh() can hide the execution and summary
// groups as a whole. The rows of the three groups go into the same m_rows and are looked up by
// label, so a label must not occur twice across the groups.
QWidget* MultiAgentCodingPlanView::statusRows(std::initializer_list<std::pair<const char*, TextMode>> rows) {
    auto* holder = new QWidget(m_content);
    auto* grid = PanelWidgets::statusGrid(200);
    holder->setLayout(grid);
    for (const auto& [label, mode] : rows) {
        // Only the strategy is free-form; the rest are counts, measures and words.
        m_rows.push_back(std::string_view(label) == "Strategy" ? PanelWidgets::statusRow(label, mode, holder)
                         : mode == TextMode::verbatim          ? PanelWidgets::countRow(label, holder)
                                                               : PanelWidgets::statusRow(label, mode, holder));
        grid->addWidget(m_rows.back());
    }
    return holder;
}

// refresh() calls setValue() on the result unchecked, so the label must be one that the
// constructor gave to statusRows().
StatusRow* MultiAgentCodingPlanView::row(std::string_view label) const {
    return PanelWidgets::rowLabelled(m_rows, label);
}

// Ignores which field changed and redraws from the three together, because the result cards also
// depend on the report. Without a plan the content is hidden and the early return leaves its old
// values in place until the next plan overwrites them.
void MultiAgentCodingPlanView::refresh(const WorkbenchFieldSet&) {
    const auto& plan = value<WorkbenchField::multiAgentPlan>();
    const auto& results = value<WorkbenchField::agentWorkResults>();
    const auto& report = value<WorkbenchField::sliceExecutionReport>();
    m_hint->setVisible(!plan);
    m_content->setVisible(plan.has_value());
    if (!plan) return;

    const auto count = [](std::size_t size) { return PanelText::integer(static_cast<std::int64_t>(size)); };
    row("Strategy")->setValue(plan->strategy);
    row("Parallel cap")->setValue(PanelText::integer(plan->maxParallelism));
    row("Worktrees")->setValue(plan->requiresWorktreeIsolation ? "recommended" : "optional");
    m_executionRow->setVisible(report.has_value());
    m_summaryRow->setVisible(report.has_value());
    if (report) {
        row("Execution")->setValue("dependency waves");
        row("Waves")->setValue(count(report->waves.size()));
        row("Actual peak")->setValue(PanelText::integer(report->peakParallelism()));
        row("Elapsed")->setValue(durationLabel(report->durationMilliseconds()));
        row("Slice commands")->setValue(count(report->commands.size()));
        row("Skipped")->setValue(count(report->skippedChecks.size()));
        row("Dependency issues")->setValue(count(report->dependencyIssues.size()));
        row("Status")->setValue(report->succeeded() ? "passed" : "needs attention");
        // The executor's sentences, around slice titles that stay as written.
        m_dependencyIssues->showTexts(report->dependencyIssues, TextMode::translated);
    } else {
        // The issue list stands outside m_summaryRow, so hiding that row does not hide it; it has
        // to be emptied when there is no report.
        m_dependencyIssues->showTexts({}, TextMode::verbatim);
    }

    showSlices();
    m_integrationTitle->setVisible(!plan->integrationChecklist.empty());
    m_integration->showTexts(plan->integrationChecklist, TextMode::verbatim);
    m_warnings->showTexts(plan->warnings, TextMode::verbatim);

    m_resultsTitle->setVisible(!results.empty());
    showResults();
}

void MultiAgentCodingPlanView::showSlices() {
    const auto& plan = value<WorkbenchField::multiAgentPlan>();
    if (!plan) return;
    m_slices.show(
        plan->slices, [](const CodingAgentSlice& slice) { return slice.id.text(); },
        [this](const CodingAgentSlice&) {
            return makeCodingCard(m_content, {"kind", "paths", "after"});
        },
        [this](PanelCard& card, const CodingAgentSlice& slice) { showSlice(card, slice, *this); });
}

void MultiAgentCodingPlanView::showResults() {
    // Results can be present without a plan, but they are drawn inside m_content, which is hidden
    // then, so there is nothing to update.
    if (!value<WorkbenchField::multiAgentPlan>()) return;
    const auto& results = value<WorkbenchField::agentWorkResults>();
    const auto& report = value<WorkbenchField::sliceExecutionReport>();
    m_results.show(
        results, [](const AgentWorkResult& result) { return result.id.text(); },
        [this](const AgentWorkResult&) {
            PanelCard* card = makeCodingCard(m_content, {"timing", "summary"});
            auto* command = PanelWidgets::statusRow("Command", TextMode::verbatim, card);
            command->setObjectName(QStringLiteral("command"));
            // count() - 1 is the index of the trailing stretch from makeCodingCard(). With the
            // header, timing, summary and stretch in the layout that is 3, so the command row
            // lands below the summary and the stretch stays last.
            card->contentLayout()->insertWidget(card->contentLayout()->count() - 1, command);
            return card;
        },
        [this, &report](PanelCard& card, const AgentWorkResult& result) { showResult(card, result, report, *this); });
}

}  // namespace tolvarine
