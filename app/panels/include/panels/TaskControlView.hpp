// The task control panel: the task prompt of the selected project and the ten buttons that start each step
// of the single-task flow, each enabled at the level its operation's gate asks for (the hub idle; the
// research matching the current task; that research approved), with a progress cell while the hub is busy.
#pragma once

#include "panels/PanelView.hpp"

#include <array>
#include <string_view>

class QVBoxLayout;

namespace tolvarine {

class AdaptiveGridLayout;
class BusyIndicator;
class WorkbenchButton;
class WorkbenchTextField;

class TaskControlView final : public PanelView {
    Q_OBJECT

public:
    /// What a button needs besides an idle hub.
    enum class Gate { nonBlankPrompt, none, matchingResearch, approvedExecution };

    struct Action {
        std::string_view objectName;
        std::string_view title;
        std::string_view symbol;
        Gate gate;
    };

    static constexpr int minimumColumnWidth = 128;
    static constexpr int maximumColumnWidth = 176;
    static constexpr int minimumEditorHeight = 82;

    /// The ten buttons in their order.
    static const std::array<Action, 10>& actions();

    /// `build` inTurns: the prompt is shown in a later turn than the panel (its editor holding its place hidden until
    /// then), after a turn that loads the fonts of its text; the buttons are a part of their own after it
    /// (PanelView::addPart).
    explicit TaskControlView(WorkbenchViewModel& viewModel, QWidget* parent = nullptr, Build build = Build::whole);

    WorkbenchTextField* promptEditor() const { return m_prompt; }
    const std::array<WorkbenchButton*, 10>& buttons() const { return m_buttons; }
    BusyIndicator* progress() const { return m_progress; }
    AdaptiveGridLayout* grid() const { return m_grid; }

protected:
    void refresh(const WorkbenchFieldSet& changed) override;

private:
    /// Calls the operation of the button at `index`.
    void perform(std::size_t index);
    /// Lays out the prompt in the editor's font, which loads the fonts its scripts need.
    void loadPromptFonts() const;
    /// The buttons and the progress cell, below the prompt.
    void buildActions(QVBoxLayout& content);

    WorkbenchTextField* m_prompt;
    /// Null until the buttons are built.
    AdaptiveGridLayout* m_grid = nullptr;
    std::array<WorkbenchButton*, 10> m_buttons{};
    BusyIndicator* m_progress = nullptr;
};

}  // namespace tolvarine
