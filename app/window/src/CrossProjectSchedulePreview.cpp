#include "window/CrossProjectSchedulePreview.hpp"

#include "foundation/Uuid.hpp"
#include "interface/WorkbenchLabel.hpp"
#include "interface/WorkbenchStyle.hpp"
#include "interface/WorkbenchText.hpp"
#include "orchestration/CrossProjectDependencySchedule.hpp"
#include "panels/ElidingLabel.hpp"
#include "panels/PanelText.hpp"
#include "panels/PanelWidgets.hpp"
#include "panels/SymbolLabelList.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tolvarine {

std::string CrossProjectSchedulePreview::waveLine(std::int64_t index, const std::string& names) {
    return "Wave " + PanelText::integer(index) + ": " + names;
}

CrossProjectSchedulePreview::CrossProjectSchedulePreview(ProjectNames projectNames, QWidget* parent)
    : QWidget(parent),
      m_projectNames(std::move(projectNames)),
      m_waves(new WorkbenchLabel("0 dependency wave(s)", "wave.3.right", this)),
      m_runnable(new WorkbenchText("0 runnable", this)),
      m_blocked(new WorkbenchText("0 blocked", this)),
      m_waveLayout(new QVBoxLayout),
      m_issues(new SymbolLabelList("exclamationmark.triangle", 0, TextStyle::caption2, Tint::orange, 2, this)) {
    m_waves->setObjectName(QStringLiteral("scheduleWaves"));
    m_runnable->setObjectName(QStringLiteral("scheduleRunnable"));
    m_blocked->setObjectName(QStringLiteral("scheduleBlocked"));
    m_issues->setObjectName(QStringLiteral("scheduleIssues"));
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
    layout->addWidget(m_issues);
}

std::vector<ElidingLabel*> CrossProjectSchedulePreview::waveLabels() const {
    return {m_waveLabels.begin(), m_waveLabels.begin() + static_cast<std::ptrdiff_t>(m_shownWaves)};
}

void CrossProjectSchedulePreview::show(const CrossProjectDependencySchedule& schedule) {
    m_waves->setSource(PanelText::integer(static_cast<std::int64_t>(schedule.waves.size())) + " dependency wave(s)");
    m_runnable->setSource(PanelText::integer(static_cast<std::int64_t>(schedule.runnableProjectCount())) + " runnable");
    const auto blocked = schedule.blockedProjectCount();
    m_blocked->setSource(PanelText::integer(static_cast<std::int64_t>(blocked)) + " blocked");
    m_blocked->setVisible(blocked >= 1);

    // One label per wave, kept for the next schedule; the names after "Wave N: " are shown as they are.
    const QString lead = translatedText(*this, "Wave ");
    for (std::size_t index = 0; index < schedule.waves.size(); ++index) {
        if (index == m_waveLabels.size()) {
            auto* label = PanelWidgets::lines(2, TextStyle::caption2, this, TextDesign::monospaced);
            label->setObjectName(QStringLiteral("wave"));
            m_waveLayout->addWidget(label);
            m_waveLabels.push_back(label);
        }
        const auto& wave = schedule.waves[index];
        m_waveLabels[index]->setSource(
            lead.toStdString() + PanelText::integer(wave.index) + ": " + m_projectNames(wave.projectIDs),
            TextMode::verbatim);
        m_waveLabels[index]->setVisible(true);
    }
    for (std::size_t index = schedule.waves.size(); index < m_waveLabels.size(); ++index) {
        m_waveLabels[index]->setVisible(false);
    }
    m_shownWaves = schedule.waves.size();
    // "api: Dependency web is unavailable.": the project's name as it is, the reason in the interface's words.
    std::vector<std::string> issues;
    issues.reserve(schedule.issues.size());
    for (const auto& issue : schedule.issues) {
        const auto colon = issue.find(": ");
        if (colon == std::string::npos) {
            issues.push_back(translatedText(*this, issue).toStdString());
        } else {
            issues.push_back(issue.substr(0, colon + 2) + translatedText(*this, issue.substr(colon + 2)).toStdString());
        }
    }
    m_issues->showTexts(issues, TextMode::verbatim);
}

}  // namespace tolvarine
