// The knowledge section of the knowledge and plan panel: the first three context evidence items that may be
// promoted into knowledge cards, each with its "Promote" button, and the first eight knowledge cards, each
// with a revoke button while it is approved or needs review. Both buttons call the hub at once.
#pragma once

#include "panels/SlicedRows.hpp"

#include <QWidget>

#include <vector>

namespace tolvarine {

class AdaptiveGridLayout;
class PanelCard;
class PanelView;
struct ContextEvidence;
struct ContextPack;
struct KnowledgeCard;

class KnowledgeSection : public QWidget {
    Q_OBJECT

public:
    static constexpr std::size_t shownEvidence = 3;
    static constexpr std::size_t shownCards = 8;

    KnowledgeSection(PanelView& view, QWidget* parent);

    /// The pack's evidence that may be promoted: not blocked by redaction, with an excerpt that is not blank.
    static std::vector<const ContextEvidence*> promotableEvidence(const ContextPack& pack);

    void showEvidence(const ContextPack& pack);
    void showCards(const std::vector<KnowledgeCard>& cards);

    std::vector<QWidget*> evidenceRows() const { return m_evidence.rows(); }
    std::vector<PanelCard*> cardCells() const { return m_cards.rows(); }

private:
    PanelView& m_view;
    QVBoxLayout* m_evidenceLayout;
    SlicedRows<QWidget> m_evidence;
    AdaptiveGridLayout* m_cardGrid;
    SlicedRows<PanelCard, AdaptiveGridLayout> m_cards;
};

}  // namespace tolvarine
