// The one way the interface asks the user something: a message box that never blocks (the answer arrives
// later through a callback) and that a test answers in advance, without showing anything.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace tolvarine {

struct WorkbenchAlert {
    enum class Icon { information, warning };

    QString title;
    /// Plain text; nothing in it is read as markup or a link.
    QString message;
    /// Button titles in order; the first is the default.
    std::vector<QString> buttons;
    Icon icon = Icon::information;
};

class WorkbenchDialogs : public QObject {
    Q_OBJECT

public:
    /// The index of the button chosen; nothing when the box was closed without a choice.
    using AnswerHandler = std::function<void(std::optional<int> answer)>;

    explicit WorkbenchDialogs(QObject* parent = nullptr) : QObject(parent) {}

    /// Shows the alert window-modally over `parent` and returns at once. `handler` runs once, on the GUI
    /// thread, after the user answered.
    void show(QWidget* parent, WorkbenchAlert alert, AnswerHandler handler);

    /// For tests: the next alert is not shown but answered with `answer` (after show returned, as a user
    /// would), and recorded.
    void setNextAnswer(std::optional<int> answer);
    /// Every alert shown or answered in advance, oldest first.
    const std::vector<WorkbenchAlert>& shownAlerts() const { return m_shownAlerts; }

private:
    std::optional<std::optional<int>> m_nextAnswer;
    std::vector<WorkbenchAlert> m_shownAlerts;
};

}  // namespace tolvarine
