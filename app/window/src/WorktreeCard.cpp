/*
 * Shows one managed worktree as a card and reports presses on its buttons to the handler given at
 * construction. The constructor makes the widgets once, and show then fills them again for each
 * new state of the worktree. What a status looks like and which buttons it allows is worked out by
 * functions that depend on their arguments alone. The card keeps just the worktree's ID from the
 * last show, and a press passes that ID on.
 */
#include "window/WorktreeCard.hpp"

#include "foundation/EnumNames.hpp"
#include "interface/WorkbenchButton.hpp"
#include "orchestration/ManagedWorktree.hpp"
#include "panels/AdaptiveGridLayout.hpp"
#include "panels/BusyIndicator.hpp"
#include "panels/ElidingLabel.hpp"
#include "panels/PanelText.hpp"
#include "panels/PanelWidgets.hpp"
#include "panels/StatusBadge.hpp"
#include "panels/SymbolLabel.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace tolvarine {
namespace {

// The position in this list is the Button value, and buttonNames, m_buttons and the result of
// enabledButtons follow the same order. Index 1, for example, gives the title Inspect, the name
// inspectWorktree and the second flag. A button added or moved has to change in all of them; an
// entry left out at the end would compile as an empty string.
constexpr std::array<std::string_view, WorktreeCard::buttonCount> buttonTitles{
    "Create", "Inspect", "Run Agent", "Review", "Commit", "Merge", "Remove"};
constexpr std::array<std::string_view, WorktreeCard::buttonCount> buttonNames{
    "createWorktree", "inspectWorktree", "runAgentInWorktree", "reviewWorktree",
    "commitWorktree", "mergeWorktree",   "removeWorktree"};
constexpr std::size_t shownChangedFiles = 5;

}  // namespace

std::string_view WorktreeCard::title(Button button) {
    // The index is not checked, so the value must lie below buttonCount.
    return buttonTitles[static_cast<std::size_t>(button)];
}

// Statuses with no sign of their own are listed and break to the branch symbol at the end. With no
// default label, a compiler that warns about unhandled enumerators can point out a new status.
std::string_view WorktreeCard::symbolName(ManagedWorktreeStatus status) {
    using enum ManagedWorktreeStatus;
    switch (status) {
        case reviewed:
        case committed:
            return "checkmark.seal";
        case merged:
            return "arrow.triangle.merge";
        case blocked:
        case removalBlocked:
        case failed:
            return "exclamationmark.triangle";
        case removed:
            return "trash.circle";
        case planned:
        case creating:
        case ready:
        case changesPresent:
            break;
    }
    return "arrow.triangle.branch";
}

// Groups the statuses as symbolName does, except that merged shares the green of reviewed and
// committed while it has a symbol of its own there.
Tint WorktreeCard::tone(ManagedWorktreeStatus status) {
    using enum ManagedWorktreeStatus;
    switch (status) {
        case reviewed:
        case committed:
        case merged:
            return Tint::green;
        case blocked:
        case removalBlocked:
        case failed:
            return Tint::orange;
        case removed:
            return Tint::secondary;
        case planned:
        case creating:
        case ready:
        case changesPresent:
            break;
    }
    return Tint::accent;
}

// The flags stand in button order: create, inspect, run agent, review, commit, merge, remove. A
// planned worktree allows Create alone; a reviewed one with changed files allows Inspect, Review,
// Commit and Remove; a committed one Inspect, Merge and Remove. While creating, and once removed,
// no button is allowed.
WorktreeCard::Enabled WorktreeCard::enabledButtons(ManagedWorktreeStatus status, bool hasChangedFiles) {
    using enum ManagedWorktreeStatus;
    const auto is = [status](std::initializer_list<ManagedWorktreeStatus> statuses) {
        return std::find(statuses.begin(), statuses.end(), status) != statuses.end();
    };
    // Blocked and failed count as present, so such a worktree can be inspected and removed as well
    // as created again.
    const bool present = !is({planned, creating, removed});
    return {
        is({planned, blocked, failed}),
        present,
        is({ready, changesPresent}),
        is({ready, changesPresent, reviewed}),
        status == reviewed && hasChangedFiles,
        status == committed,
        present,
    };
}

// The count covers all files, the names only the first shownChangedFiles: seven files give a count
// of 7 followed by five names. No files give an empty line rather than a count of zero, and show
// hides the label then.
std::string WorktreeCard::changedFilesLine(const std::vector<std::string>& changedFiles) {
    if (changedFiles.empty()) return {};
    std::string line = PanelText::integer(static_cast<std::int64_t>(changedFiles.size())) + " changed: ";
    const auto shown = std::min(changedFiles.size(), shownChangedFiles);
    for (std::size_t index = 0; index < shown; ++index) {
        if (index > 0) line += ", ";
        line += changedFiles[index];
    }
    return line;
}

