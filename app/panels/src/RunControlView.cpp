/*
 * Shows where the current run stands: phase, milestones, recommended action, evaluation lenses and
 * attention queue. refresh takes a snapshot and a report from the pipeline controller, compares
 * them with those last shown and passes on a changed one to showSnapshot or showEvaluation. The
 * constructor builds the top itself and hands the rest to addPart, so refresh and showSnapshot
 * must cope with widgets that do not exist yet; m_ready and m_noBlockers, null until their part is
 * built, are the flags for that. RunControlRow serves both as lens card and as queue row.
 */
#include "panels/RunControlView.hpp"

#include "foundation/EnumNames.hpp"
#include "interface/SectionPanel.hpp"
#include "interface/StatusRow.hpp"
#include "interface/SymbolImage.hpp"
#include "interface/WorkbenchText.hpp"
#include "oversight/RunAttentionQueue.hpp"
#include "panels/AdaptiveGridLayout.hpp"
#include "panels/ElidingLabel.hpp"
#include "panels/PanelText.hpp"
#include "panels/PanelWidgets.hpp"
#include "panels/SymbolButton.hpp"
#include "panels/SymbolLabel.hpp"
#include "state/TaskPipelineController.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tolvarine {
namespace {

// The scope case breaks out to the last return, which also serves values outside the enum. With no
// default label, a compiler that checks switches can report a new dimension left out here. The
// mapping functions down to priorityWord follow the same pattern.
std::string_view lensSymbol(DeliveryEvaluationDimension dimension) {
    switch (dimension) {
        case DeliveryEvaluationDimension::tools:
            return "wrench.and.screwdriver";
        case DeliveryEvaluationDimension::repair:
            return "arrow.triangle.2.circlepath";
        case DeliveryEvaluationDimension::alternatives:
            return "arrow.triangle.branch";
        case DeliveryEvaluationDimension::coherence:
            return "link";
        case DeliveryEvaluationDimension::evidence:
            return "checkmark.seal";
        case DeliveryEvaluationDimension::scope:
            break;
    }
    return "scope";
}

// An unknown state shares the red of needsAttention, so it cannot pass for ready.
Tint stateTint(DeliveryEvaluationState state) {
    switch (state) {
        case DeliveryEvaluationState::notObserved:
            return Tint::secondary;
        case DeliveryEvaluationState::developing:
            return Tint::orange;
        case DeliveryEvaluationState::ready:
            return Tint::green;
        case DeliveryEvaluationState::needsAttention:
            break;
    }
    return Tint::red;
}

// The symbol tells the kind alone and the urgency goes into the tint: an approval keeps
// person.badge.key whether its priority is low or critical.
std::string_view kindSymbol(RunAttentionKind kind) {
    switch (kind) {
        case RunAttentionKind::approval:
            return "person.badge.key";
        case RunAttentionKind::agentInput:
            return "text.bubble.fill";
        case RunAttentionKind::failure:
            return "xmark.octagon.fill";
        case RunAttentionKind::review:
            return "doc.text.magnifyingglass";
        case RunAttentionKind::skippedCheck:
            return "minus.circle";
        case RunAttentionKind::risk:
            break;
    }
    return "exclamationmark.triangle";
}

// In an attention row this tint colours the symbol but not the word beside it, which setSymbol
// keeps secondary.
Tint priorityTint(RunAttentionPriority priority) {
    switch (priority) {
        case RunAttentionPriority::low:
            return Tint::secondary;
        case RunAttentionPriority::medium:
            return Tint::yellow;
        case RunAttentionPriority::high:
            return Tint::orange;
        case RunAttentionPriority::critical:
            break;
    }
    return Tint::red;
}

// Gives the same level as priorityTint in words. Both treat an unknown priority as critical, so a
// new level has to be added to the two together.
std::string_view priorityWord(RunAttentionPriority priority) {
    switch (priority) {
        case RunAttentionPriority::low:
            return "low";
        case RunAttentionPriority::medium:
            return "medium";
        case RunAttentionPriority::high:
            return "high";
        case RunAttentionPriority::critical:
            break;
    }
    return "critical";
}

// Without a tint the label keeps the colour it was made with, as the lens summary and the action
// title do.
ElidingLabel* tintedLines(int maximumLines, TextStyle style, std::optional<Tint> tint, const char* name,
                          QWidget* parent) {
    auto* label = PanelWidgets::lines(maximumLines, style, parent);
    label->setObjectName(QString::fromLatin1(name));
    if (tint) WorkbenchStyle::setForeground(*label, *tint);
    return label;
}

/// Shows `text` where it differs from what the label holds.
void showText(ElidingLabel& label, const std::string& text, TextMode mode) {
    // The mode is compared too, since the same words can be wanted translated for one item and
    // verbatim for the next.
    if (label.source() != text || label.mode() != mode) label.setSource(text, mode);
}

}  // namespace

