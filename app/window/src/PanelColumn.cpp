#include "window/PanelColumn.hpp"

#include "interface/SectionPanel.hpp"
#include "panels/AdvancedCapabilitiesView.hpp"
#include "panels/CapabilityMatrixView.hpp"
#include "panels/ChiefAgentBriefView.hpp"
#include "panels/ChiefDecisionLedgerView.hpp"
#include "panels/ContextEvidenceView.hpp"
#include "panels/DocsChecklistView.hpp"
#include "panels/HarnessPanelView.hpp"
#include "panels/KnowledgeAndPlanView.hpp"
#include "panels/LiveClaudeCodeSessionView.hpp"
#include "panels/LiveCodexSessionView.hpp"
#include "panels/ModelRoutingView.hpp"
#include "panels/MultiAgentCodingPlanView.hpp"
#include "panels/OwnWidthHint.hpp"
#include "panels/PanelView.hpp"
#include "panels/PromptAssemblyView.hpp"
#include "panels/RoleBoardView.hpp"
#include "panels/RunControlView.hpp"
#include "panels/SyncStatusView.hpp"
#include "panels/TaskCapabilityPreflightView.hpp"
#include "panels/TaskControlView.hpp"
#include "panels/VerificationPanelView.hpp"
#include "window/DiffReviewWorkspaceView.hpp"
#include "window/HeaderBar.hpp"
#include "window/TaskFlowStage.hpp"
#include "window/WorkspaceOrchestrationView.hpp"

#include <QTimer>
#include <QVBoxLayout>

