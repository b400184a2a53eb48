// The dependency waves the roster would run in now: the number of waves, of runnable and (when any) of blocked
// projects, one line per wave naming its projects, and the scheduler's issues in orange. It shows a schedule it
// is given; the section works it out again only when the roster changed.
#pragma once

#include <QWidget>

#include "panels/ElidingLabel.hpp"
#include "panels/SlicedRows.hpp"
#include "panels/SymbolLabel.hpp"

#include <functional>
#include <string>
#include <utility>
#include <vector>

class QVBoxLayout;

namespace tolvarine {

class WorkbenchLabel;
class WorkbenchText;
struct CrossProjectDependencySchedule;
class Uuid;

class CrossProjectSchedulePreview : public QWidget {
    Q_OBJECT

public:
    using ProjectNames = std::function<std::string(const std::vector<Uuid>& ids)>;

    /// `turns`: shared with the lists beside it (see TurnBudget); null for turns of its own.
    CrossProjectSchedulePreview(ProjectNames projectNames, TurnBudget* turns = nullptr, QWidget* parent = nullptr);

    /// "Wave 2: api, web": the line of one wave, before translation.
    static std::string waveLine(std::int64_t index, const std::string& names);

    void show(const CrossProjectDependencySchedule& schedule);

    WorkbenchLabel* wavesLabel() const { return m_waves; }
    WorkbenchText* runnableText() const { return m_runnable; }
    WorkbenchText* blockedText() const { return m_blocked; }
    /// The wave lines shown, in order.
    std::vector<ElidingLabel*> waveLabels() const { return m_waveRows.rows(); }
    /// The issue lines shown, in order.
    std::vector<SymbolLabel*> issueLabels() const { return m_issueRows.rows(); }

    /// Its height at its own width (see OwnWidthHint).
    QSize sizeHint() const override;

private:
    /// A line's identity (a wave's position, an issue's text) and its text.
    using Line = std::pair<std::string, std::string>;

    /// The lines composed last; a cycle that blocks a long roster brings a line for each project, and lines
    /// too many for one turn are made over the next turns, each list in slices of its own.
    static std::string lineKey(const Line& line);
    void showWaves();
    void showIssues();

    ProjectNames m_projectNames;
    WorkbenchLabel* m_waves;
    WorkbenchText* m_runnable;
    WorkbenchText* m_blocked;
    QVBoxLayout* m_waveLayout;
    SlicedRows<ElidingLabel> m_waveRows;
    QVBoxLayout* m_issueLayout;
    SlicedRows<SymbolLabel> m_issueRows;
    std::vector<Line> m_waveLines;
    std::vector<Line> m_issueLines;
};

}  // namespace tolvarine
