// Runs the event loop until a condition holds, for what arrives by queued calls or from another thread.
#pragma once

#include <QTest>

#include <chrono>
#include <functional>

namespace tolvarine::test {

/// False when the condition still fails after a minute.
inline bool settle(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QTest::qWait(10);
    }
    return true;
}

}  // namespace tolvarine::test
