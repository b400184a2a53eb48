/*
 * Lets the user edit the task prompt and start the steps of the task flow from a grid of ten
 * buttons. The table in actions() describes the buttons, perform runs the step for a table
 * position, and refresh enables each button by the gate named in its entry. The constructor either
 * binds the prompt at once or spreads the work over parts that load fonts, bind the prompt and
 * build the buttons. Until the buttons exist, refresh does nothing.
 */
#include "panels/TaskControlView.hpp"

#include "interface/SectionPanel.hpp"
#include "interface/WorkbenchStyle.hpp"
#include "interface/WorkbenchTextField.hpp"
#include "panels/AdaptiveGridLayout.hpp"
#include "panels/BusyIndicator.hpp"
#include "panels/PanelWidgets.hpp"
#include "panels/SymbolButton.hpp"
#include "panels/TaskFlowGate.hpp"
#include "state/AgentSessionController.hpp"
#include "state/TaskPipelineController.hpp"

#include <QPlainTextEdit>
#include <QSizePolicy>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace tolvarine {

// The position in this table is the button's identity: perform switches on it and m_buttons is
// filled by it. Moving or inserting an entry means renumbering the cases in perform, and a new
// entry also changes the array's size.
const std::array<TaskControlView::Action, 10>& TaskControlView::actions() {
    static constexpr std::array<Action, 10> table{{
        {"research", "Research", "network", Gate::nonBlankPrompt},
        {"context", "Context", "doc.text.magnifyingglass", Gate::matchingResearch},
        {"runCodex", "Run Codex", "play.fill", Gate::approvedExecution},
        {"runClaude", "Run Claude", "bolt.horizontal.circle", Gate::approvedExecution},
        {"verify", "Verify", "checkmark.shield", Gate::approvedExecution},
        {"harness", "Harness", "slider.horizontal.3", Gate::approvedExecution},
        {"split", "Split", "rectangle.split.3x1", Gate::matchingResearch},
        {"runSlices", "Run Slices", "play.rectangle.on.rectangle", Gate::approvedExecution},
        {"chief", "Chief", "person.crop.circle.badge.checkmark", Gate::matchingResearch},
        {"capabilities", "Capabilities", "square.stack.3d.up", Gate::none},
    }};
    return table;
}

TaskControlView::TaskControlView(WorkbenchViewModel& viewModel, QWidget* parent, Build build)
    : PanelView(viewModel, {WorkbenchField::isBusy}, parent) {
    showFields(TaskFlowGate::researchFields());
    SectionPanel* frame = PanelWidgets::frame(*this, "Task", "terminal");
    auto* content = frame->contentLayout();
    content->setSpacing(10);

    m_prompt = new WorkbenchTextField("Task prompt", WorkbenchTextField::Axis::vertical, frame);
    m_prompt->setObjectName(QStringLiteral("taskPrompt"));
    m_prompt->setMinimumHeight(minimumEditorHeight);
    WorkbenchStyle::apply(*m_prompt->editor(), TextStyle::callout);
    content->addWidget(m_prompt);

    if (build == Build::whole) {
        bindText<WorkbenchField::taskPrompt>(*m_prompt);
    } else {
        // The prompt's first showing loads the fonts of its scripts (a Chinese prompt in an English window: about
        // 10 ms, more than the rest of the panel): in a turn of its own, before the editor shows the prompt. Until
        // then the editor holds its place hidden, so that nothing can be typed into it before the prompt is there.
        QSizePolicy held = m_prompt->sizePolicy();
        held.setRetainSizeWhenHidden(true);
        m_prompt->setSizePolicy(held);
        m_prompt->hide();
        addPart(build, [this] {
            loadPromptFonts();
            return nullptr;
        });
        // Added after the font part, since showing the prompt first would load the fonts in this
        // turn after all. The text is bound before the editor is shown.
        addPart(build, [this] {
            bindText<WorkbenchField::taskPrompt>(*m_prompt);
            QSizePolicy shown = m_prompt->sizePolicy();
            // The retained size was needed just for the wait; without it a hidden editor gives its
            // space up again, as widgets normally do.
            shown.setRetainSizeWhenHidden(false);
            m_prompt->setSizePolicy(shown);
            m_prompt->show();
            return nullptr;
        });
    }
    // The buttons may still be unbuilt here. refresh recognizes that by the null m_grid and
    // returns, and buildActions makes up for it with a refresh of its own.
    refreshAll();
    // The first text editor and the ten buttons together take longer than a turn may.
    addPart(build, [this, content] {
        buildActions(*content);
        return nullptr;
    });
}

