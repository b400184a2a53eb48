// The combined review after merges: the button that runs it, and the last report: its result, the number of
// changed files, the revision range, at most eight lines of diff statistics and the findings (or the green
// line that there are none). What git and the review produced is shown verbatim.
#pragma once

#include <QWidget>

#include <functional>
#include <optional>

namespace tolvarine {

class ElidingLabel;
class StatusRow;
class SymbolLabel;
class SymbolLabelList;
class WorkbenchButton;
struct CombinedDiffReviewReport;

class CombinedReviewSection : public QWidget {
    Q_OBJECT

public:
    static constexpr int diffStatLines = 8;

    CombinedReviewSection(std::function<void()> review, QWidget* parent = nullptr);

    /// "0123456789ab…fedcba987654": both revisions cut to 12 characters.
    static std::string revisionRange(const CombinedDiffReviewReport& report);

    void show(const std::optional<CombinedDiffReviewReport>& report, bool approved);

    WorkbenchButton* reviewButton() const { return m_review; }
    ElidingLabel* emptyText() const { return m_empty; }
    StatusRow* resultRow() const { return m_result; }
    StatusRow* changedFilesRow() const { return m_changedFiles; }
    ElidingLabel* rangeLabel() const { return m_range; }
    ElidingLabel* diffStatLabel() const { return m_diffStat; }
    SymbolLabelList* findingsList() const { return m_findings; }
    SymbolLabel* cleanLabel() const { return m_clean; }

private:
    WorkbenchButton* m_review;
    ElidingLabel* m_empty;
    QWidget* m_report;
    StatusRow* m_result;
    StatusRow* m_changedFiles;
    ElidingLabel* m_range;
    ElidingLabel* m_diffStat;
    SymbolLabelList* m_findings;
    SymbolLabel* m_clean;
};

}  // namespace tolvarine
