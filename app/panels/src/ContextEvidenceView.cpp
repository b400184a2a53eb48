/*
 * Shows the context pack gathered for a task: index state with its two collection buttons, query
 * and retrieval statistics, skipped files, pending approvals, and one card for each piece of
 * evidence. The static line functions turn pack data into text with a translate function passed
 * in, and serve both the panel and its cards. refresh() updates the buttons on each call but
 * rewrites the text only when the pack itself changed. A card keeps a copy of its evidence, so it
 * can skip needless rewrites and refill itself when the locale changes.
 */
#include "panels/ContextEvidenceView.hpp"

#include "foundation/EnumNames.hpp"
#include "interface/SectionPanel.hpp"
#include "interface/StatusRow.hpp"
#include "interface/WorkbenchButton.hpp"
#include "panels/ElidingLabel.hpp"
#include "panels/PanelText.hpp"
#include "panels/PanelWidgets.hpp"
#include "panels/SymbolButton.hpp"
#include "panels/SymbolLabel.hpp"
#include "panels/SymbolLabelList.hpp"
#include "panels/TaskFlowGate.hpp"
#include "state/TaskPipelineController.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <cmath>

namespace tolvarine {
namespace {

QString number(std::int64_t value) {
    return PanelText::qt(PanelText::integer(value));
}

const QString dotSeparator = QString::fromUtf8(" \u00B7 ");

/// "word value" pieces joined by " · ".
QString counted(const ContextEvidenceView::Translate& translate,
                std::initializer_list<std::pair<std::string_view, QString>> parts) {
    // The word is translated and the value appended as it is. With words left untranslated,
    // "terms" 3 and "paths" 0 give "terms 3 · paths 0"; a zero is not dropped.
    QStringList shown;
    for (const auto& [word, value] : parts) shown.push_back(translate(word) + QLatin1Char(' ') + value);
    return shown.join(dotSeparator);
}

}  // namespace

// ---- the evidence card ----

ContextEvidenceCard::ContextEvidenceCard(QWidget* parent)
    : PanelCard(10, 8, 4, parent),
      m_title(PanelWidgets::lines(2, TextStyle::body, this)),
      m_trustTier(PanelWidgets::fixedText(std::string(), TextStyle::caption, this)),
      m_body(PanelWidgets::lines(0, TextStyle::callout, this)),
      m_location(PanelWidgets::lines(0, TextStyle::caption2, this)),
      m_scores(PanelWidgets::lines(0, TextStyle::caption2, this)),
      m_reasons(PanelWidgets::lines(0, TextStyle::caption2, this)) {
    m_title->setObjectName(QStringLiteral("title"));
    PanelWidgets::setWeight(*m_title, QFont::Medium);
    m_trustTier->setObjectName(QStringLiteral("trustTier"));
    m_body->setObjectName(QStringLiteral("body"));
    m_location->setObjectName(QStringLiteral("location"));
    m_scores->setObjectName(QStringLiteral("scores"));
    m_reasons->setObjectName(QStringLiteral("reasons"));
    // The title is left out, so it alone keeps the normal text colour.
    for (QWidget* secondary : std::initializer_list<QWidget*>{m_trustTier, m_body, m_location, m_scores, m_reasons}) {
        WorkbenchStyle::setForeground(*secondary, Tint::secondary);
    }
    auto* header = new QHBoxLayout();
    header->addWidget(m_title, 1);
    header->addWidget(m_trustTier, 0, Qt::AlignTop);
    contentLayout()->addLayout(header);
    for (QWidget* line : std::initializer_list<QWidget*>{m_body, m_location, m_scores, m_reasons}) {
        contentLayout()->addWidget(line);
    }
}

// The locale is compared too, because the scores are formatted with it. m_shown covers the first
// call: evidence equal to the default-constructed m_evidence would otherwise count as unchanged
// and leave the card unfilled.
void ContextEvidenceCard::show(const ContextEvidence& evidence, const QLocale& numbers) {
    // A refresh of the pack rewrites only the cards whose item changed.
    if (m_shown && evidence == m_evidence && numbers == m_numbers) return;
    m_shown = true;
    m_evidence = evidence;
    m_numbers = numbers;
    fill();
}

// Rewrites the whole card from the stored copy. It is apart from show() so that changeEvent() can
// run it with unchanged evidence, which show() would turn away.
void ContextEvidenceCard::fill() {
    const ContextEvidence& evidence = m_evidence;
    const QLocale& numbers = m_numbers;
    m_title->setSource(evidence.title, TextMode::verbatim);
    m_trustTier->setSource(std::string(enumName(evidence.source.trustTier)));
    if (evidence.excerpt.empty()) {
        m_body->setSource(std::string(ContextEvidenceView::notPersistedSentence));
    } else {
        m_body->setSource(evidence.excerpt, TextMode::verbatim);
    }
    const auto translate = [this](std::string_view source) { return translatedText(*this, source); };
    m_location->setVisible(evidence.sourceLocation.has_value());
    // locationLine() dereferences the location without a check, so it may only be called when
    // there is one. The same holds for scoreLine() and the score breakdown below.
    if (evidence.sourceLocation) m_location->setFullText(ContextEvidenceView::locationLine(evidence, translate));
    m_scores->setVisible(evidence.scoreBreakdown.has_value());
    if (evidence.scoreBreakdown) {
        m_scores->setFullText(ContextEvidenceView::scoreLine(evidence, numbers, translate));
    }
    m_reasons->setVisible(!evidence.matchReasons.empty());
    std::string reasons;
    for (const auto& reason : evidence.matchReasons) {
        if (!reasons.empty()) reasons += PanelText::separator;
        reasons += reason;
    }
    // Also set when there are no reasons, which clears those of the evidence shown before.
    m_reasons->setSource(reasons, TextMode::verbatim);
}

// A locale change before the first show() finds nothing to rewrite. Afterwards the words are
// translated anew, while the scores keep the number format last passed to show().
void ContextEvidenceCard::changeEvent(QEvent* event) {
    PanelCard::changeEvent(event);
    // The composed lines carry translated words; the labels translate only what they were given whole.
    if (event->type() == QEvent::LocaleChange && m_shown) fill();
}

// ---- the panel ----

ContextEvidenceView::ContextEvidenceView(WorkbenchViewModel& viewModel, QWidget* parent)
    : PanelView(
          viewModel,
          {WorkbenchField::contextPack, WorkbenchField::isBusy, WorkbenchField::taskRun, WorkbenchField::customModels},
          parent),
      m_frame(PanelWidgets::frame(*this, "Context Evidence", "tray.full")),
      m_cardList(new QVBoxLayout()),
      m_cards(*m_cardList) {
    showFields(TaskFlowGate::researchFields());
    auto* content = m_frame->contentLayout();
    content->setSpacing(10);

    // The button handlers below hold this reference, so the pipeline has to outlive the buttons.
    auto& pipeline = viewModel.pipeline();
    auto* indexRow = new QHBoxLayout();
    indexRow->setSpacing(8);
    m_index = PanelWidgets::statusRow("Index", TextMode::translated, m_frame);
    m_index->setObjectName(QStringLiteral("index"));
    m_refreshIndex = SymbolButton::make(
        "refreshIndex", "Refresh Index", "arrow.clockwise", WorkbenchButton::Role::normal,
        [&pipeline] { pipeline.collectTaskContext(false); }, m_frame);
    // Both buttons start the same collection; only the flag differs, true for a rebuild and false
    // for a refresh.
    m_rebuild = SymbolButton::make(
        "rebuildIndex", "Rebuild", "hammer", WorkbenchButton::Role::normal,
        [&pipeline] { pipeline.collectTaskContext(true); }, m_frame);
    indexRow->addWidget(m_index);
    indexRow->addStretch(1);
    indexRow->addWidget(m_refreshIndex);
    indexRow->addWidget(m_rebuild);
    content->addLayout(indexRow);

    m_query = PanelWidgets::lines(0, TextStyle::caption, m_frame);
    m_query->setObjectName(QStringLiteral("query"));
    m_statistics = PanelWidgets::lines(0, TextStyle::caption, m_frame);
    m_statistics->setObjectName(QStringLiteral("statistics"));
    m_channelCounts = PanelWidgets::lines(0, TextStyle::caption2, m_frame);
    m_channelCounts->setObjectName(QStringLiteral("channelCounts"));
    for (QWidget* line : std::initializer_list<QWidget*>{m_query, m_statistics, m_channelCounts}) {
        WorkbenchStyle::setForeground(*line, Tint::secondary);
        content->addWidget(line);
    }
    m_skippedFiles = new SymbolLabelList("minus.circle", 1, TextStyle::caption2, Tint::secondary, 2, m_frame);
    m_skippedFiles->setObjectName(QStringLiteral("skippedFiles"));
    content->addWidget(m_skippedFiles);
    m_degradedReason = new SymbolLabel("exclamationmark.triangle", 0, TextStyle::caption, m_frame);
    m_degradedReason->setObjectName(QStringLiteral("degradedReason"));
    m_degradedReason->setTint(Tint::orange);
    content->addWidget(m_degradedReason);

    // A widget of its own around the two buttons, so refresh() can hide the row as a whole when
    // neither approval applies.
    m_approvals = new QWidget(m_frame);
    auto* approvals = new QHBoxLayout(m_approvals);
    approvals->setContentsMargins(0, 0, 0, 0);
    approvals->setSpacing(8);
    m_approveDegraded = SymbolButton::make(
        "approveDegradedContext", "Approve Degraded Context", "checkmark.shield", WorkbenchButton::Role::normal,
        [&pipeline] { pipeline.approveDegradedContext(); }, m_approvals);
    m_approveExpansion = SymbolButton::make(
        "approveLocalExpansion", "Approve Local Expansion", "desktopcomputer", WorkbenchButton::Role::normal,
        [&pipeline] { pipeline.expandRAGQueryWithLocalModel(); }, m_approvals);
    approvals->addWidget(m_approveDegraded);
    approvals->addWidget(m_approveExpansion);
    approvals->addStretch(1);
    content->addWidget(m_approvals);

    m_cardList->setContentsMargins(0, 0, 0, 0);
    m_cardList->setSpacing(10);
    content->addLayout(m_cardList);
    // Kept last, since refresh() uses nearly all the widgets created above.
    refreshAll();
}

// Names the query by a shortened fingerprint of the prompt, not by its text. The counts follow in
// a fixed order, zeros included: "terms 4 · symbols 1 · paths 0 · errors 0 · tests 2".
QString ContextEvidenceView::queryLine(const RAGQueryPlanSummary& summary, const Translate& translate) {
    QString line =
        translate("Query") + QLatin1Char(' ') +
        PanelText::qt(PanelText::shortIdentifier(summary.promptFingerprint, PanelText::longIdentifierLength)) +
        PanelText::qt(PanelText::ellipsis) + dotSeparator +
        counted(translate, {{"terms", number(summary.termCount)},
                            {"symbols", number(summary.symbolCount)},
                            {"paths", number(summary.pathCount)},
                            {"errors", number(summary.errorCount)},
                            {"tests", number(summary.testTargetCount)}});
    if (summary.usedLocalExpansion) line += dotSeparator + translate("local add-only expansion");
    return line;
}

QString ContextEvidenceView::statisticsLine(const RAGRetrievalDiagnostics& diagnostics, const Translate& translate) {
    // The utilization is a fraction, 0.5 for half the budget. Converting NaN or infinity to an
    // integer is undefined in C++, so a share that is not finite is shown as 0.
    const double share = diagnostics.budgetUtilization * 100;
    // Cut toward zero: 0.999 is 99%.
    const auto percent = std::isfinite(share) ? static_cast<std::int64_t>(share) : std::int64_t{0};
    // The percentage comes from the stored utilization and is not worked out from the two token
    // counts beside it: 50 used of 100 at 0.5 reads "budget 50/100 (50%)".
    return counted(translate,
                   {{"Scanned", number(diagnostics.scannedFileCount)},
                    {"skipped", number(diagnostics.skippedFileCount)},
                    {"candidates", number(diagnostics.candidateCount)},
                    {"final", number(diagnostics.finalCount)},
                    {"budget", number(diagnostics.usedTokens) + QLatin1Char('/') + number(diagnostics.tokenBudget) +
                                   QStringLiteral(" (") + number(percent) + QStringLiteral("%)")}});
}

// The lines come back fully composed: the path as stored, the reason already translated. They have
// to be shown verbatim, as refresh() does, or they would be translated a second time.
std::vector<std::string> ContextEvidenceView::skippedFileLines(const RAGRetrievalDiagnostics& diagnostics,
                                                               const Translate& translate) {
    std::vector<std::string> lines;
    // Bounded by both the stored list and the display limit, so the index below stays within
    // skippedFiles.
    const auto listed = std::min(diagnostics.skippedFiles.size(), shownSkippedFiles);
    for (std::size_t index = 0; index < listed; ++index) {
        const auto& file = diagnostics.skippedFiles[index];
        lines.push_back(file.relativePath + std::string(PanelText::separator) +
                        translate(RAGSkippedFile::reasonText(file.reason)).toStdString());
    }
    // The count holds every skipped entry, the stored list only the first of them.
    const auto unlisted = diagnostics.skippedFileCount - static_cast<std::int64_t>(listed);
    // With two files listed and a count of five, the last line speaks of 3 more. The subtraction
    // is signed, so a count below the number listed gives a negative result and no line, where an
    // unsigned one would wrap to a huge number. If no file is listed, the remainder is not
    // mentioned either.
    if (!lines.empty() && unlisted > 0) {
        lines.push_back(translate(PanelText::integer(unlisted) + " more skipped file(s) not listed.").toStdString());
    }
    return lines;
}

QString ContextEvidenceView::channelCountLine(const std::map<std::string, std::int64_t>& counts,
                                              const Translate& translate) {
    // A std::map holds its keys in ascending order already.
    QStringList parts;
    // Sorted by the stored channel name, not by its translation, so the order is the same in every
    // language: "path" 2 and "symbol" 5 give "path 2 · symbol 5".
    for (const auto& [channel, count] : counts) parts.push_back(translate(channel) + QLatin1Char(' ') + number(count));
    return parts.join(dotSeparator);
}

QString ContextEvidenceView::locationLine(const ContextEvidence& evidence, const Translate& translate) {
    const auto& location = *evidence.sourceLocation;
    QStringList channels;
    for (const auto channel : evidence.retrievalChannels) channels.push_back(translate(enumName(channel)));
    return PanelText::qt(location.relativePath) + QLatin1Char(':') + number(location.startLine) + QLatin1Char('-') +
           number(location.endLine) + dotSeparator + channels.join(QStringLiteral(", "));
}

// Needs evidence with a scoreBreakdown. Scores have two decimals and the locale's decimal sign, so
// 0.5 is "0.50" or "0,50"; a missing structural distance reads as 0.
QString ContextEvidenceView::scoreLine(const ContextEvidence& evidence, const QLocale& numbers,
                                       const Translate& translate) {
    const auto& scores = *evidence.scoreBreakdown;
    const auto score = [&numbers](double value) { return numbers.toString(value, 'f', 2); };
    return counted(translate, {{"score", score(scores.total)},
                               {"relevance", score(scores.queryRelevance)},
                               {"channel", score(scores.channelConfidence)},
                               {"distance", number(evidence.structuralDistance.value_or(0))}});
}

// Works in two parts: the buttons depend on busy state, task and pipeline and are set on every
// call, while everything after the early return depends on the pack alone.
void ContextEvidenceView::refresh(const WorkbenchFieldSet& changed) {
    const auto& pack = value<WorkbenchField::contextPack>();
    auto& pipeline = viewModel().pipeline();
    const bool busy = value<WorkbenchField::isBusy>();
    const bool matches = TaskFlowGate::researchMatches(viewModel());
    m_refreshIndex->setEnabled(!busy && matches);
    m_rebuild->setEnabled(!busy && matches);
    const bool degraded = pipeline.needsDegradedContextApproval();
    const bool expansion = pipeline.localRAGExpansionAvailable();
    m_approveDegraded->setVisible(degraded);
    m_approveDegraded->setEnabled(!busy);
    m_approveExpansion->setVisible(expansion);
    // Expansion works on an existing query plan, so the button can be visible and still disabled
    // while the pack has none.
    m_approveExpansion->setEnabled(!busy && pack.queryPlanSummary.has_value());
    m_approvals->setVisible(degraded || expansion);
    // Spares the text and the cards when, say, only the busy state changed. Anything that depends
    // on a field other than contextPack has to stand above this line.
    if (!changed.contains(WorkbenchField::contextPack)) return;

    const Translate translate = [this](std::string_view source) { return translated(source); };
    m_index->setValue(std::string(enumName(pack.retrievalStatus)));
    m_query->setVisible(pack.queryPlanSummary.has_value());
    if (pack.queryPlanSummary) m_query->setFullText(queryLine(*pack.queryPlanSummary, translate));
    const auto& diagnostics = pack.retrievalDiagnostics;
    m_statistics->setVisible(diagnostics.has_value());
    // Hidden also when there are diagnostics but no channel was counted, which would leave an
    // empty line.
    m_channelCounts->setVisible(diagnostics && !diagnostics->channelCounts.empty());
    if (diagnostics) {
        m_statistics->setFullText(statisticsLine(*diagnostics, translate));
        m_channelCounts->setFullText(channelCountLine(diagnostics->channelCounts, translate));
    }
    // Paths are shown as they are stored (made safe and redacted when they were listed); the reasons translated.
    m_skippedFiles->showTexts(diagnostics ? skippedFileLines(*diagnostics, translate) : std::vector<std::string>{},
                              TextMode::verbatim);
    m_degradedReason->setVisible(pack.degradedReason.has_value());
    // Without a reason the text is emptied, so the hidden label does not hold on to an old one.
    m_degradedReason->setText(pack.degradedReason.value_or(std::string()), TextMode::translated);

    // The system locale's number format, as the scores are meant to read.
    const QLocale numbers;
    // Cards are kept by place, not by item: a new collection brings new ids for mostly the same sources, and
    // a kept card rewrites only the lines that differ, where new cards would all be laid out afresh.
    std::vector<std::size_t> places(pack.evidence.size());
    for (std::size_t place = 0; place < places.size(); ++place) places[place] = place;
    // The place is the key: when a pack shrinks from five items to three, places 0 to 2 keep their
    // cards, and each card's show() decides whether its text has to change. The last function
    // refers to pack and to the local numbers, so it must not be kept beyond this call.
    m_cards.show(
        places, [](std::size_t place) { return std::to_string(place); },
        [this](std::size_t) { return new ContextEvidenceCard(m_frame); },
        [&pack, &numbers](ContextEvidenceCard& card, std::size_t place) { card.show(pack.evidence[place], numbers); });
}

}  // namespace tolvarine
