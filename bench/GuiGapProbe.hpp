// A timer that fires every millisecond on the GUI thread while a benchmark runs: the longest time between two of its
// ticks is the longest the window could not have answered. A gap also holds the wait between the tick before it and
// the step that held the thread, so the timer's period bounds what it adds to a step: a 5 ms period made a 5 ms step
// look up to 10 ms long. The most processor time the thread spent between two ticks is the same step without the
// waits for a core of a loaded machine.
#pragma once

#include "GuiStepSamples.hpp"
#include "ThreadClock.hpp"

#include <QObject>
#include <QTimer>

#include <algorithm>

namespace tolvarine::bench {

class GuiGapProbe {
public:
    GuiGapProbe() {
        m_timer.setInterval(1);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const auto now = SteadyClock::now();
            if (milliseconds(now - m_lastTick) > m_longest) {
                m_longest = milliseconds(now - m_lastTick);
                m_longestEndsAt = milliseconds(now - m_started);
            }
            m_lastTick = now;
            const double cpu = threadProcessorMilliseconds();
            m_longestCPU = std::max(m_longestCPU, cpu - m_lastTickCPU);
            m_lastTickCPU = cpu;
        });
    }

    void start() {
        m_longest = 0;
        m_longestEndsAt = 0;
        m_longestCPU = 0;
        m_started = m_lastTick = SteadyClock::now();
        m_lastTickCPU = threadProcessorMilliseconds();
        m_timer.start();
    }
    void stop() {
        m_sinceLastTick = milliseconds(SteadyClock::now() - m_lastTick);
        m_timer.stop();
    }

    /// The longest time between two ticks.
    double longest() const { return m_longest; }
    /// The same, the time from the last tick to the stop counted too.
    double longestUntilStopped() const { return std::max(m_longest, m_sinceLastTick); }
    /// The most processor time the GUI thread spent between two ticks.
    double longestCPU() const { return m_longestCPU; }
    /// The timer whose ticks are the probe: its events are no work of the window's.
    const QObject& ticker() const { return m_timer; }
    /// How long after the start the longest gap ended.
    double longestEndsAt() const { return m_longestEndsAt; }

private:
    QTimer m_timer;
    SteadyClock::time_point m_started = SteadyClock::now();
    SteadyClock::time_point m_lastTick = m_started;
    double m_longest = 0;
    double m_longestEndsAt = 0;
    double m_sinceLastTick = 0;
    double m_lastTickCPU = 0;
    double m_longestCPU = 0;
};

}  // namespace tolvarine::bench
