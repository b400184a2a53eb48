/*
 * Previews the order in which a roster's projects could run: a summary line, then the dependency
 * waves, then the issues found. The show method turns a schedule into finished lines of text with
 * a key each and stores them. From there showWaves and showIssues pass the stored lines to their
 * row lists, which can call the same methods again in later turns without needing the schedule.
 */
#include "window/CrossProjectSchedulePreview.hpp"

#include "foundation/Uuid.hpp"
#include "interface/WorkbenchLabel.hpp"
#include "interface/WorkbenchStyle.hpp"
#include "interface/WorkbenchText.hpp"
#include "orchestration/CrossProjectDependencySchedule.hpp"
#include "panels/ElidingLabel.hpp"
#include "panels/OwnWidthHint.hpp"
#include "panels/PanelText.hpp"
#include "panels/PanelWidgets.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <string>

namespace tolvarine {

// The untranslated form of a wave's line. The show method composes its own with a translated lead,
// so a change of the wording has to be made in both places.
std::string CrossProjectSchedulePreview::waveLine(std::int64_t index, const std::string& names) {
    return "Wave " + PanelText::integer(index) + ": " + names;
}

// Both row lists are given their layout by reference, so each layout has to be initialised before
// its list. The layouts get their owner further down, when they are added to the widget's own.
CrossProjectSchedulePreview::CrossProjectSchedulePreview(ProjectNames projectNames, TurnBudget* turns, QWidget* parent)
    : QWidget(parent),
      m_projectNames(std::move(projectNames)),
      m_waves(new WorkbenchLabel("0 dependency wave(s)", "wave.3.right", this)),
      m_runnable(new WorkbenchText("0 runnable", this)),
      m_blocked(new WorkbenchText("0 blocked", this)),
      m_waveLayout(new QVBoxLayout),
      // New lines are left to the turns after the roster's change and its drawing: a change that blocks a project
      // brings lines of a kind perhaps never drawn before, whose first drawing alone can take half a frame.
      m_waveRows(*m_waveLayout, *this, [this] { showWaves(); }, {.wholeRows = 0, .turns = turns}),
      m_issueLayout(new QVBoxLayout),
      m_issueRows(*m_issueLayout, *this, [this] { showIssues(); }, {.wholeRows = 0, .turns = turns}) {
    m_waves->setObjectName(QStringLiteral("scheduleWaves"));
    m_runnable->setObjectName(QStringLiteral("scheduleRunnable"));
    m_blocked->setObjectName(QStringLiteral("scheduleBlocked"));
    for (QWidget* text : std::initializer_list<QWidget*>{m_waves, m_runnable, m_blocked}) {
        WorkbenchStyle::apply(*text, TextStyle::caption);
    }
    WorkbenchStyle::setForeground(*m_blocked, Tint::orange);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* summary = new QHBoxLayout;
    summary->addWidget(m_waves, 0, Qt::AlignVCenter);
    summary->addWidget(m_runnable, 0, Qt::AlignVCenter);
    summary->addWidget(m_blocked, 0, Qt::AlignVCenter);
    summary->addStretch(1);
    layout->addLayout(summary);
    m_waveLayout->setContentsMargins(0, 0, 0, 0);
    m_waveLayout->setSpacing(2);
    layout->addLayout(m_waveLayout);
    m_issueLayout->setContentsMargins(0, 0, 0, 0);
    m_issueLayout->setSpacing(2);
    layout->addLayout(m_issueLayout);
}

void CrossProjectSchedulePreview::show(const CrossProjectDependencySchedule& schedule) {
    m_waves->setSource(PanelText::integer(static_cast<std::int64_t>(schedule.waves.size())) + " dependency wave(s)");
    m_runnable->setSource(PanelText::integer(static_cast<std::int64_t>(schedule.runnableProjectCount())) + " runnable");
    const auto blocked = schedule.blockedProjectCount();
    m_blocked->setSource(PanelText::integer(static_cast<std::int64_t>(blocked)) + " blocked");
    // Hidden at zero, so the orange text appears only when at least one project is blocked.
    m_blocked->setVisible(blocked >= 1);

    // The names after "Wave N: " are shown as they are.
    const std::string lead = translatedText(*this, "Wave ").toStdString();
    m_waveLines.clear();
    for (const auto& wave : schedule.waves) {
        // The key is the line's position, since the size is read before the line is added: "0" for
        // the first wave, "1" for the second. A wave whose projects change thus keeps its row and
        // gets a new text.
        m_waveLines.emplace_back(std::to_string(m_waveLines.size()),
                                 lead + PanelText::integer(wave.index) + ": " + m_projectNames(wave.projectIDs));
    }
    // "api: Dependency web is unavailable.": the project's name as it is, the reason in the interface's words.
    // Known by their text: a project blocked anew puts one line among the others instead of changing every
    // line after it.
    m_issueLines.clear();
    for (const auto& issue : schedule.issues) {
        // In "api: Dependency web is unavailable." the colon is at 3, so the first 5 characters,
        // "api: ", stay as they are and the text from 5 on is translated. An issue without this
        // separator is translated as a whole.
        const auto colon = issue.find(": ");
        std::string text =
            colon == std::string::npos
                ? translatedText(*this, issue).toStdString()
                : issue.substr(0, colon + 2) + translatedText(*this, issue.substr(colon + 2)).toStdString();
        m_issueLines.emplace_back(text, text);
    }
    // Called only now that both lists are complete, as the rows are made from the stored lines.
    showWaves();
    showIssues();
}

std::string CrossProjectSchedulePreview::lineKey(const Line& line) {
    return line.first;
}

// Also the callback of m_waveRows, so it may read only members and not anything passed to show.
void CrossProjectSchedulePreview::showWaves() {
    m_waveRows.show(
        m_waveLines, lineKey,
        [this](const Line&) {
            auto* label = PanelWidgets::lines(2, TextStyle::caption2, this, TextDesign::monospaced);
            label->setObjectName(QStringLiteral("wave"));
            // The new label is returned without text; the function after this one sets it, for new
            // and existing rows alike.
            return label;
        },
        [](ElidingLabel& label, const Line& line) { label.setSource(line.second, TextMode::verbatim); });
}

// Works as showWaves does, with a warning symbol before each line. The text was translated when
// the line was composed, hence verbatim here.
void CrossProjectSchedulePreview::showIssues() {
    m_issueRows.show(
        m_issueLines, lineKey,
        [this](const Line&) {
            auto* label = new SymbolLabel("exclamationmark.triangle", 0, TextStyle::caption2, this);
            label->setObjectName(QStringLiteral("scheduleIssue"));
            label->label()->setSelectable(false);
            label->setTint(Tint::orange);
            return label;
        },
        [](SymbolLabel& label, const Line& line) { label.setText(line.second, TextMode::verbatim); });
}

QSize CrossProjectSchedulePreview::sizeHint() const {
    return ownWidthHint(*this);
}

}  // namespace tolvarine