// Both kinds share symbol, title, word and evidence. A lens adds purpose, summary and next action;
// an attention row adds a detail line. The lines of the other kind are not created, so callers
// must keep to those of the kind they asked for.
RunControlRow::RunControlRow(Kind kind, QWidget* parent)
    : QWidget(parent),
      m_symbol(new SymbolImage(this)),
      m_title(PanelWidgets::cardTitle(kind == Kind::lens ? QFont::DemiBold : QFont::Medium, this)),
      m_word(PanelWidgets::fixedText(std::string(), TextStyle::caption, this)) {
    m_symbol->setObjectName(QStringLiteral("symbol"));
    m_word->setObjectName(QStringLiteral("word"));
    auto* header = new QHBoxLayout();
    header->setSpacing(6);
    // In an attention row the symbol goes into the outer layout instead, to the left of all the
    // text lines.
    if (kind == Kind::lens) header->addWidget(m_symbol, 0, Qt::AlignVCenter);
    header->addWidget(m_title, 1);
    header->addWidget(m_word, 0, Qt::AlignTop);
    auto* lines = new QVBoxLayout();
    lines->addLayout(header);
    if (kind == Kind::lens) {
        lines->setSpacing(5);
        m_purpose = tintedLines(0, TextStyle::caption, Tint::secondary, "purpose", this);
        m_summary = tintedLines(0, TextStyle::caption, std::nullopt, "summary", this);
        m_evidence = tintedLines(2, TextStyle::caption2, Tint::secondary, "evidence", this);
        m_nextActionTitle = PanelWidgets::fixedText("Next action", TextStyle::caption2, this);
        m_nextActionTitle->setObjectName(QStringLiteral("nextActionTitle"));
        PanelWidgets::setWeight(*m_nextActionTitle, QFont::Medium);
        m_nextAction = tintedLines(3, TextStyle::caption2, Tint::secondary, "nextAction", this);
        // The list order is the order on the card from top to bottom. The next action's title must
        // stay directly above its text, because showEvaluation shows and hides the two as a pair.
        for (QWidget* line :
             std::initializer_list<QWidget*>{m_purpose, m_summary, m_evidence, m_nextActionTitle, m_nextAction}) {
            lines->addWidget(line);
        }
        setContentsMargins(0, 4, 0, 4);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addLayout(lines);
    } else {
        lines->setSpacing(2);
        WorkbenchStyle::setForeground(*m_word, Tint::secondary);
        m_detail = tintedLines(3, TextStyle::caption, Tint::secondary, "detail", this);
        m_evidence = tintedLines(2, TextStyle::caption2, Tint::secondary, "evidence", this);
        lines->addWidget(m_detail);
        lines->addWidget(m_evidence);
        setContentsMargins(0, 3, 0, 3);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        layout->addWidget(m_symbol, 0, Qt::AlignTop);
        layout->addLayout(lines, 1);
    }
}

void RunControlRow::setSymbol(std::string_view symbol, Tint tint) {
    // m_shownTint is empty until the first call, so that call gets past this test whatever the
    // symbol is.
    if (m_shownSymbol == symbol && m_shownTint == tint) return;
    m_shownSymbol = std::string(symbol);
    m_shownTint = tint;
    // m_nextAction exists in lens cards alone, so it doubles as the test for the kind. A lens in
    // the ready state gets a green word, while a critical attention row has a red symbol and still
    // a secondary word.
    WorkbenchStyle::setForeground(*m_word, tint == Tint::secondary || m_nextAction == nullptr ? Tint::secondary : tint);
    // The tint is resolved to a colour from the palette at this moment, which is why changeEvent
    // has to run this again after a palette change.
    m_symbol->setSymbol(symbol, WorkbenchStyle::tint(palette(), tint));
    if (!m_symbol->hasImage()) WorkbenchStyle::setForeground(*m_symbol, tint);
}

void RunControlRow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange && m_shownTint) {
        // A copy, because m_shownSymbol is cleared below and setSymbol takes a view, which must
        // not point into the string being changed.
        const std::string symbol = m_shownSymbol;
        const Tint tint = *m_shownTint;
        // With the stored symbol cleared, setSymbol no longer finds the row unchanged and resolves
        // the same tint against the new palette.
        m_shownSymbol.clear();
        setSymbol(symbol, tint);
    }
    QWidget::changeEvent(event);
}