WorktreeCard::WorktreeCard(Action action, QWidget* parent)
    : PanelCard(10, 8, 8, parent),
      m_role(new SymbolLabel("arrow.triangle.branch", 1, TextStyle::body, this)),
      m_badge(new StatusBadge(this)),
      m_spinner(new BusyIndicator(this)),
      m_branch(PanelWidgets::lines(1, TextStyle::caption, this, TextDesign::monospaced)),
      m_path(new ElidingLabel(2, ElidingLabel::Elision::middle, this)),
      m_message(PanelWidgets::lines(3, TextStyle::caption, this)),
      m_changed(PanelWidgets::lines(2, TextStyle::caption2, this)) {
    PanelWidgets::setWeight(*m_role, QFont::DemiBold);
    // The role's name is short: it keeps its width beside the badge rather than giving it to the spacer.
    m_role->label()->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    m_role->setObjectName(QStringLiteral("role"));
    m_badge->setObjectName(QStringLiteral("status"));
    m_branch->setObjectName(QStringLiteral("branch"));
    m_path->setObjectName(QStringLiteral("path"));
    WorkbenchStyle::apply(*m_path, TextStyle::caption2);
    WorkbenchStyle::setForeground(*m_path, Tint::secondary);
    m_message->setObjectName(QStringLiteral("message"));
    WorkbenchStyle::setForeground(*m_message, Tint::secondary);
    m_changed->setObjectName(QStringLiteral("changedFiles"));
    WorkbenchStyle::setForeground(*m_changed, Tint::secondary);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    titleRow->addWidget(m_role, 0, Qt::AlignVCenter);
    titleRow->addWidget(m_badge, 0, Qt::AlignVCenter);
    // The stretch takes the spare width, which keeps role and badge together at the leading end
    // and the spinner at the trailing one.
    titleRow->addStretch(1);
    titleRow->addWidget(m_spinner, 0, Qt::AlignVCenter);
    contentLayout()->addLayout(titleRow);
    contentLayout()->addWidget(m_branch);
    contentLayout()->addWidget(m_path);
    contentLayout()->addWidget(m_message);
    contentLayout()->addWidget(m_changed);

    // The seven buttons wrap onto a second row where the card is narrow, as at the window's minimum width, rather
    // than widen the detail column past its room.
    auto* buttonRow = new AdaptiveGridLayout(buttonMinimumWidth, buttonMaximumWidth, 8, 8);
    buttonRow->setObjectName(QStringLiteral("buttons"));
    for (std::size_t index = 0; index < buttonCount; ++index) {
        const auto which = static_cast<Button>(index);
        // Each button holds its own copy of the handler but reads m_id only when pressed. At
        // construction no worktree has been shown yet, and a later show may change the ID.
        auto* button = new WorkbenchButton(
            std::string(buttonTitles[index]), [this, which, action] { action(which, m_id); }, this);
        button->setObjectName(
            QString::fromLatin1(buttonNames[index].data(), static_cast<qsizetype>(buttonNames[index].size())));
        WorkbenchStyle::apply(*button, TextStyle::caption);
        m_buttons[index] = button;
        buttonRow->addWidget(button);
    }
    contentLayout()->addLayout(buttonRow);
}

// Sets each part anew at every call, so nothing of an earlier status stays behind on a card that
// is used again.
void WorktreeCard::show(const ManagedWorktree& worktree, bool busy, bool approved) {
    m_id = worktree.id;
    const auto status = enumString(worktree.status);
    m_role->setSymbol(std::string(symbolName(worktree.status)));
    m_role->setText(enumString(worktree.role), TextMode::translated);
    m_badge->show(status, tone(worktree.status));
    m_spinner->setActive(busy);
    // Names and folders come from git and the file system: shown as they are. The message is the operation's own
    // sentence, a branch or an error of the system's carried in it as written.
    m_branch->setSource(worktree.branchName, TextMode::verbatim);
    m_path->setSource(worktree.path, TextMode::verbatim);
    m_message->setSource(worktree.message, TextMode::translated);
    m_changed->setSource(changedFilesLine(worktree.changedFiles), TextMode::translated);
    m_changed->setVisible(!worktree.changedFiles.empty());
    const auto enabled = enabledButtons(worktree.status, !worktree.changedFiles.empty());
    for (std::size_t index = 0; index < buttonCount; ++index) {
        // All three conditions must hold. A committed worktree that is approved and idle has
        // Inspect, Merge and Remove enabled; while it is busy, or without approval, all the
        // buttons are off, Inspect included.
        m_buttons[index]->setEnabled(approved && !busy && enabled[index]);
    }
}

}  // namespace tolvarine
