// A store-call check for a hub's platform whose calls of a held operation wait, on whatever thread makes them,
// until the test lets them go: a slow store, or another project's slow store, at the moment a test chooses.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace tolvarine::test {

class HeldStoreCalls {
public:
    /// The check to give the hub's platform (`WorkbenchPlatform::storeCallCheck`); it may outlive this object.
    /// A held call waits a minute at most: a test that forgot to let it go fails instead of hanging.
    std::function<void(std::string_view)> check() const {
        return [shared = m_shared](std::string_view operation) {
            std::unique_lock lock(shared->mutex);
            const std::string name(operation);
            if (!shared->held.contains(name)) return;
            ++shared->waiting[name];
            shared->changed.notify_all();
            shared->changed.wait_for(lock, std::chrono::seconds(60), [&] { return !shared->held.contains(name); });
            --shared->waiting[name];
        };
    }

    /// Calls of `operation` wait from now on.
    void hold(const std::string& operation) {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->held.insert(operation);
    }
    /// Whether a call of `operation` waits now (a test waits for it with the event loop running: the hub may
    /// reach the call only through it).
    bool isWaiting(const std::string& operation) const {
        const std::lock_guard lock(m_shared->mutex);
        const auto found = m_shared->waiting.find(operation);
        return found != m_shared->waiting.end() && found->second > 0;
    }
    /// Every held operation goes on, and later calls no longer wait.
    void letGo() {
        {
            const std::lock_guard lock(m_shared->mutex);
            m_shared->held.clear();
        }
        m_shared->changed.notify_all();
    }

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::set<std::string, std::less<>> held;
        std::map<std::string, int, std::less<>> waiting;
    };
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};

}  // namespace tolvarine::test