// The lens grid and the queue layout start without a parent. m_attentionRows needs its layout from
// the beginning, but the two get their place in the panel later, in buildEvaluation and
// buildQueue.
RunControlView::RunControlView(WorkbenchViewModel& viewModel, QWidget* parent, Build build)
    // The snapshot and the evaluation read most of the state: the panel follows every change and redraws
    // only what differs from what it shows.
    : PanelView(viewModel, WorkbenchFieldSet::all(), parent),
      m_lensGrid(new AdaptiveGridLayout(lensMinimumWidth, std::nullopt, 12, 10)),
      m_attentionLayout(new QVBoxLayout()),
      m_attentionRows(*m_attentionLayout, KeyedRows<RunControlRow>::Spare::reused, shownAttentionItems) {
    SectionPanel* frame = PanelWidgets::frame(*this, "Run Control", "scope");
    auto* content = frame->contentLayout();
    content->setSpacing(12);

    auto* phaseRow = new QHBoxLayout();
    phaseRow->setSpacing(16);
    auto* phaseStack = new QVBoxLayout();
    phaseStack->setSpacing(4);
    m_phase = PanelWidgets::fixedText(std::string(), TextStyle::title3, frame);
    m_phase->setObjectName(QStringLiteral("phase"));
    PanelWidgets::setWeight(*m_phase, QFont::DemiBold);
    m_milestones = tintedLines(0, TextStyle::caption, Tint::secondary, "milestones", frame);
    phaseStack->addWidget(m_phase);
    phaseStack->addWidget(m_milestones);
    phaseRow->addLayout(phaseStack, 1);
    m_attention = new StatusRow("Attention", std::string(), TextMode::verbatim, frame);
    m_attention->setObjectName(QStringLiteral("attention"));
    m_critical = new StatusRow("Critical", std::string(), TextMode::verbatim, frame);
    m_critical->setObjectName(QStringLiteral("critical"));
    phaseRow->addWidget(m_attention);
    phaseRow->addWidget(m_critical);
    content->addLayout(phaseRow);

    m_progress = new QProgressBar(frame);
    m_progress->setObjectName(QStringLiteral("milestoneProgress"));
    // A range of a thousand steps shows progress in tenths of a percent.
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(false);
    m_progress->setMaximumHeight(8);
    content->addWidget(m_progress);

    auto* nextStep = new QFrame(frame);
    nextStep->setObjectName(QStringLiteral("nextStep"));
    // A child widget does not fill its own background by default, so without this the colour set
    // below would not appear.
    nextStep->setAutoFillBackground(true);
    {
        QPalette palette = nextStep->palette();
        QColor fill = WorkbenchStyle::tint(palette, Tint::accent);
        // At 8 percent opacity the accent tints the box lightly and lets the panel behind it show
        // through.
        fill.setAlphaF(0.08);
        palette.setColor(QPalette::Window, fill);
        nextStep->setPalette(palette);
    }
    auto* nextLayout = new QHBoxLayout(nextStep);
    nextLayout->setContentsMargins(10, 10, 10, 10);
    nextLayout->setSpacing(12);
    auto* actionStack = new QVBoxLayout();
    actionStack->setSpacing(3);
    m_actionTitle = tintedLines(2, TextStyle::body, std::nullopt, "actionTitle", nextStep);
    PanelWidgets::setWeight(*m_actionTitle, QFont::DemiBold);
    m_actionDetail = tintedLines(0, TextStyle::caption, Tint::secondary, "actionDetail", nextStep);
    actionStack->addWidget(m_actionTitle);
    actionStack->addWidget(m_actionDetail);
    nextLayout->addLayout(actionStack, 1);
    // A click runs what the controller recommends at that moment; the title on display is not
    // passed along. refresh decides when the button is enabled.
    m_doNext = SymbolButton::make(
        "doNext", "Do Next", "arrow.right.circle.fill", WorkbenchButton::Role::normal,
        [this] { this->viewModel().pipeline().performRecommendedAction(); }, nextStep);
    m_doNext->setDefault(true);
    nextLayout->addWidget(m_doNext, 0, Qt::AlignVCenter);
    content->addWidget(nextStep);
    // What refresh uses without a check exists by now: the phase row, the bar, the action labels
    // and the button. The evaluation and the queue are skipped until their parts have run.
    refreshAll();
    // The six lens cards and the attention queue take about twice as long as the rest: when the column builds the
    // panel after its first frame, the evaluation comes with two lenses a turn, then the queue in a turn of its own.
    addPart(build, [this, content, first = build == Build::whole ? allLenses : lensesPerPart] {
        // The captured values are copies, since a part can run after the constructor has returned
        // and its build argument is gone.
        buildEvaluation(*content, first);
        return nullptr;
    });
    const std::size_t lensCount = allCases<DeliveryEvaluationDimension>().size();
    // With two lenses a part and six dimensions, the test reads 2 < 6 at 4 and 4 < 6 at 6, then 6
    // < 6 at 8 and stops. That adds two parts, with the limits 4 and allLenses; the first two
    // lenses come with buildEvaluation. Build::whole fails the test at once, having passed
    // allLenses there already.
    for (std::size_t lenses = 2 * lensesPerPart; build == Build::inTurns && lenses - lensesPerPart < lensCount;
         lenses += lensesPerPart) {
        addPart(build, [this, limit = lenses >= lensCount ? allLenses : lenses] {
            m_lensLimit = limit;
            // The report may be unchanged while the limit has grown, so the stored one is dropped
            // to make refresh call showEvaluation again.
            m_shownReport.reset();
            refresh(shownFields());
            return nullptr;
        });
    }
    // Added after the evaluation because both parts append to the same content layout, and the
    // queue belongs at the bottom.
    addPart(build, [this, content] {
        buildQueue(*content);
        return nullptr;
    });
}

