// The dependency waves the roster would run in now: the number of waves, of runnable and (when any) of blocked
// projects, one line per wave naming its projects, and the scheduler's issues in orange. It shows a schedule it
// is given; the section works it out again only when the roster changed.
#pragma once

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QVBoxLayout;

namespace tolvarine {

class ElidingLabel;
class SymbolLabelList;
class WorkbenchLabel;
class WorkbenchText;
struct CrossProjectDependencySchedule;
class Uuid;

class CrossProjectSchedulePreview : public QWidget {
    Q_OBJECT

public:
    using ProjectNames = std::function<std::string(const std::vector<Uuid>& ids)>;

    CrossProjectSchedulePreview(ProjectNames projectNames, QWidget* parent = nullptr);

    /// "Wave 2: api, web": the line of one wave, before translation.
    static std::string waveLine(std::int64_t index, const std::string& names);

    void show(const CrossProjectDependencySchedule& schedule);

    WorkbenchLabel* wavesLabel() const { return m_waves; }
    WorkbenchText* runnableText() const { return m_runnable; }
    WorkbenchText* blockedText() const { return m_blocked; }
    /// The wave lines shown, in order.
    std::vector<ElidingLabel*> waveLabels() const;
    SymbolLabelList* issueList() const { return m_issues; }

private:
    ProjectNames m_projectNames;
    WorkbenchLabel* m_waves;
    WorkbenchText* m_runnable;
    WorkbenchText* m_blocked;
    QVBoxLayout* m_waveLayout;
    std::vector<ElidingLabel*> m_waveLabels;
    std::size_t m_shownWaves = 0;
    SymbolLabelList* m_issues;
};

}  // namespace tolvarine
