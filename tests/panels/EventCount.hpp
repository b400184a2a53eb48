// Counts the events of one type that reach the objects it watches: how often the window did something (laid out,
// animated) that a test says it must not do, or must. `before`, when set, is called before each of them.
#pragma once

#include <QEvent>
#include <QObject>

#include <functional>

namespace tolvarine::test {

class EventCount : public QObject {
public:
    explicit EventCount(QEvent::Type type) : m_type(type) {}

    int count = 0;
    std::function<void()> before;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != m_type) return false;
        ++count;
        if (before) before();
        return false;
    }

private:
    QEvent::Type m_type;
};

}  // namespace tolvarine::test