namespace tolvarine {
namespace {

using Frames = std::vector<std::pair<std::string_view, std::string_view>>;

const std::vector<PanelColumnEntry>& columnEntries() {
    using Anchors = std::vector<StageAnchor>;
    // A stage lands where its step is taken: the plan on the revision's section with Activate, the execution on
    // Run Live, the release on the pull request; the others on the panel of their step.
    static const std::vector<PanelColumnEntry> entries{
        {"TaskControlView", Frames{{"Task", "terminal"}}, Anchors{{TaskRunState::intake, {}}}},
        {"TaskCapabilityPreflightView", Frames{{"Task Research", "network"}}, {}},
        {"RunControlView", Frames{{"Run Control", "scope"}}, Anchors{{TaskRunState::approval, {}}}},
        {"DiffReviewWorkspaceView", Frames{{"Interactive Diff Review", "text.magnifyingglass"}},
         Anchors{{TaskRunState::review, {}}, {TaskRunState::releaseSync, "pullRequestClosure"}}},
        {"LiveCodexSessionView", Frames{{"Live Codex Session", "waveform.path.ecg"}},
         Anchors{{TaskRunState::execution, {}}}},
        {"LiveClaudeCodeSessionView", Frames{{"Live Claude Code Session", "bolt.horizontal.circle"}}, {}},
        {"WorkspaceOrchestrationView",
         Frames{{"Managed Worktree Lifecycle", "arrow.triangle.branch"},
                {"Persistent External Agents", "person.3.sequence"},
                {"Cross-Project Orchestration", "square.grid.3x3.topleft.filled"},
                {"Post-Merge Combined Diff Review", "doc.text.magnifyingglass"}},
         {}},
        {"RoleBoardView", Frames{{"Role Board", "rectangle.3.group"}}, {}},
        {"ChiefAgentBriefView", Frames{{"Chief Agent", "person.crop.circle.badge.checkmark"}}, {}},
        {"ChiefDecisionLedgerView", Frames{{"Chief Decision Ledger", "list.clipboard"}}, {}},
        {"KnowledgeAndPlanView", Frames{{"Knowledge & Plan", "point.3.connected.trianglepath.dotted"}},
         Anchors{{TaskRunState::plan, "planRevision"}}},
        {"ModelRoutingView", Frames{{"Model Routing", "cpu"}}, {}},
        {"AdvancedCapabilitiesView", Frames{{"Advanced Capabilities", "square.stack.3d.up"}}, {}},
        {"MultiAgentCodingPlanView", Frames{{"Multi-Agent Coding Plan", "rectangle.split.3x1"}}, {}},
        {"ContextEvidenceView", Frames{{"Context Evidence", "tray.full"}}, Anchors{{TaskRunState::context, {}}}},
        {"PromptAssemblyView", Frames{{"Prompt Assembly", "text.badge.checkmark"}},
         Anchors{{TaskRunState::closeout, {}}}},
        {"VerificationPanelView", Frames{{"Verification", "checkmark.shield"}},
         Anchors{{TaskRunState::verification, {}}}},
        {"HarnessPanelView", Frames{{"Harness", "slider.horizontal.3"}}, {}},
        {"DocsChecklistView", Frames{{"Docs Checklist", "doc.text.magnifyingglass"}},
         Anchors{{TaskRunState::docsCheck, {}}}},
        {"CapabilityMatrixView", Frames{{"Capability Matrix", "square.grid.3x3"}}, {}},
        {"SyncStatusView", Frames{{"Advanced Cloud Sync", "person.2.wave.2"}}, {}},
    };
    return entries;
}

// The view of an entry whose panel is built; null for the others. `build`: how a view that has parts builds them.
QWidget* builtView(const PanelColumnEntry& entry, WorkbenchViewModel& viewModel, WorkbenchDialogs& dialogs,
                   PanelView::Build build, QWidget* parent) {
    if (entry.view == "TaskControlView") return new TaskControlView(viewModel, parent, build);
    if (entry.view == "TaskCapabilityPreflightView") return new TaskCapabilityPreflightView(viewModel, parent);
    if (entry.view == "RunControlView") return new RunControlView(viewModel, parent, build);
    if (entry.view == "LiveCodexSessionView") return new LiveCodexSessionView(viewModel, parent);
    if (entry.view == "LiveClaudeCodeSessionView") return new LiveClaudeCodeSessionView(viewModel, parent);
    if (entry.view == "DiffReviewWorkspaceView") return new DiffReviewWorkspaceView(viewModel, dialogs, parent, build);
    if (entry.view == "AdvancedCapabilitiesView") return new AdvancedCapabilitiesView(viewModel, dialogs, parent);
    if (entry.view == "RoleBoardView") return new RoleBoardView(viewModel, parent);
    if (entry.view == "ChiefAgentBriefView") return new ChiefAgentBriefView(viewModel, parent);
    if (entry.view == "ChiefDecisionLedgerView") return new ChiefDecisionLedgerView(viewModel, parent);
    if (entry.view == "KnowledgeAndPlanView") return new KnowledgeAndPlanView(viewModel, parent);
    if (entry.view == "ModelRoutingView") return new ModelRoutingView(viewModel, parent);
    if (entry.view == "WorkspaceOrchestrationView") {
        return new WorkspaceOrchestrationView(viewModel, dialogs, parent, build);
    }
    if (entry.view == "MultiAgentCodingPlanView") return new MultiAgentCodingPlanView(viewModel, parent);
    if (entry.view == "ContextEvidenceView") return new ContextEvidenceView(viewModel, parent);
    if (entry.view == "PromptAssemblyView") return new PromptAssemblyView(viewModel, parent);
    if (entry.view == "VerificationPanelView") return new VerificationPanelView(viewModel, parent);
    if (entry.view == "HarnessPanelView") return new HarnessPanelView(viewModel, parent);
    if (entry.view == "DocsChecklistView") return new DocsChecklistView(viewModel, parent);
    if (entry.view == "CapabilityMatrixView") return new CapabilityMatrixView(viewModel, parent);
    if (entry.view == "SyncStatusView") return new SyncStatusView(viewModel, parent);
    return nullptr;
}

// The place of a view whose panel is not built yet: its frames, titled, one below the other.
QWidget* placeholder(const PanelColumnEntry& entry, QWidget* parent) {
    auto* view = new QWidget(parent);
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(PanelColumn::spacing);
    for (const auto& [title, symbol] : entry.frames) {
        auto* frame = new SectionPanel(std::string(title), std::string(symbol), view);
        frame->setMinimumHeight(96);
        frame->contentLayout()->addStretch(1);
        layout->addWidget(frame);
    }
    return view;
}

}  // namespace

std::span<const PanelColumnEntry> PanelColumn::entries() {
    return columnEntries();
}

QSize PanelColumn::sizeHint() const {
    return ownWidthHint(*this);
}

PanelColumn::PanelColumn(WorkbenchViewModel& viewModel, WorkbenchDialogs& dialogs, Build build, QWidget* parent)
    : QWidget(parent),
      m_viewModel(viewModel),
      m_dialogs(dialogs),
      m_headerBar(new HeaderBar(viewModel, dialogs, this)) {
    setObjectName(QStringLiteral("panelColumn"));
    // It draws nothing of its own, so what it showed stays right when it grows or shrinks: only the area it gains
    // is drawn, and what moves in it draws itself. Otherwise every change of its height (a panel's list growing or
    // shrinking, out of sight or not) has every panel in sight drawn again.
    setAttribute(Qt::WA_StaticContents);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(inset, inset, inset, inset);
    layout->setSpacing(spacing);
    layout->addWidget(m_headerBar);
    const auto all = entries();
    for (std::size_t index = 0; index < all.size(); ++index) {
        const auto& entry = all[index];
        const bool now = build == Build::whole;
        QWidget* view = now ? builtView(entry, viewModel, dialogs, PanelView::Build::whole, this) : nullptr;
        if (!now) m_pending.push_back(index);
        if (view == nullptr) view = placeholder(entry, this);
        place(index, view);
        layout->addWidget(view);
    }
    layout->addStretch(1);
}

void PanelColumn::place(std::size_t index, QWidget* view) {
    const auto& entry = entries()[index];
    view->setObjectName(QString::fromLatin1(entry.view.data(), static_cast<qsizetype>(entry.view.size())));
    for (const auto& anchor : entry.anchors) {
        if (anchor.part.empty())
            view->setProperty("anchor", QString::fromStdString(TaskFlowStage::anchor(anchor.stage)));
        m_anchored.insert_or_assign(anchor.stage, std::pair{index, anchor});
    }
    if (index < m_views.size()) {
        m_views[index] = view;
    } else {
        m_views.push_back(view);
    }
}

QWidget* PanelColumn::anchoredView(TaskRunState stage) const {
    const auto& [index, anchor] = m_anchored.at(stage);
    QWidget* view = m_views[index];
    if (anchor.part.empty()) return view;
    // A placeholder, or a view whose part is still to be built, is landed on at its top.
    auto* part =
        view->findChild<QWidget*>(QString::fromLatin1(anchor.part.data(), static_cast<qsizetype>(anchor.part.size())));
    return part != nullptr ? part : view;
}

bool PanelColumn::complete() const {
    return m_pending.empty() && (m_parted == nullptr || !m_parted->partsWaiting());
}

bool PanelColumn::builtWithin(const QRect& area) const {
    // Built in display order: the first view still to build, or still building its parts, is the topmost unbuilt.
    const auto reaches = [&](const QWidget* view) { return view->geometry().top() <= area.bottom(); };
    if (!m_pending.empty() && reaches(m_views[m_pending.front()])) return false;
    return m_parted == nullptr || !m_parted->partsWaiting() || !reaches(m_parted);
}

void PanelColumn::buildRemaining() {
    if (m_building || complete()) return;
    m_building = true;
    // The views in sight are built over several turns: each turn's frame would draw the column again, half built,
    // before the frame that shows them all. What stands drawn (the placeholders' frames) stays until then.
    if (!builtWithin(visibleRegion().boundingRect())) {
        m_holdingFrames = true;
        setUpdatesEnabled(false);
    }
    QTimer::singleShot(0, this, &PanelColumn::buildNext);
}

void PanelColumn::releaseFrames() {
    if (!m_holdingFrames) return;
    m_holdingFrames = false;
    setUpdatesEnabled(true);
}

void PanelColumn::buildNext() {
    // A closed window builds nothing more: the hub behind it is closing.
    if (complete() || !isVisible()) {
        m_building = false;
        releaseFrames();
        return;
    }
    if (m_parted != nullptr && m_parted->partsWaiting()) {
        // A view's parts, one a turn, before the next view.
        m_parted->buildNextPart();
    } else {
        const std::size_t index = m_pending.front();
        m_pending.erase(m_pending.begin());
        QWidget* shown = m_views[index];
        QWidget* view = builtView(entries()[index], m_viewModel, m_dialogs, PanelView::Build::inTurns, this);
        if (view != nullptr) {
            place(index, view);
            delete layout()->replaceWidget(shown, view);
            delete shown;
            // A child added to a shown column stays hidden until shown, unless it hid itself.
            if (!view->testAttribute(Qt::WA_WState_ExplicitShowHide)) view->show();
        }
        m_parted = qobject_cast<PanelView*>(view);
    }
    if (complete()) {
        m_building = false;
        releaseFrames();
        emit completed();
        return;
    }
    if (m_holdingFrames && builtWithin(visibleRegion().boundingRect())) releaseFrames();
    QTimer::singleShot(0, this, &PanelColumn::buildNext);
}

}  // namespace tolvarine
