// One managed worktree as a card: its role under the status's symbol, the status in a badge, a spinner while
// a step runs on it, its branch, folder, last outcome and changed files, and the seven lifecycle buttons,
// each enabled by the status alone once the task is approved and the worktree idle. The card keeps no state:
// what it shows is the record, and each button hands the worktree's id to the view.
#pragma once

// Before the rest: moc cannot read <compare> (through the id) until a Qt header came first.
#include <QObject>

#include "foundation/Uuid.hpp"
#include "interface/WorkbenchStyle.hpp"
#include "orchestration/ManagedWorktreeStatus.hpp"
#include "panels/PanelCard.hpp"

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

class BusyIndicator;
class ElidingLabel;
class StatusBadge;
class WorkbenchButton;
struct ManagedWorktree;
class SymbolLabel;

class WorktreeCard : public PanelCard {
    Q_OBJECT

public:
    enum class Button : std::size_t { create, inspect, runAgent, review, commit, merge, remove };
    static constexpr std::size_t buttonCount = 7;
    /// A button's width: Fusion's least for a button with a text, which holds each title in both languages, and a
    /// little room to grow when the row has it.
    static constexpr int buttonMinimumWidth = 80;
    static constexpr int buttonMaximumWidth = 96;
    using Enabled = std::array<bool, buttonCount>;
    using Action = std::function<void(Button, const Uuid&)>;

    WorktreeCard(Action action, QWidget* parent = nullptr);

    /// The title of a button ("Run Agent").
    static std::string_view title(Button button);
    /// The symbol before the role and the tint of the badge, by status.
    static std::string_view symbolName(ManagedWorktreeStatus status);
    static Tint tone(ManagedWorktreeStatus status);
    /// Which buttons an approved, idle worktree offers.
    static Enabled enabledButtons(ManagedWorktreeStatus status, bool hasChangedFiles);
    /// "8 changed: a, b, c, d, e": the count and the first five paths; empty with none.
    static std::string changedFilesLine(const std::vector<std::string>& changedFiles);

    void show(const ManagedWorktree& worktree, bool busy, bool approved);

    const Uuid& worktreeID() const { return m_id; }
    WorkbenchButton* button(Button button) const { return m_buttons[static_cast<std::size_t>(button)]; }
    SymbolLabel* roleLabel() const { return m_role; }
    StatusBadge* badge() const { return m_badge; }
    BusyIndicator* spinner() const { return m_spinner; }
    ElidingLabel* changedFilesLabel() const { return m_changed; }

private:
    Uuid m_id;
    SymbolLabel* m_role;
    StatusBadge* m_badge;
    BusyIndicator* m_spinner;
    ElidingLabel* m_branch;
    ElidingLabel* m_path;
    ElidingLabel* m_message;
    ElidingLabel* m_changed;
    std::array<WorkbenchButton*, buttonCount> m_buttons{};
};

}  // namespace tolvarine
