// The context evidence panel: the state of the project's retrieval index with its refresh and rebuild, a
// counts-only summary of the retrieval query, the retrieval's statistics and channel counts, the files the
// index skipped and why, why the context is degraded, the two approvals retrieval may need, and one card per evidence
// item with its provenance, channels and scores. Evidence titles, excerpts, paths and match reasons are shown verbatim.
#pragma once

#include "context/ContextEvidence.hpp"
#include "context/RAGQueryPlanSummary.hpp"
#include "context/RAGRetrievalDiagnostics.hpp"
#include "panels/KeyedRows.hpp"
#include "panels/PanelCard.hpp"
#include "panels/PanelView.hpp"

#include <QLocale>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace tolvarine {

class ElidingLabel;
class SectionPanel;
class StatusRow;
class SymbolLabel;
class SymbolLabelList;
class WorkbenchButton;
class WorkbenchText;

/// One evidence item: its title and trust tier, its excerpt (or the sentence that it was not kept), and its
/// location, scores and match reasons when it has them.
class ContextEvidenceCard : public PanelCard {
    Q_OBJECT

public:
    explicit ContextEvidenceCard(QWidget* parent = nullptr);
    void show(const ContextEvidence& evidence, const QLocale& numbers);

    ElidingLabel* title() const { return m_title; }
    WorkbenchText* trustTier() const { return m_trustTier; }
    ElidingLabel* body() const { return m_body; }
    ElidingLabel* location() const { return m_location; }
    ElidingLabel* scores() const { return m_scores; }
    ElidingLabel* reasons() const { return m_reasons; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void fill();

    bool m_shown = false;
    ContextEvidence m_evidence;
    QLocale m_numbers;
    ElidingLabel* m_title;
    WorkbenchText* m_trustTier;
    ElidingLabel* m_body;
    ElidingLabel* m_location;
    ElidingLabel* m_scores;
    ElidingLabel* m_reasons;
};

class ContextEvidenceView : public PanelView {
    Q_OBJECT

public:
    /// A fixed word in the panel's language.
    using Translate = std::function<QString(std::string_view)>;

    static constexpr std::string_view notPersistedSentence =
        "Evidence body is not persisted; refresh the index to re-read current source.";
    /// The skipped files listed at most.
    static constexpr std::size_t shownSkippedFiles = 8;

    explicit ContextEvidenceView(WorkbenchViewModel& viewModel, QWidget* parent = nullptr);

    /// "Query 0123456789ab… · terms 3 · symbols 1 · paths 0 · errors 0 · tests 0", and " · local add-only
    /// expansion" when the plan was widened.
    static QString queryLine(const RAGQueryPlanSummary& summary, const Translate& translate);
    /// "Scanned 10 · skipped 1 · candidates 8 · final 4 · budget 900/1200 (75%)": the percentage cut
    /// toward zero.
    static QString statisticsLine(const RAGRetrievalDiagnostics& diagnostics, const Translate& translate);
    /// One line per listed skipped file, at most `shownSkippedFiles`: "src/big.json · too large", the path as
    /// stored; then, when the index skipped more than are listed, "12 more skipped file(s) not listed.".
    static std::vector<std::string> skippedFileLines(const RAGRetrievalDiagnostics& diagnostics,
                                                     const Translate& translate);
    /// "fullText 3 · governance 2": the channels sorted by name.
    static QString channelCountLine(const std::map<std::string, std::int64_t>& counts, const Translate& translate);
    /// "src/a.cpp:3-9 · fullText, symbolDefinition": the path as stored, the channels in stored order.
    static QString locationLine(const ContextEvidence& evidence, const Translate& translate);
    /// "score 0.50 · relevance 0.25 · channel 1.00 · distance 0": two fraction digits in `numbers`' format.
    static QString scoreLine(const ContextEvidence& evidence, const QLocale& numbers, const Translate& translate);

    SectionPanel* frame() const { return m_frame; }
    StatusRow* indexRow() const { return m_index; }
    WorkbenchButton* refreshIndexButton() const { return m_refreshIndex; }
    WorkbenchButton* rebuildButton() const { return m_rebuild; }
    WorkbenchButton* approveDegradedButton() const { return m_approveDegraded; }
    WorkbenchButton* approveExpansionButton() const { return m_approveExpansion; }
    ElidingLabel* query() const { return m_query; }
    ElidingLabel* statistics() const { return m_statistics; }
    ElidingLabel* channelCounts() const { return m_channelCounts; }
    SymbolLabelList* skippedFiles() const { return m_skippedFiles; }
    SymbolLabel* degradedReason() const { return m_degradedReason; }
    std::vector<ContextEvidenceCard*> cards() const { return m_cards.rows(); }

protected:
    void refresh(const WorkbenchFieldSet& changed) override;

private:
    SectionPanel* m_frame;
    StatusRow* m_index;
    WorkbenchButton* m_refreshIndex;
    WorkbenchButton* m_rebuild;
    ElidingLabel* m_query;
    ElidingLabel* m_statistics;
    ElidingLabel* m_channelCounts;
    SymbolLabelList* m_skippedFiles;
    SymbolLabel* m_degradedReason;
    QWidget* m_approvals;
    WorkbenchButton* m_approveDegraded;
    WorkbenchButton* m_approveExpansion;
    QVBoxLayout* m_cardList;
    KeyedRows<ContextEvidenceCard> m_cards;
};

}  // namespace tolvarine
