/*
 * Shows the research into installed and online capabilities for a task as one of three parts: a
 * running row, a line saying that nothing was researched yet, or the result. The constructor
 * builds the widgets and ends with a full refresh; from then on refresh picks the visible part and
 * fills it from the view model's fields. Button states and the match with the current task are
 * worked out on each refresh that finds a result, while the result's texts and candidate rows wait
 * for a change of the research itself. Clicks go to the pipeline controller, and a resize leads to
 * arrangeStatusRows, which moves the four status rows between one line and one column.
 */
#include "panels/TaskCapabilityPreflightView.hpp"

#include "capabilities/TaskCapabilityPreflight.hpp"
#include "interface/SectionPanel.hpp"
#include "interface/StatusRow.hpp"
#include "interface/SystemSymbol.hpp"
#include "interface/WorkbenchStyle.hpp"
#include "interface/WorkbenchText.hpp"
#include "panels/BusyIndicator.hpp"
#include "panels/ElidingLabel.hpp"
#include "panels/PanelText.hpp"
#include "panels/PanelWidgets.hpp"
#include "panels/SymbolButton.hpp"
#include "panels/TaskFlowGate.hpp"
#include "state/TaskPipelineController.hpp"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <span>

namespace tolvarine {
namespace {

// The last case breaks out to the shared return instead of using a default label. A value outside
// the enumerators therefore reads "Unavailable" too, and a compiler can still warn when a new
// enumerator has no case here.
std::string_view onlineWord(CapabilityPreflightOnlineStatus status) {
    switch (status) {
        case CapabilityPreflightOnlineStatus::succeeded:
            return "Completed";
        case CapabilityPreflightOnlineStatus::failed:
            return "Failed";
        case CapabilityPreflightOnlineStatus::unavailable:
            break;
    }
    return "Unavailable";
}

// These words are keys for translation, not final text: refresh passes them through translatedText
// before it joins them to the summary. Claude Code is the case that falls out of the switch, so it
// is also the answer for a value outside the enumerators.
std::string_view sourceLabel(CapabilityCandidateSource source) {
    switch (source) {
        case CapabilityCandidateSource::project:
            return "Project";
        case CapabilityCandidateSource::codex:
            return "Codex";
        case CapabilityCandidateSource::claudeCode:
            break;
    }
    return "Claude Code";
}

// One installed candidate: its kind's symbol, its name as stored, and the translated source with its summary.
QWidget* makeCandidateRow(QWidget* parent) {
    // The row is built empty. The filling function in refresh finds the three labels by the object
    // names "symbol", "name" and "detail" and uses the results directly, so a name changed here
    // must change there as well.
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* symbol = new QLabel(row);
    symbol->setObjectName(QStringLiteral("symbol"));
    symbol->setFixedWidth(18);
    // The label may hold a fallback text instead of a picture, and plain format keeps Qt from
    // reading such a text as markup.
    symbol->setTextFormat(Qt::PlainText);
    WorkbenchStyle::setForeground(*symbol, Tint::secondary);
    layout->addWidget(symbol, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto* name = PanelWidgets::lines(2, TextStyle::callout, row);
    name->setObjectName(QStringLiteral("name"));
    PanelWidgets::setWeight(*name, QFont::Medium);
    auto* detail = PanelWidgets::lines(0, TextStyle::caption, row);
    detail->setObjectName(QStringLiteral("detail"));
    WorkbenchStyle::setForeground(*detail, Tint::secondary);
    texts->addWidget(name);
    texts->addWidget(detail);
    // The stretch gives the texts the width left beside the symbol, whose fixed 18 pixels keep the
    // names of different rows in line.
    layout->addLayout(texts, 1);
    return row;
}

}  // namespace

// Members are initialized in the order of their declaration, so m_candidateLayout has to be
// declared before m_candidates, which dereferences it. The layout has no parent at this point; it
// gets its place and its owner when it is added under the candidates' title.
TaskCapabilityPreflightView::TaskCapabilityPreflightView(WorkbenchViewModel& viewModel, QWidget* parent)
    : PanelView(viewModel,
                {WorkbenchField::isTaskCapabilityPreflightRunning, WorkbenchField::taskCapabilityPreflight,
                 WorkbenchField::isBusy},
                parent),
      m_candidateLayout(new QVBoxLayout()),
      m_candidates(*m_candidateLayout) {
    // The match and the approval shown here are computed by TaskFlowGate from fields of its own,
    // so those are added to the three passed to the base.
    showFields(TaskFlowGate::researchFields());
    SectionPanel* frame = PanelWidgets::frame(*this, "Task Research", "network");
    auto* content = frame->contentLayout();
    content->setSpacing(10);

    m_running = new QWidget(frame);
    m_running->setObjectName(QStringLiteral("running"));
    auto* runningLayout = new QHBoxLayout(m_running);
    runningLayout->setContentsMargins(0, 0, 0, 0);
    runningLayout->setSpacing(8);
    auto* indicator = new BusyIndicator(m_running);
    // The indicator is switched on once and left on; refresh shows or hides the row around it.
    indicator->setActive(true);
    auto* runningText = PanelWidgets::lines(0, TextStyle::body, m_running);
    runningText->setSource("Checking installed capabilities and the live web\u2026");
    WorkbenchStyle::setForeground(*runningText, Tint::secondary);
    runningLayout->addWidget(indicator);
    runningLayout->addWidget(runningText, 1);
    content->addWidget(m_running);

    m_empty = PanelWidgets::lines(0, TextStyle::body, frame);
    m_empty->setObjectName(QStringLiteral("noResearch"));
    m_empty->setSource("Research the live plugin and Skill ecosystem before collecting context or running an agent.");
    WorkbenchStyle::setForeground(*m_empty, Tint::secondary);
    content->addWidget(m_empty);

    // The result's widgets hang under this one, so a single setVisible in refresh hides or shows
    // the whole result.
    m_result = new QWidget(frame);
    m_result->setObjectName(QStringLiteral("result"));
    // The stack is one accessible element holding its children.
    m_result->setAccessibleName(QStringLiteral("Task Research"));
    auto* result = new QVBoxLayout(m_result);
    result->setContentsMargins(0, 0, 0, 0);
    result->setSpacing(10);

    // The grid stays empty here. The four rows are made as children of m_result and get their
    // cells from arrangeStatusRows, which knows the number of columns.
    m_statusGrid = new QGridLayout();
    m_statusGrid->setContentsMargins(0, 0, 0, 0);
    m_online = new StatusRow("Online", std::string(), m_result);
    m_localScan = new StatusRow("Local Scan", std::string(), m_result);
    // The value is a formatted number, so it is shown as it is and not looked up as interface
    // text.
    m_matches = new StatusRow("Installed Matches", std::string(), TextMode::verbatim, m_result);
    m_currentTask = new StatusRow("Current Task", std::string(), m_result);
    m_online->setObjectName(QStringLiteral("online"));
    m_localScan->setObjectName(QStringLiteral("localScan"));
    m_matches->setObjectName(QStringLiteral("installedMatches"));
    m_currentTask->setObjectName(QStringLiteral("currentTask"));
    result->addLayout(m_statusGrid);

    m_incomplete = PanelWidgets::lines(0, TextStyle::caption, m_result);
    m_incomplete->setObjectName(QStringLiteral("incompleteScan"));
    m_incomplete->setSource(
        "Local capability scan reached its entry limit. Installed matches may be incomplete, so execution remains "
        "locked.");
    WorkbenchStyle::setForeground(*m_incomplete, Tint::orange);
    result->addWidget(m_incomplete);

    m_candidateList = new QWidget(m_result);
    m_candidateList->setObjectName(QStringLiteral("candidates"));
    auto* candidates = new QVBoxLayout(m_candidateList);
    candidates->setContentsMargins(0, 0, 0, 0);
    candidates->setSpacing(6);
    auto* candidatesTitle = PanelWidgets::fixedText("Installed Candidates", TextStyle::caption, m_candidateList);
    PanelWidgets::setWeight(*candidatesTitle, QFont::DemiBold);
    candidates->addWidget(candidatesTitle);
    m_candidateLayout->setSpacing(6);
    candidates->addLayout(m_candidateLayout);
    result->addWidget(m_candidateList);

    m_noCandidates = PanelWidgets::lines(0, TextStyle::caption, m_result);
    m_noCandidates->setObjectName(QStringLiteral("noCandidates"));
    m_noCandidates->setSource("No matching installed Skill or plugin was found in the bounded local scan.");
    WorkbenchStyle::setForeground(*m_noCandidates, Tint::secondary);
    result->addWidget(m_noCandidates);

    auto* onlineTitle = PanelWidgets::fixedText("Online Recommendation", TextStyle::caption, m_result);
    PanelWidgets::setWeight(*onlineTitle, QFont::DemiBold);
    m_onlineSummary = new QLabel(m_result);
    m_onlineSummary->setObjectName(QStringLiteral("onlineSummary"));
    WorkbenchStyle::apply(*m_onlineSummary, TextStyle::caption, TextDesign::monospaced);
    // A QLabel left to itself guesses whether its text is rich. The summary comes from the
    // research, so plain format shows markup in it as characters.
    m_onlineSummary->setTextFormat(Qt::PlainText);
    m_onlineSummary->setWordWrap(true);
    m_onlineSummary->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    auto* online = new QVBoxLayout();
    online->setSpacing(5);
    online->addWidget(onlineTitle);
    online->addWidget(m_onlineSummary);
    result->addLayout(online);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    // Title and symbol are starting values; refresh replaces them according to the approval.
    m_approve = SymbolButton::make(
        "approve", "Use Findings", "checkmark.seal", WorkbenchButton::Role::normal,
        [this] { this->viewModel().pipeline().approveTaskCapabilityPreflight(); }, m_result);
    // This starts the same pipeline step as the Research button of the task panel, so a new run
    // goes through the same path.
    m_researchAgain = SymbolButton::make(
        "researchAgain", "Research Again", "arrow.clockwise", WorkbenchButton::Role::normal,
        [this] { this->viewModel().pipeline().prepareTask(); }, m_result);
    buttons->addWidget(m_approve);
    buttons->addWidget(m_researchAgain);
    buttons->addStretch(1);
    result->addLayout(buttons);

    auto* footer = PanelWidgets::lines(0, TextStyle::caption2, m_result);
    footer->setSource(
        "Research is read-only and does not install or invoke candidates. Execution unlocks only after explicit "
        "approval.");
    WorkbenchStyle::setForeground(*footer, Tint::secondary);
    result->addWidget(footer);
    content->addWidget(m_result);
    // This has to stay last: refresh uses the widgets made above without testing them for null,
    // and it is also what first puts the status rows into their grid.
    refreshAll();
}

// Storing the width comes first, so that the arrangement that follows is made with the new value.
// The call is cheap when the column count stays the same.
void TaskCapabilityPreflightView::setAvailableContentWidth(double width) {
    m_availableContentWidth = width;
    arrangeStatusRows();
}

// A plain refresh would not do for a new locale, since it returns before the candidate rows when
// the research field is not among the changed ones. The event goes on to the base class in either
// case.
void TaskCapabilityPreflightView::changeEvent(QEvent* event) {
    // The candidates' lines are composed with a translated word: compose them again.
    if (event->type() == QEvent::LocaleChange) refreshAll();
    PanelView::changeEvent(event);
}

// The base class handles the resize first. A view narrower than the two paddings together gives a
// content width of 0 instead of a negative one.
void TaskCapabilityPreflightView::resizeEvent(QResizeEvent* event) {
    PanelView::resizeEvent(event);
    // The content stands inside the frame's padding on both sides.
    setAvailableContentWidth(std::max(0, width() - 2 * SectionPanel::padding));
}

// Runs on every refresh and resize, and so returns at once when the rows already stand in the
// wanted number of columns.
void TaskCapabilityPreflightView::arrangeStatusRows() {
    const auto layout = statusLayout();
    if (m_arrangedColumns == layout.statusColumns) return;
    m_arrangedColumns = static_cast<int>(layout.statusColumns);
    const bool isInline = layout.arrangement == TaskCapabilityResearchStatusLayout::Arrangement::inline_;
    m_statusGrid->setHorizontalSpacing(16);
    m_statusGrid->setVerticalSpacing(8);
    int index = 0;
    // The index becomes the column when inline and the row otherwise. Installed Matches has index
    // 2: it goes to row 0, column 2 when inline, and to row 2, column 0 when stacked.
    for (StatusRow* row : {m_online, m_localScan, m_matches, m_currentTask}) {
        // Taking a row out of the grid does not delete it, so the same widget keeps its value and
        // gets a new cell. On the first pass the row is not in the grid yet and the removal does
        // nothing.
        m_statusGrid->removeWidget(row);
        m_statusGrid->addWidget(row, isInline ? 0 : index, isInline ? index : 0);
        ++index;
    }
}

void TaskCapabilityPreflightView::refresh(const WorkbenchFieldSet& changed) {
    const bool running = value<WorkbenchField::isTaskCapabilityPreflightRunning>();
    const auto& research = value<WorkbenchField::taskCapabilityPreflight>();
    arrangeStatusRows();
    // The running row is one line where a result stood: what is below the panel stays until the new result comes.
    keepHeightWhile(running);
    m_running->setVisible(running);
    m_result->setVisible(!running && research.has_value());
    m_empty->setVisible(!running && !research.has_value());
    // Past this line the optional holds a value and may be dereferenced. Without research the
    // result's widgets keep their old texts, hidden along with m_result.
    if (!research) return;

    // Approval counts only together with a match, so research for an earlier form of the task
    // reads "Outdated" and its button goes back to "Use Findings" even if the gate still reports
    // an approval.
    const bool matches = TaskFlowGate::researchMatches(viewModel());
    const bool approved = matches && TaskFlowGate::executionApproved(viewModel());
    m_currentTask->setValue(matches ? "Matched" : "Outdated");
    if (approved) {
        SymbolButton::show(*m_approve, "Research Approved", "checkmark.seal.fill");
    } else {
        SymbolButton::show(*m_approve, "Use Findings", "checkmark.seal");
    }
    const bool busy = value<WorkbenchField::isBusy>();
    // Approving needs an idle workbench, matching research that permits approval, and no approval
    // so far. After a click has led to approval, the button therefore stays visible as "Research
    // Approved" but disabled. Researching again asks only for an idle workbench.
    m_approve->setEnabled(!busy && matches && research->allowsExecutionApproval() && !approved);
    m_researchAgain->setEnabled(!busy);
    // A change of the busy state or of a gate field ends here, which spares rebuilding texts and
    // rows that depend on the research alone.
    if (!changed.contains(WorkbenchField::taskCapabilityPreflight)) return;

    m_online->setValue(std::string(onlineWord(research->onlineStatus)));
    m_localScan->setValue(research->localScanStatusSummary());
    // The count covers the candidates found, not the rows shown below.
    m_matches->setValue(PanelText::integer(static_cast<std::int64_t>(research->localCandidates.size())));
    const bool incomplete = research->localScanStatus == LocalCapabilityScanStatus::incomplete;
    m_incomplete->setVisible(incomplete);
    const auto& all = research->localCandidates;
    m_candidateList->setVisible(!all.empty());
    // An incomplete scan with no candidates shows just the warning, because a scan that stopped
    // early cannot tell that nothing is installed. With candidates and an incomplete scan, both
    // the list and the warning are visible.
    m_noCandidates->setVisible(all.empty() && !incomplete);
    // The span looks into the research's own vector without copying it. If the limit were 5 and 7
    // candidates were found, the first 5 would get rows while Installed Matches reads 7.
    const std::span<const CapabilityCandidate> shown(all.data(), std::min(all.size(), shownCandidates));
    // The three functions give a candidate's key, build an empty row and fill a row. The filling
    // one sets symbol, name and detail each time, so nothing in a row depends on what it showed
    // before.
    m_candidates.show(
        shown, [](const CapabilityCandidate& candidate) { return candidate.id(); },
        [this](const CapabilityCandidate&) { return makeCandidateRow(m_candidateList); },
        [this](QWidget& row, const CapabilityCandidate& candidate) {
            const std::string_view symbol =
                candidate.kind == CapabilityCandidateKind::plugin ? "puzzlepiece.extension" : "book.pages";
            auto* icon = row.findChild<QLabel*>(QStringLiteral("symbol"));
            const QIcon image = SystemSymbol::icon(symbol);
            // Where no icon is available, a text stands in for it. On a QLabel, setting a text
            // drops the pixmap and setting a pixmap drops the text, so a row can change from one
            // to the other.
            if (image.isNull()) {
                icon->setText(SystemSymbol::fallbackText(symbol));
            } else {
                icon->setPixmap(
                    SystemSymbol::tinted(image.pixmap(16, 16), WorkbenchStyle::tint(palette(), Tint::secondary)));
            }
            row.findChild<ElidingLabel*>(QStringLiteral("name"))->setSource(candidate.name, TextMode::verbatim);
            // Only the source is the interface's word; the summary is the candidate's own.
            row.findChild<ElidingLabel*>(QStringLiteral("detail"))
                ->setFullText(translatedText(*this, sourceLabel(candidate.source)) +
                              QString::fromUtf8(PanelText::separator.data()) +
                              QString::fromStdString(candidate.summary));
        });
    // The research's answer as written; the research's own line where it could not run, in the interface's words.
    const std::string& summary = research->onlineSummary;
    m_onlineSummary->setText(shownText(*this, summary, systemTextMode(summary)));
}

}  // namespace tolvarine
