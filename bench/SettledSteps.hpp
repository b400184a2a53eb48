// The GUI thread's steps from a change until the window is at rest: every pass of the event loop that had work to
// do (its layouts, drawing, and the slices of cards built in later turns) is one step, timed alone. A pass that
// delivered nothing but the probe's own tick is not counted, however long the machine made it; the window is at rest
// once no pass had work for a while.
// The longest step is what the window could not answer for; the time until shown ends with the last step. The
// 1 ms probe runs meanwhile, as in the other window benchmarks: its longest gap is the same step seen as the
// user's input would see it, with the wait for the pass that holds the step.
#pragma once

#include "GuiGapProbe.hpp"
#include "GuiStepSamples.hpp"
#include "ThreadClock.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>

namespace tolvarine::bench {

struct SettledSteps {
    /// The longest single step, wall time and the GUI thread's processor time in it (without the waits for a core
    /// of a loaded machine).
    double longestStep = 0;
    double longestStepCPU = 0;
    /// The longest gap between two ticks of the 1 ms probe from the change until at rest.
    double longestGap = 0;
    /// From the change (or the end of the change that is no step) to the end of the last step.
    double untilShown = 0;
    /// The GUI thread's processor time in all the steps.
    double busyCPU = 0;
    int steps = 0;
};

/// Sees whether the window was given anything to do: any event delivered on the GUI thread but the ticks of
/// `ignored` (a probe's timer).
class WorkSeen final : public QObject {
public:
    explicit WorkSeen(const QObject* ignored = nullptr) : m_ignored(ignored) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~WorkSeen() override { QCoreApplication::instance()->removeEventFilter(this); }
    WorkSeen(const WorkSeen&) = delete;
    WorkSeen& operator=(const WorkSeen&) = delete;

    /// Whether anything came since the last call.
    bool take() { return std::exchange(m_seen, false); }

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        if (receiver != m_ignored || event->type() != QEvent::Timer) m_seen = true;
        return false;
    }

private:
    const QObject* m_ignored;
    bool m_seen = false;
};

/// Runs `change`, then the event loop until no pass had work for `quiet` and `waiting` (when given) no longer holds.
/// With `changeIsAStep`, the change is the first step (a click); otherwise it only sets what the steps show (a
/// benchmark's records) and the time starts after it.
inline SettledSteps settledAfter(const std::function<void()>& change,
                                 std::chrono::milliseconds quiet = std::chrono::milliseconds(150),
                                 const std::function<bool()>& waiting = {}, bool changeIsAStep = false) {
    SettledSteps settled;
    auto begin = SteadyClock::now();
    auto lastBusy = begin;
    GuiGapProbe probe;
    WorkSeen seen(&probe.ticker());
    const auto step = [&](const std::function<void()>& work, bool always) {
        seen.take();
        const auto start = SteadyClock::now();
        const double startCPU = threadProcessorMilliseconds();
        work();
        const auto end = SteadyClock::now();
        const double spent = milliseconds(end - start);
        if (!always && (spent < 0.05 || !seen.take())) return false;
        const double spentCPU = threadProcessorMilliseconds() - startCPU;
        ++settled.steps;
        settled.longestStep = std::max(settled.longestStep, spent);
        settled.longestStepCPU = std::max(settled.longestStepCPU, spentCPU);
        settled.busyCPU += spentCPU;
        lastBusy = end;
        return true;
    };
    if (changeIsAStep) {
        probe.start();
        step(change, true);
    } else {
        change();
        probe.start();
        begin = lastBusy = SteadyClock::now();
    }
    while (SteadyClock::now() - lastBusy < quiet || (waiting && waiting())) {
        if (!step([] { QCoreApplication::processEvents(); }, false)) ::usleep(200);
    }
    probe.stop();
    settled.longestGap = probe.longestUntilStopped();
    settled.untilShown = milliseconds(lastBusy - begin);
    return settled;
}

}  // namespace tolvarine::bench
