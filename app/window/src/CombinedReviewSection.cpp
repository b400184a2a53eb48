/*
 * Shows the outcome of a review of the task's combined diff, with a button that starts one. The
 * constructor builds every widget once; after that, show() only changes texts, visibility and the
 * button's enabled state, so it can be called again for each new state. Below the header stands
 * either the line saying that no review has run or the report container, never both. The section
 * keeps no copy of the report: what it displays comes from the last call of show().
 */
#include "window/CombinedReviewSection.hpp"

#include "interface/StatusRow.hpp"
#include "interface/WorkbenchButton.hpp"
#include "interface/WorkbenchText.hpp"
#include "orchestration/CombinedDiffReviewReport.hpp"
#include "panels/ElidingLabel.hpp"
#include "panels/PanelText.hpp"
#include "panels/PanelWidgets.hpp"
#include "panels/SymbolButton.hpp"
#include "panels/SymbolLabel.hpp"
#include "panels/SymbolLabelList.hpp"
#include "window/FixedLines.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tolvarine {

// Shortens both revisions to the same length and joins them with an ellipsis, base first and head
// last.
std::string CombinedReviewSection::revisionRange(const CombinedDiffReviewReport& report) {
    return PanelText::shortIdentifier(report.baseRevision, PanelText::longIdentifierLength) +
           std::string(PanelText::ellipsis) +
           PanelText::shortIdentifier(report.headRevision, PanelText::longIdentifierLength);
}

// The callback is moved into the button, so `review` is empty after that initializer. The report's
// rows are created with m_report, which therefore has to be declared before them in the class:
// members are initialized in declaration order.
CombinedReviewSection::CombinedReviewSection(std::function<void()> review, QWidget* parent)
    : QWidget(parent),
      m_review(SymbolButton::make("reviewCombinedDiff", "Review Combined Diff", "checkmark.magnifyingglass",
                                  WorkbenchButton::Role::normal, std::move(review), this)),
      m_empty(fixedLines("No combined diff review has run for this task.", TextStyle::body, this)),
      m_report(new QWidget(this)),
      m_result(PanelWidgets::statusRow("Result", TextMode::translated, m_report)),
      m_changedFiles(PanelWidgets::countRow("Changed files", m_report)),
      m_range(PanelWidgets::lines(1, TextStyle::caption, m_report, TextDesign::monospaced)),
      m_diffStat(PanelWidgets::lines(diffStatLines, TextStyle::caption, m_report, TextDesign::monospaced)),
      m_findings(new SymbolLabelList("exclamationmark.triangle", 0, TextStyle::caption, Tint::orange, 6, m_report)),
      m_clean(new SymbolLabel("checkmark.circle", 0, TextStyle::body, m_report)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto* header = new QHBoxLayout;
    auto* note = fixedLines("Reviews baseline…HEAD plus current working changes; it never stages, resets, or pushes.",
                            TextStyle::caption, this);
    // The note takes all spare width through its stretch of 1; the button, at 0, stays beside it.
    header->addWidget(note, 1, Qt::AlignVCenter);
    header->addWidget(m_review, 0, Qt::AlignVCenter);
    layout->addLayout(header);

    m_empty->setObjectName(QStringLiteral("noCombinedReview"));
    layout->addWidget(m_empty);

    // The rows get a layout of their own inside m_report, so that one setVisible on the container
    // shows or hides them together.
    auto* report = new QVBoxLayout(m_report);
    report->setContentsMargins(0, 0, 0, 0);
    report->setSpacing(10);
    report->addWidget(m_result);
    report->addWidget(m_changedFiles);
    m_range->setObjectName(QStringLiteral("revisionRange"));
    WorkbenchStyle::setForeground(*m_range, Tint::secondary);
    report->addWidget(m_range);
    m_diffStat->setObjectName(QStringLiteral("diffStat"));
    report->addWidget(m_diffStat);
    m_findings->setObjectName(QStringLiteral("findings"));
    report->addWidget(m_findings);
    m_clean->setObjectName(QStringLiteral("noFindings"));
    m_clean->setText("No blocking combined-diff findings.", TextMode::translated);
    m_clean->setTint(Tint::green);
    report->addWidget(m_clean);
    layout->addWidget(m_report);
}

// `approved` governs only the button: an existing report stays readable without approval.
void CombinedReviewSection::show(const std::optional<CombinedDiffReviewReport>& report, bool approved) {
    m_review->setEnabled(approved);
    m_empty->setVisible(!report);
    m_report->setVisible(report.has_value());
    // Without a report the rows keep their earlier values, unseen in the hidden container until
    // the next report overwrites them.
    if (!report) return;
    m_result->setValue(report->passed ? "passed" : "needs attention");
    m_changedFiles->setValue(PanelText::integer(static_cast<std::int64_t>(report->changedFiles.size())));
    // Revisions, diff stat and findings are data, hence verbatim rather than translated.
    m_range->setSource(revisionRange(*report), TextMode::verbatim);
    m_diffStat->setSource(report->diffStat, TextMode::verbatim);
    // A hidden widget takes no room in the layout, so an empty diff stat leaves no gap.
    m_diffStat->setVisible(!report->diffStat.empty());
    m_findings->showTexts(report->findings, TextMode::verbatim);
    m_clean->setVisible(report->findings.empty());
}

}  // namespace tolvarine
