/*
 * Lists context evidence that can be promoted to project knowledge and the cards already held,
 * with a button on each entry to promote or revoke it. showEvidence() and showCards() work alike:
 * they cut the list to a fixed maximum, then give a keyed row list one function to build an entry
 * and one to fill it. Buttons call the task pipeline with the entry's id and change nothing here
 * themselves; the lists change when a show method is called again with new state.
 */
#include "panels/KnowledgeSection.hpp"

#include "context/ContextPack.hpp"
#include "evidence/KnowledgeCard.hpp"
#include "foundation/EnumNames.hpp"
#include "foundation/Text.hpp"
#include "interface/SystemSymbol.hpp"
#include "interface/WorkbenchButton.hpp"
#include "panels/AdaptiveGridLayout.hpp"
#include "panels/PanelCard.hpp"
#include "panels/PanelText.hpp"
#include "panels/PanelView.hpp"
#include "panels/PanelWidgets.hpp"
#include "state/TaskPipelineController.hpp"

#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace tolvarine {
namespace {

constexpr const char* revokeHelp = "Revoke card and retain its audit record";

// Empty text counts as blank, since all_of holds for an empty range. The character is taken as
// unsigned because isspace is undefined for negative values, which bytes of UTF-8 text can be
// where char is signed.
bool isBlank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

}  // namespace

// Each row list gets a callback that runs its show method again. The callback reads the view
// model's state when it runs, so it works on current data rather than on the list last passed in.
KnowledgeSection::KnowledgeSection(PanelView& view, QWidget* parent)
    : QWidget(parent),
      m_view(view),
      m_evidenceLayout(new QVBoxLayout()),
      m_evidence(
          *m_evidenceLayout, *this, [this] { showEvidence(m_view.viewModel().state().contextPack); },
          RowPace::panelCards()),
      m_cardGrid(new AdaptiveGridLayout(250, std::nullopt, 10, 8)),
      m_cards(
          *m_cardGrid, *this, [this] { showCards(m_view.viewModel().state().knowledgeCards); }, RowPace::panelCards()) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* title = PanelWidgets::fixedText("Project Knowledge", TextStyle::subheadline, this);
    PanelWidgets::setWeight(*title, QFont::DemiBold);
    layout->addWidget(title);
    auto* caption = PanelWidgets::lines(0, TextStyle::caption, this);
    caption->setObjectName(QStringLiteral("knowledgeCaption"));
    caption->setSource(
        "Only explicitly promoted, redacted cards retain a bounded body. Run evidence and exports contain "
        "fingerprints only.");
    WorkbenchStyle::setForeground(*caption, Tint::secondary);
    layout->addWidget(caption);
    m_evidenceLayout->setSpacing(8);
    layout->addLayout(m_evidenceLayout);
    layout->addLayout(m_cardGrid);
}

// Returns pointers into pack.evidence in the pack's order, without copying. They hold only while
// the pack lives and its evidence vector is not changed, so they must not be stored.
std::vector<const ContextEvidence*> KnowledgeSection::promotableEvidence(const ContextPack& pack) {
    std::vector<const ContextEvidence*> promotable;
    for (const auto& evidence : pack.evidence) {
        if (evidence.redactionStatus != RedactionStatus::blocked && !isBlank(evidence.excerpt)) {
            promotable.push_back(&evidence);
        }
    }
    return promotable;
}

void KnowledgeSection::showEvidence(const ContextPack& pack) {
    auto shown = promotableEvidence(pack);
    // Cut after the filtering, so blocked or blank items do not use up places that promotable ones
    // further down could fill.
    if (shown.size() > shownEvidence) shown.resize(shownEvidence);
    m_evidence.show(
        shown, [](const ContextEvidence* evidence) { return evidence->id.text(); },
        [this](const ContextEvidence* evidence) {
            // The building function makes the parts that stay the same for an id; title and detail
            // text are left to the filling function, which can run again on an existing row.
            auto* row = new QWidget(this);
            auto* layout = new QHBoxLayout(row);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(8);
            auto* column = new QVBoxLayout();
            column->setSpacing(2);
            auto* title = PanelWidgets::lines(1, TextStyle::body, row);
            // The filling function finds the label by this name and uses the result without a null
            // check, so the two strings must change together. The same holds for the other named
            // labels and for the revoke button in the cards.
            title->setObjectName(QStringLiteral("title"));
            PanelWidgets::setWeight(*title, QFont::Medium);
            auto* detail = PanelWidgets::lines(1, TextStyle::caption2, row);
            detail->setObjectName(QStringLiteral("detail"));
            WorkbenchStyle::setForeground(*detail, Tint::secondary);
            column->addWidget(title);
            column->addWidget(detail);
            layout->addLayout(column, 1);
            auto* promote = new WorkbenchButton("Promote", nullptr, row);
            promote->setObjectName(QStringLiteral("promote"));
            // The row's key is the evidence's id: the row always promotes that item.
            connect(promote, &QPushButton::clicked, this,
                    [this, id = evidence->id] { m_view.viewModel().pipeline().promoteContextEvidenceToKnowledge(id); });
            layout->addWidget(promote, 0, Qt::AlignTop);
            return row;
        },
        [this](QWidget& row, const ContextEvidence* evidence) {
            row.findChild<ElidingLabel*>(QStringLiteral("title"))->setSource(evidence->title, TextMode::verbatim);
            // The line mixes translated words with a number, so it is put together here and set as
            // finished text. The title above is content from the evidence and is shown verbatim.
            row.findChild<ElidingLabel*>(QStringLiteral("detail"))
                ->setFullText(
                    m_view.translated(enumName(evidence->source.trustTier)) + PanelText::qt(PanelText::separator) +
                    QString::fromStdString(PanelText::integer(evidence->tokenEstimate)) + m_view.translated(" tokens"));
        });
}

