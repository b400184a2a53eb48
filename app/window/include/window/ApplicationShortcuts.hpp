// Makes the application's own shortcuts win over the focused widget. A line edit under X11 takes Ctrl+U
// for itself (it clears the text before the cursor), so the update check would never start from a text
// field and the field would lose its text. Watching the whole application, this refuses the focused
// widget every key that one of the given actions is bound to: the shortcut runs when its action is
// enabled, and the key does nothing when it is not.
#pragma once

#include <QObject>
#include <QPointer>

#include <vector>

class QAction;
class QKeyEvent;

namespace tolvarine {

class ApplicationShortcuts : public QObject {
    Q_OBJECT

public:
    /// Installs itself on the application; uninstalls when destroyed.
    explicit ApplicationShortcuts(QObject* parent = nullptr);
    ~ApplicationShortcuts() override;

    void add(QAction* action);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool isApplicationShortcut(const QKeyEvent& event) const;

    std::vector<QPointer<QAction>> m_actions;
};

}  // namespace tolvarine