// addLayout gives a layout a parent, which then deletes it, so a null parent is the sign that the
// panel still owns it.
RunControlView::~RunControlView() {
    // The lens grid and the queue's layout belong to the panel's content once their parts are built; a panel closed
    // before that (the window closed during the start) still holds them.
    if (m_lensGrid->parent() == nullptr) delete m_lensGrid;
    if (m_attentionLayout->parent() == nullptr) delete m_attentionLayout;
}

// Meant to run once, since it appends new widgets to the content. Setting m_ready switches on the
// evaluation half of refresh, and lenses limits how many cards this first step makes.
void RunControlView::buildEvaluation(QVBoxLayout& content, std::size_t lenses) {
    QWidget* frame = content.parentWidget();
    content.addWidget(PanelWidgets::divider(frame));

    auto* evaluationRow = new QHBoxLayout();
    auto* evaluationTitle = PanelWidgets::fixedText("Six-Dimension Delivery Evaluation", TextStyle::subheadline, frame);
    PanelWidgets::setWeight(*evaluationTitle, QFont::DemiBold);
    evaluationTitle->setWordWrap(true);
    evaluationRow->addWidget(evaluationTitle, 1);
    m_ready = new StatusRow("Ready", std::string(), TextMode::verbatim, frame);
    m_ready->setObjectName(QStringLiteral("ready"));
    m_lensAttention = new StatusRow("Attention", std::string(), TextMode::verbatim, frame);
    m_lensAttention->setObjectName(QStringLiteral("lensAttention"));
    evaluationRow->addWidget(m_ready);
    evaluationRow->addWidget(m_lensAttention);
    content.addLayout(evaluationRow);
    auto* evaluationCaption = tintedLines(0, TextStyle::caption, Tint::secondary, "evaluationCaption", frame);
    evaluationCaption->setSource("Evidence-backed readiness; no arbitrary composite score.");
    content.addWidget(evaluationCaption);

    m_lensGrid->setColumnAlignment(AdaptiveGridLayout::Alignment::centred);
    content.addLayout(m_lensGrid);
    // Set before the refresh because showEvaluation reads it. Earlier refreshes returned before
    // fetching a report, so m_shownReport is still empty and the call below draws the cards.
    m_lensLimit = lenses;
    refresh(shownFields());
}

// showSnapshot takes a non-null m_noBlockers to mean that the whole queue is ready, so
// m_attentionTitle must also exist before the refresh at the end.
void RunControlView::buildQueue(QVBoxLayout& content) {
    QWidget* frame = content.parentWidget();
    m_noBlockers = new SymbolLabel("checkmark.circle", 0, TextStyle::body, frame);
    m_noBlockers->setObjectName(QStringLiteral("noBlockers"));
    m_noBlockers->setText("No active blockers in the current task evidence.", TextMode::translated);
    m_noBlockers->setTint(Tint::secondary);
    content.addWidget(m_noBlockers);
    m_attentionTitle = PanelWidgets::fixedText("Attention Queue", TextStyle::subheadline, frame);
    m_attentionTitle->setObjectName(QStringLiteral("attentionQueue"));
    PanelWidgets::setWeight(*m_attentionTitle, QFont::Medium);
    content.addWidget(m_attentionTitle);
    // The rows bring margins of 3 above and below, which already puts 6 between neighbours.
    m_attentionLayout->setSpacing(0);
    content.addLayout(m_attentionLayout);
    // Shown afresh, the attention rows with the rest.
    m_shownSnapshot.reset();
    refresh(shownFields());
}