void KnowledgeSection::showCards(const std::vector<KnowledgeCard>& cards) {
    // A view of the first cards, without copying them. An empty vector gives a span of length
    // zero, and cards past the limit are not shown.
    const std::span<const KnowledgeCard> shown(cards.data(), std::min(cards.size(), shownCards));
    m_cards.show(
        shown, [](const KnowledgeCard& card) { return card.id.text(); },
        [this](const KnowledgeCard& card) {
            auto* cell = new PanelCard(8, 7, 0, this);
            auto* row = new QHBoxLayout();
            row->setSpacing(8);
            auto* column = new QVBoxLayout();
            column->setSpacing(3);
            auto* title = PanelWidgets::lines(2, TextStyle::body, cell);
            title->setObjectName(QStringLiteral("title"));
            PanelWidgets::setWeight(*title, QFont::Medium);
            auto* detail = PanelWidgets::lines(1, TextStyle::caption2, cell);
            detail->setObjectName(QStringLiteral("detail"));
            column->addWidget(title);
            column->addWidget(detail);
            // Takes up spare height below the two labels, keeping them at the top when the cell is
            // taller than its text.
            column->addStretch(1);
            row->addLayout(column, 1);
            auto* revoke = new QToolButton(cell);
            revoke->setObjectName(QStringLiteral("revoke"));
            revoke->setAutoRaise(true);
            // The mark as text: a theme icon that draws nothing would leave the button unseen.
            revoke->setText(SystemSymbol::fallbackText("xmark.circle"));
            revoke->setToolButtonStyle(Qt::ToolButtonTextOnly);
            // The id is copied into the handler because the card reference belongs to the vector
            // passed to showCards(), which may be gone by the time of a click.
            connect(revoke, &QToolButton::clicked, this,
                    [this, id = card.id] { m_view.viewModel().pipeline().revokeKnowledgeCard(id); });
            row->addWidget(revoke, 0, Qt::AlignTop);
            cell->contentLayout()->addLayout(row);
            return cell;
        },
        [this](PanelCard& cell, const KnowledgeCard& card) {
            cell.findChild<ElidingLabel*>(QStringLiteral("title"))->setSource(card.title, TextMode::verbatim);
            auto* detail = cell.findChild<ElidingLabel*>(QStringLiteral("detail"));
            const QString separator = PanelText::qt(PanelText::separator);
            detail->setFullText(
                m_view.translated(enumName(card.kind)) + separator + m_view.translated(enumName(card.state)) +
                separator +
                QString::fromStdString(PanelText::integer(static_cast<std::int64_t>(card.sourceReferenceIDs.size()))) +
                m_view.translated(" source(s)"));
            // Set on each filling, not when the cell is built, since a card can move into or out
            // of needing review while keeping its id.
            WorkbenchStyle::setForeground(
                *detail, card.state == KnowledgeCardState::needsReview ? Tint::orange : Tint::secondary);
            auto* revoke = cell.findChild<QToolButton*>(QStringLiteral("revoke"));
            // Only approved cards and those needing review can be revoked from here. In any other
            // state the button is hidden but still exists, so it can return if the state changes.
            revoke->setVisible(card.state == KnowledgeCardState::approved ||
                               card.state == KnowledgeCardState::needsReview);
            revoke->setToolTip(m_view.translated(revokeHelp));
            revoke->setAccessibleName(m_view.translated(revokeHelp));
        });
}

}  // namespace tolvarine
