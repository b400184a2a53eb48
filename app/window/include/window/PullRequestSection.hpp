// The approval-gated pull request of the diff review: the project policy's state, the draft (title, base
// branch, body), the local preview of exactly what would be pushed, and once a pull request exists its
// number, state, checks and the comments imported from GitHub. Every remote step only opens the workspace's
// confirmation dialog; nothing here talks to git or GitHub.
#pragma once

#include "panels/KeyedRows.hpp"
#include "panels/PanelView.hpp"

#include <functional>

class QPushButton;
class QVBoxLayout;

namespace tolvarine {

class ElidingLabel;
class PanelCard;
class StatusRow;
class SymbolLabel;
class WorkbenchButton;
class WorkbenchText;
class WorkbenchTextField;

class PullRequestSection : public PanelView {
    Q_OBJECT

public:
    static constexpr std::size_t shownCommitSummaries = 5;
    static constexpr std::size_t shownImportedComments = 12;

    /// What the three remote buttons ask: each opens its confirmation dialog.
    struct Requests {
        std::function<void()> pushAndCreate;
        std::function<void()> synchronizeComments;
        std::function<void()> refreshChecks;
    };

    PullRequestSection(WorkbenchViewModel& viewModel, Requests requests, QWidget* parent = nullptr);

    SymbolLabel* policyBadge() const { return m_policy; }
    WorkbenchTextField* titleField() const { return m_title; }
    WorkbenchTextField* baseBranchField() const { return m_baseBranch; }
    WorkbenchTextField* bodyField() const { return m_body; }
    WorkbenchButton* prepareButton() const { return m_prepare; }
    PanelCard* previewBox() const { return m_preview; }
    const std::vector<StatusRow*>& previewRows() const { return m_previewRows; }
    /// The commit summary lines shown, in order.
    std::vector<ElidingLabel*> commitLines() const;
    WorkbenchText* noCommitSummary() const { return m_noSummary; }
    WorkbenchButton* approveButton() const { return m_approve; }
    QWidget* recordGroup() const { return m_record; }
    StatusRow* numberRow() const { return m_number; }
    StatusRow* stateRow() const { return m_state; }
    QPushButton* openGitHubLink() const { return m_openGitHub; }
    WorkbenchButton* syncCommentsButton() const { return m_syncComments; }
    WorkbenchButton* refreshChecksButton() const { return m_refreshChecks; }
    std::vector<QWidget*> checkRows() const { return m_checks.rows(); }
    SymbolLabel* importedHeading() const { return m_importedHeading; }
    std::vector<QWidget*> importedCommentRows() const { return m_imported.rows(); }

protected:
    void refresh(const WorkbenchFieldSet& changed) override;

private:
    void showPolicy();
    void showPreview();
    void showRecord();

    SymbolLabel* m_policy;
    WorkbenchTextField* m_title;
    WorkbenchTextField* m_baseBranch;
    WorkbenchTextField* m_body;
    WorkbenchButton* m_prepare;
    PanelCard* m_preview;
    std::vector<StatusRow*> m_previewRows;
    WorkbenchText* m_noSummary;
    std::vector<ElidingLabel*> m_summaryLines;
    WorkbenchButton* m_approve;
    QWidget* m_record;
    StatusRow* m_number;
    StatusRow* m_state;
    QPushButton* m_openGitHub;
    WorkbenchButton* m_syncComments;
    WorkbenchButton* m_refreshChecks;
    QVBoxLayout* m_checkLayout;
    KeyedRows<QWidget> m_checks;
    SymbolLabel* m_importedHeading;
    QVBoxLayout* m_importedLayout;
    KeyedRows<QWidget> m_imported;
};

}  // namespace tolvarine