void RunControlView::refresh(const WorkbenchFieldSet&) {
    auto& pipeline = viewModel().pipeline();
    // Both are kept by the hub until a field they read changes, so an unchanged one costs a comparison.
    RunControlSnapshot snapshot = pipeline.runControlSnapshot();
    // An empty m_shownSnapshot differs from any snapshot, so the first refresh draws, and so does
    // the one after buildQueue resets it.
    if (m_shownSnapshot != snapshot) {
        showSnapshot(snapshot);
        // Stored after drawing, because the move takes the contents that showSnapshot reads.
        m_shownSnapshot = std::move(snapshot);
    }
    const bool evaluationBuilt = m_ready != nullptr;
    // Set on every refresh, outside the comparison, because isBusy can change while the snapshot
    // stays the same. m_shownSnapshot holds a value here: it either matched or was just assigned.
    m_doNext->setEnabled(m_shownSnapshot->recommendedAction.isExecutable && !value<WorkbenchField::isBusy>());
    // Comes after the button, which has to work before the evaluation is built. Until then no
    // report is fetched either.
    if (!evaluationBuilt) return;
    DeliveryEvaluationReport report = pipeline.deliveryEvaluationReport();
    if (m_shownReport != report) {
        showEvaluation(report);
        m_shownReport = std::move(report);
    }
}

// Fills the top of the panel on each call and the queue only once its widgets exist.
void RunControlView::showSnapshot(const RunControlSnapshot& snapshot) {
    m_phase->setSource(std::string(enumName(snapshot.status)));
    m_milestones->setSource(PanelText::integer(snapshot.completedMilestones) + " of " +
                            PanelText::integer(snapshot.totalMilestones) + " evidence milestones complete");
    // Counts the whole queue, while the rows below stop at shownAttentionItems, so the number can
    // be larger than the rows listed.
    m_attention->setValue(PanelText::integer(static_cast<std::int64_t>(snapshot.attentionItems.size())));
    m_critical->setValue(PanelText::integer(static_cast<std::int64_t>(snapshot.criticalAttentionCount())));
    // With no milestones the progress is 0, which avoids dividing by zero.
    const double progress = snapshot.totalMilestones < 1 ? 0.0
                                                         : static_cast<double>(snapshot.completedMilestones) /
                                                               static_cast<double>(snapshot.totalMilestones);
    // QProgressBar draws a new value at once, and with it every dirty part of the window, half refreshed; with its
    // drawing held for the change, the bar is drawn with the rest once the refresh has ended.
    m_progress->setUpdatesEnabled(false);
    // 3 of 8 milestones give 0.375 and so 375. 2 of 3 give 667, where a plain cast would cut to
    // 666. A count above the total, such as 9 of 8, is clamped to 1000 and stays within the bar's
    // range.
    m_progress->setValue(static_cast<int>(std::lround(std::clamp(progress, 0.0, 1.0) * 1000)));
    m_progress->setUpdatesEnabled(true);
    showText(*m_actionTitle, snapshot.recommendedAction.title, TextMode::translated);
    showText(*m_actionDetail, snapshot.recommendedAction.detail, TextMode::translated);

    // The queue is shown once it is built.
    if (m_noBlockers == nullptr) return;
    const auto& items = snapshot.attentionItems;
    // The all-clear line and the queue's title exclude each other, so exactly one of them is set
    // visible.
    m_noBlockers->setVisible(items.empty());
    m_attentionTitle->setVisible(!items.empty());
    // A view into the snapshot, not a copy, cut to the first shownAttentionItems. An empty queue
    // gives an empty span, which still goes to show so that the rows follow the change.
    const std::span<const RunAttentionItem> shown(items.data(), std::min(items.size(), shownAttentionItems));
    // Rows are keyed by item id. As m_attentionRows is set up to reuse spare rows, the last
    // callback assumes nothing about what a row held before and sets symbol, title, word, detail
    // and evidence each time.
    m_attentionRows.show(
        shown, [](const RunAttentionItem& item) { return item.id; },
        [this](const RunAttentionItem&) { return new RunControlRow(RunControlRow::Kind::attention, this); },
        [](RunControlRow& row, const RunAttentionItem& item) {
            row.setSymbol(kindSymbol(item.kind), priorityTint(item.priority));
            if (const auto agent = RunAttentionQueue::agentTitle(item)) {
                // The agent's name as the user gave it, the queue's words after it translated.
                showText(*row.title(),
                         std::string(agent->name) + " " + translatedText(*row.title(), agent->words).toStdString(),
                         TextMode::verbatim);
            } else {
                showText(*row.title(), item.title, systemTextMode(item.title));
            }
            row.word()->setSource(std::string(priorityWord(item.priority)));
            // The detail and the evidence carry what agents and checks wrote, the detail now and then a fixed
            // sentence of the queue's own.
            showText(*row.detail(), item.detail, systemTextMode(item.detail));
            // A hidden line takes no height in the layout, so a row without evidence closes up.
            row.evidence()->setVisible(!item.evidence.empty());
            showText(*row.evidence(), PanelText::joined(item.evidence, 2), TextMode::verbatim);
        });
}

