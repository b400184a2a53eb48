/*
 * Shows the patch of the chosen file, a busy indicator while it loads, or guidance when there is
 * none. refresh() derives the visibility of each child from the loading flag and the optional
 * patch, so the widget keeps no condition of its own that could disagree with the state. A line
 * picked in the list goes to the workspace to prepare a review comment.
 */
#include "window/DiffPatchSection.hpp"

#include "panels/PanelWidgets.hpp"
#include "state/WorkspaceController.hpp"
#include "window/DiffPatchView.hpp"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QVBoxLayout>

namespace tolvarine {

// m_progress and m_lines differ in parent: the bar belongs to m_loading, so hiding that one widget
// hides the bar and its text together. m_loading has to be declared before m_progress for this.
// refreshAll() comes last because it needs the children in place.
DiffPatchSection::DiffPatchSection(WorkbenchViewModel& viewModel, QWidget* parent)
    : PanelView(viewModel,
                {WorkbenchField::isDiffPatchLoading, WorkbenchField::diffFilePatch, WorkbenchField::diffPatchSource},
                parent),
      m_loading(new QWidget(this)),
      m_progress(new QProgressBar(m_loading)),
      m_source(PanelWidgets::lines(0, TextStyle::caption, this)),
      m_message(PanelWidgets::lines(0, TextStyle::caption, this)),
      m_guidance(PanelWidgets::lines(0, TextStyle::caption, this)),
      m_lines(new DiffPatchView(
          [this](const DiffPatchLine& line) { this->viewModel().workspace().prepareDiffReviewComment(line); }, this)) {
    setObjectName(QStringLiteral("patchContent"));
    m_loading->setObjectName(QStringLiteral("patchLoading"));
    m_source->setObjectName(QStringLiteral("patchSource"));
    WorkbenchStyle::setForeground(*m_source, Tint::secondary);
    m_message->setObjectName(QStringLiteral("patchMessage"));
    m_guidance->setObjectName(QStringLiteral("patchGuidance"));
    // A small busy indicator: no measure of progress exists for a patch load.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(48, 8);
    m_progress->setAccessibleName(translated("Loading bounded local patch…"));
    auto* loadingLayout = new QHBoxLayout(m_loading);
    loadingLayout->setContentsMargins(0, 0, 0, 0);
    loadingLayout->addWidget(m_progress, 0, Qt::AlignVCenter);
    auto* loadingText = PanelWidgets::fixedText("Loading bounded local patch…", TextStyle::caption, m_loading);
    WorkbenchStyle::setForeground(*loadingText, Tint::secondary);
    loadingLayout->addWidget(loadingText, 1, Qt::AlignVCenter);

    m_guidance->setSource("Run Verify, choose a changed file, then select a line to anchor a review comment.");
    WorkbenchStyle::setForeground(*m_guidance, Tint::secondary);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(m_loading);
    layout->addWidget(m_source);
    layout->addWidget(m_message);
    layout->addWidget(m_lines);
    layout->addWidget(m_guidance);
    refreshAll();
}

// Ignores which fields changed and works everything out again. Loading wins over a patch still in
// the state: with both present just the indicator shows, so nothing of the earlier patch stands
// beneath it. With neither, just the guidance shows.
void DiffPatchSection::refresh(const WorkbenchFieldSet&) {
    const auto& state = viewModel().state();
    const bool loading = state.isDiffPatchLoading;
    const auto& patch = state.diffFilePatch;
    const bool shown = !loading && patch.has_value();
    m_loading->setVisible(loading);
    m_guidance->setVisible(!loading && !patch);
    // Not the working tree's change: the review says whose it is, since the tree itself shows none.
    const auto& source = state.diffPatchSource;
    m_source->setVisible(shown && source.isCommitted());
    // While hidden, the label may keep an old text; it is replaced in the same call that shows it
    // again.
    if (shown && source.isCommitted()) m_source->setSource(std::string(committedSourcePrefix) + source.base);
    // A patch may carry a message and no lines. The list is then hidden and the message stands
    // alone in orange; beside lines it takes the secondary colour.
    const bool hasLines = shown && !patch->lines.empty();
    m_message->setVisible(shown && !patch->message.empty());
    if (shown) {
        // The builder's own notice: shown as it stands.
        m_message->setSource(patch->message, TextMode::verbatim);
        WorkbenchStyle::setForeground(*m_message, hasLines ? Tint::secondary : Tint::orange);
    }
    // Without lines to show, the list is given no patch at all, so the hidden view holds no rows
    // of an earlier one.
    m_lines->setPatch(hasLines ? patch : std::nullopt);
    m_lines->setVisible(hasLines);
}

}  // namespace tolvarine
