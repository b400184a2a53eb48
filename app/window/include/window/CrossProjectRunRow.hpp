// One project's run of the cross-project plan: its status mark, its name, "wave N · status · message", how
// many of its completion gates passed in how many attempts, each gate result with its summary as the gate
// reported it, and, once a result failed, the buttons that draft a fix for the project's agent and run the
// gates again. The row keeps no state: each button hands the run's project id to the section.
#pragma once

// Before the rest: moc cannot read <compare> (through the id) until a Qt header came first.
#include <QWidget>

#include "foundation/Uuid.hpp"
#include "interface/WorkbenchStyle.hpp"
#include "orchestration/CrossProjectProjectRun.hpp"
#include "orchestration/CrossProjectProjectRunStatus.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QGridLayout;

namespace tolvarine {

class ElidingLabel;
class SymbolLabel;
class WorkbenchButton;
struct ExternalAgentSession;

class CrossProjectRunRow : public QWidget {
    Q_OBJECT

public:
    using Action = std::function<void(const Uuid& projectID)>;

    /// What enables the remediation buttons, besides a failed result.
    struct Remediation {
        bool planRunning = false;
        bool approved = false;
        /// The run's session, when it has one still listed.
        const ExternalAgentSession* session = nullptr;
    };

    CrossProjectRunRow(Action prepareFix, Action recheck, QWidget* parent = nullptr);

    /// The mark of a run status: its symbol and tint.
    static std::string_view symbolName(CrossProjectProjectRunStatus status);
    static Tint tone(CrossProjectProjectRunStatus status);
    /// "wave 2 · ": the run's wave, or "—" without one, and the separator, before translation.
    static std::string waveText(const std::optional<std::int64_t>& wave);
    /// "1/2 completion gates passed · 3 attempt(s)": passed results (not distinct gates) of the gates.
    static std::string gateSummary(const CrossProjectProjectRun& run);
    /// Whether "Prepare Fix" and "Recheck Gates" are enabled.
    static bool canPrepareFix(const Remediation& remediation);
    static bool canRecheck(const Remediation& remediation);

    /// `name`: the project's name as the roster gives it.
    void show(const CrossProjectProjectRun& run, const std::string& name, const Remediation& remediation);

    const Uuid& projectID() const { return m_projectID; }
    SymbolLabel* statusMark() const { return m_mark; }
    ElidingLabel* nameLabel() const { return m_name; }
    ElidingLabel* detailLabel() const { return m_detail; }
    ElidingLabel* gateSummaryLabel() const { return m_gateSummary; }
    /// The result lines shown, in order.
    std::vector<SymbolLabel*> resultLabels() const;
    QWidget* remediationRow() const { return m_remediation; }
    WorkbenchButton* prepareFixButton() const { return m_prepareFix; }
    WorkbenchButton* recheckButton() const { return m_recheck; }

    /// Its height at its own width (see OwnWidthHint).
    QSize sizeHint() const override;

private:
    /// The grid's line of the first gate result.
    static constexpr int firstResultLine = 3;

    /// Puts the remediation buttons below the result lines made so far, and the mark beside all of them.
    void placeBelowResults();

    Uuid m_projectID;
    SymbolLabel* m_mark;
    ElidingLabel* m_name;
    ElidingLabel* m_detail;
    ElidingLabel* m_gateSummary;
    QGridLayout* m_grid;
    std::vector<SymbolLabel*> m_results;
    std::size_t m_shownResults = 0;
    QWidget* m_remediation;
    WorkbenchButton* m_prepareFix;
    WorkbenchButton* m_recheck;
};

}  // namespace tolvarine