void RunControlView::showEvaluation(const DeliveryEvaluationReport& report) {
    // Both totals come from the full report, so they are right even while fewer cards than items
    // are shown.
    m_ready->setValue(PanelText::fraction(static_cast<std::int64_t>(report.readyCount()),
                                          static_cast<std::int64_t>(report.items.size())));
    m_lensAttention->setValue(PanelText::integer(static_cast<std::int64_t>(report.attentionCount())));
    // The six lenses come in one order; the cards are made again only if the report's lenses differ. While the
    // panel is built in turns, only the first lenses have their cards.
    std::vector<DeliveryEvaluationDimension> dimensions;
    // Takes the leading items in report order up to the limit: with a limit of 2 and six items,
    // the first two. The loop that fills the cards relies on this to pair them by index.
    for (const auto& item : report.items) {
        if (dimensions.size() < m_lensLimit) dimensions.push_back(item.dimension);
    }
    if (!std::equal(m_lensDimensions.begin(), m_lensDimensions.end(), dimensions.begin(), dimensions.end())) {
        for (RunControlRow* card : m_lenses) {
            m_lensGrid->removeWidget(card);
            card->deleteLater();
        }
        m_lenses.clear();
        m_lensDimensions.clear();
    }
    for (std::size_t index = m_lenses.size(); index < dimensions.size(); ++index) {
        const auto dimension = dimensions[index];
        auto* card = new RunControlRow(RunControlRow::Kind::lens, this);
        card->setObjectName(QString::fromLatin1(enumName(dimension).data()));
        // Title and objective depend on the dimension alone, so they are set once here; what
        // depends on the state is set in the loop below.
        card->title()->setSource(std::string(tolvarine::title(dimension)));
        card->purpose()->setSource(std::string(tolvarine::objective(dimension)));
        m_lensGrid->addWidget(card);
        // The two lists grow and are cleared together, so the same index means the same lens in
        // both.
        m_lenses.push_back(card);
        m_lensDimensions.push_back(dimension);
    }
    // The grid keeps its columns for the lenses still to come.
    m_lensGrid->setPendingItems(static_cast<int>(report.items.size() - m_lenses.size()));
    // The cards match the leading report items in order and are never more than them, which keeps
    // report.items[index] in range.
    for (std::size_t index = 0; index < m_lenses.size(); ++index) {
        const auto& item = report.items[index];
        RunControlRow& card = *m_lenses[index];
        // In a lens card the state's tint reaches the word as well as the symbol.
        card.setSymbol(lensSymbol(item.dimension), stateTint(item.state));
        card.word()->setSource(std::string(tolvarine::label(item.state)));
        showText(*card.summary(), item.summary, TextMode::translated);
        card.evidence()->setVisible(!item.evidence.empty());
        showText(*card.evidence(), PanelText::joined(item.evidence, 3), TextMode::verbatim);
        // A ready lens has no next action to show, so title and text are hidden together. The text
        // is still updated below while hidden.
        const bool ready = item.state == DeliveryEvaluationState::ready;
        card.nextActionTitle()->setVisible(!ready);
        card.nextAction()->setVisible(!ready);
        showText(*card.nextAction(), item.nextAction, TextMode::translated);
    }
}

}  // namespace tolvarine