// The finished layout is thrown away; the point is the font lookup that laying out the text
// causes.
void TaskControlView::loadPromptFonts() const {
    // Laid out as the editor lays it out, in its font: the fonts found for it stay loaded for the editor.
    QTextLayout layout(QString::fromStdString(value<WorkbenchField::taskPrompt>()), m_prompt->editor()->font());
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The editor may have no width yet, so the line width is kept at 1 or more. The loop ends
        // when createLine returns an invalid line, which means that the whole text has been laid
        // out.
        line.setLineWidth(std::max(1, m_prompt->editor()->width()));
    }
    layout.endLayout();
}

// m_grid is set first, and refresh takes it as the sign that buttons and indicator exist. Nothing
// in between may therefore call refresh.
void TaskControlView::buildActions(QVBoxLayout& content) {
    QWidget* frame = content.parentWidget();
    m_grid = new AdaptiveGridLayout(minimumColumnWidth, maximumColumnWidth, 8, 8);
    m_grid->setObjectName(QStringLiteral("actions"));
    for (std::size_t index = 0; index < actions().size(); ++index) {
        const Action& action = actions()[index];
        m_buttons[index] = SymbolButton::make(
            action.objectName, std::string(action.title), action.symbol, WorkbenchButton::Role::normal,
            [this, index] { perform(index); }, frame);
        m_buttons[index]->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        m_grid->addWidget(m_buttons[index]);
    }
    m_progress = new BusyIndicator(frame);
    m_grid->addWidget(m_progress);
    content.addLayout(m_grid);
    // New widgets are enabled by default, so the gates have to be applied now instead of at the
    // next change of a field.
    refresh(shownFields());
}

void TaskControlView::perform(std::size_t index) {
    auto& pipeline = viewModel().pipeline();
    switch (index) {
        case 0:
            return pipeline.prepareTask();
        case 1:
            return pipeline.collectTaskContext(false);
        case 2:
            return pipeline.runDelegatedCodex();
        case 3:
            // Always a new Claude Code session from here; the live panel resumes one.
            return viewModel().agents().runLiveClaudeCodeSession(false);
        case 4:
            return pipeline.runLocalVerification();
        case 5:
            return pipeline.runHarness();
        case 6:
            return pipeline.planMultiAgentCoding();
        case 7:
            return pipeline.runMultiAgentSlices();
        case 8:
            return pipeline.refreshChiefBrief();
        // Position 9, Capabilities, is the entry that ends up here.
        default:
            return pipeline.refreshAdvancedCapabilities();
    }
}

// The changed fields are ignored, because a button's state depends on several of them together and
// working out ten states is cheap.
void TaskControlView::refresh(const WorkbenchFieldSet&) {
    if (m_grid == nullptr) return;
    const bool busy = value<WorkbenchField::isBusy>();
    const bool blank = TaskFlowGate::isBlank(value<WorkbenchField::taskPrompt>());
    // The idle condition is folded into the match, and approval builds on the match, so a busy
    // workbench closes both gates without a further test.
    const bool matches = !busy && TaskFlowGate::researchMatches(viewModel());
    const bool approved = matches && TaskFlowGate::executionApproved(viewModel());
    for (std::size_t index = 0; index < actions().size(); ++index) {
        bool enabled = !busy;
        // On an idle workbench with a prompt and outdated research, Research and Capabilities are
        // enabled and the other eight are not. Once the research matches, Context, Split and Chief
        // join them; the remaining five wait for approval. While busy, the starting value keeps
        // even the ungated button disabled.
        switch (actions()[index].gate) {
            case Gate::nonBlankPrompt:
                enabled = enabled && !blank;
                break;
            case Gate::none:
                break;
            case Gate::matchingResearch:
                enabled = matches;
                break;
            case Gate::approvedExecution:
                enabled = approved;
                break;
        }
        m_buttons[index]->setEnabled(enabled);
    }
    m_progress->setActive(busy);
}

}  // namespace tolvarine
