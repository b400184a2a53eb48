// The one way the interface asks the user something: a message box, a file to save to or a folder to
// choose. None blocks (the answer arrives later through a callback, and no nested event loop runs) and a
// test answers any of them in advance, without showing anything.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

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
    /// Button titles in order.
    std::vector<QString> buttons;
    Icon icon = Icon::information;
    /// The button Return chooses.
    int defaultButton = 0;
    /// The button Escape and the window's close button choose. Unset: the only button, or else the only
    /// one that is neither the first nor the destructive one; with none such, the box must be answered.
    std::optional<int> escapeButton;
    /// A button that destroys or discards something ("Remove Worktree"); it is set apart as such.
    std::optional<int> destructiveButton;
};

/// A file dialog of the workbench's own (never the desktop's, which could block or differ per desktop).
struct WorkbenchFileDialog {
    enum class Kind { saveFile, chooseFolder };

    Kind kind = Kind::saveFile;
    /// Shown as given, like an alert's texts.
    QString title;
    /// The accept button's title; empty: the dialog's own ("Save", "Choose").
    QString acceptLabel;
    /// The folder the dialog opens in; when saving, it may end in the suggested file name.
    QString startPath;
    /// When saving: the file types offered, such as "JSON lines (*.jsonl)"; the first is chosen.
    QStringList nameFilters;
    /// When saving: the suffix given to a name typed without one, such as "jsonl".
    QString defaultSuffix;
};

class WorkbenchDialogs : public QObject {
    Q_OBJECT

public:
    /// The index of the button chosen; nothing when the box was closed without a choice.
    using AnswerHandler = std::function<void(std::optional<int> answer)>;
    /// The absolute path chosen; nothing when the dialog was cancelled.
    using PathHandler = std::function<void(std::optional<QString> path)>;

    explicit WorkbenchDialogs(QObject* parent = nullptr) : QObject(parent) {}

    /// Shows the alert window-modally over `parent` and returns at once. `handler` runs once, on the GUI
    /// thread, after the user answered.
    void show(QWidget* parent, WorkbenchAlert alert, AnswerHandler handler);

    /// Opens the file dialog window-modally over `parent`, in `parent`'s locale, and returns at once.
    /// `handler` runs once, on the GUI thread, after the user chose or cancelled. Saving over an existing
    /// file is chosen only after the user confirmed it, in an alert of its own; a folder must exist.
    void showFileDialog(QWidget* parent, WorkbenchFileDialog dialog, PathHandler handler);

    /// For tests: the next alert is not shown but answered with `answer` (after show returned, as a user
    /// would), and recorded.
    void setNextAnswer(std::optional<int> answer);
    /// For tests: the next file dialog is not shown but answered with `path`, and recorded.
    void setNextPath(std::optional<QString> path);
    /// Every alert shown or answered in advance, oldest first.
    const std::vector<WorkbenchAlert>& shownAlerts() const { return m_shownAlerts; }
    /// Every file dialog shown or answered in advance, oldest first.
    const std::vector<WorkbenchFileDialog>& shownFileDialogs() const { return m_shownFileDialogs; }

private:
    std::optional<std::optional<int>> m_nextAnswer;
    std::optional<std::optional<QString>> m_nextPath;
    std::vector<WorkbenchAlert> m_shownAlerts;
    std::vector<WorkbenchFileDialog> m_shownFileDialogs;
};

}  // namespace tolvarine
