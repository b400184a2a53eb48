/*
 * Shows alerts and file dialogs without blocking: each call returns at once and the outcome
 * reaches a handler later from the event loop. Every request is recorded first, then either
 * answered from a value set in advance, with no window, or shown as a window-modal dialog that
 * deletes itself on closing. The file chooser calls back into show() to confirm an overwrite, so
 * that question too can be answered in advance.
 */
#include "interface/WorkbenchDialogs.hpp"

#include "interface/WorkbenchText.hpp"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>

#include <memory>

namespace tolvarine {
namespace {

// Qt's own dialog asks about a file it would overwrite, and about a folder that does not exist, with
// message boxes that run a nested event loop inside accept(). These checks come first: the overwrite is
// confirmed through the workbench's own alert, and a folder that does not exist is not accepted (the
// dialog's accept button is disabled for it anyway).
class WorkbenchFileChooser : public QFileDialog {
public:
    WorkbenchFileChooser(QWidget* parent, WorkbenchDialogs& dialogs) : QFileDialog(parent), m_dialogs(dialogs) {}

    // May run twice for one file. With an existing report.txt the first call only asks and leaves
    // the dialog open; after "Replace" the path equals m_replaceConfirmed, and the second call
    // goes through to Qt. Another existing file chosen instead is asked about anew.
    void accept() override {
        const QStringList files = selectedFiles();
        if (files.isEmpty()) return;
        const QFileInfo chosen(files.front());
        if (fileMode() == QFileDialog::Directory) {
            if (!chosen.isDir()) return;
        } else if (chosen.exists() && !chosen.isDir() && chosen.absoluteFilePath() != m_replaceConfirmed) {
            askToReplace(chosen);
            return;
        }
        QFileDialog::accept();
    }

private:
    void askToReplace(const QFileInfo& file) {
        WorkbenchAlert alert;
        alert.title = file.fileName();
        alert.message = translatedText(*this, "A file with this name already exists. Replace it?");
        alert.buttons = {translatedText(*this, "Replace"), translatedText(*this, "Cancel")};
        alert.icon = WorkbenchAlert::Icon::warning;
        // Return and Escape both lead to "Cancel", so the file is replaced only by a deliberate
        // choice of button 0.
        alert.defaultButton = 1;
        alert.escapeButton = 1;
        alert.destructiveButton = 0;
        m_dialogs.show(this, std::move(alert),
                       [chooser = QPointer(this), path = file.absoluteFilePath()](std::optional<int> answer) {
                           // The chooser may be gone by the time the answer comes, hence the
                           // QPointer. An empty answer also differs from 0 and counts as a
                           // refusal.
                           if (!chooser || answer != 0) return;
                           chooser->m_replaceConfirmed = path;
                           chooser->accept();
                       });
    }

    WorkbenchDialogs& m_dialogs;
    // The absolute path the user agreed to replace; a path rather than a flag, so that consent for
    // one file does not cover another.
    QString m_replaceConfirmed;
};

// The folder itself when it exists, else its nearest existing ancestor.
QString existingFolder(const QString& path) {
    // With only /home/a existing, /home/a/b/c.txt climbs by way of /home/a/b to /home/a. An
    // existing file gives the folder it is in.
    QString folder = QFileInfo(path).absoluteFilePath();
    while (!QFileInfo(folder).isDir()) {
        const QString up = QFileInfo(folder).absolutePath();
        // The root is its own parent; without this check a path with no existing ancestor would
        // loop forever.
        if (up == folder) break;
        folder = up;
    }
    return folder;
}

}  // namespace

// The handler gets the index of the chosen button in alert.buttons, or nothing. It is tied to this
// object, so it is not called once this object has been destroyed.
void WorkbenchDialogs::show(QWidget* parent, WorkbenchAlert alert, AnswerHandler handler) {
    m_shownAlerts.push_back(alert);
    if (m_nextAnswer) {
        const auto answer = *m_nextAnswer;
        // A prepared answer serves one alert. Its handler is queued rather than called here, so
        // callers see the same order as with a real alert: show() returns first.
        m_nextAnswer.reset();
        QMetaObject::invokeMethod(
            this, [handler = std::move(handler), answer] { handler(answer); }, Qt::QueuedConnection);
        return;
    }
    auto* box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setObjectName(QStringLiteral("workbenchAlert"));
    box->setTextFormat(Qt::PlainText);
    box->setIcon(alert.icon == WorkbenchAlert::Icon::warning ? QMessageBox::Warning : QMessageBox::Information);
    box->setWindowTitle(alert.title);
    // One plain-text label: the message box would read an informative text as rich text when it looks
    // like markup.
    box->setText(alert.message.isEmpty() ? alert.title : alert.title + QStringLiteral("\n\n") + alert.message);
    auto buttons = std::make_shared<std::vector<QAbstractButton*>>();
    for (std::size_t index = 0; index < alert.buttons.size(); ++index) {
        const auto number = static_cast<int>(index);
        // The destructive role is tested first, so it wins for button 0 as well: in the overwrite
        // alert "Replace" is destructive, not accepting. Otherwise the first button accepts and
        // the rest reject.
        const auto role = alert.destructiveButton == number ? QMessageBox::DestructiveRole
                          : number == 0                     ? QMessageBox::AcceptRole
                                                            : QMessageBox::RejectRole;
        QPushButton* button = box->addButton(withLiteralAmpersands(alert.buttons[index]), role);
        button->setObjectName(QStringLiteral("answer%1").arg(number));
        // The accessible name takes the text as given, since only the visible label needs its
        // ampersands made literal.
        button->setAccessibleName(alert.buttons[index]);
        if (number == alert.defaultButton) box->setDefaultButton(button);
        if (alert.escapeButton == number) box->setEscapeButton(button);
        buttons->push_back(button);
    }
    // The number that finished carries is not an index into alert.buttons when the buttons are
    // custom ones, so the clicked button is looked up among those added. Escape counts as a click
    // on the escape button; with no button clicked the answer stays empty.
    connect(box, &QMessageBox::finished, this, [box, buttons, handler = std::move(handler)](int) {
        std::optional<int> answer;
        for (std::size_t index = 0; index < buttons->size(); ++index) {
            if (box->clickedButton() == (*buttons)[index]) answer = static_cast<int>(index);
        }
        handler(answer);
    });
    box->open();
}

// The handler gets an absolute path, or nothing when the dialog is cancelled. As in show(), a
// prepared path is used once and delivered through the event loop.
void WorkbenchDialogs::showFileDialog(QWidget* parent, WorkbenchFileDialog request, PathHandler handler) {
    m_shownFileDialogs.push_back(request);
    if (m_nextPath) {
        auto path = *m_nextPath;
        m_nextPath.reset();
        QMetaObject::invokeMethod(
            this, [handler = std::move(handler), path = std::move(path)] { handler(path); }, Qt::QueuedConnection);
        return;
    }
    auto* dialog = new WorkbenchFileChooser(parent, *this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setObjectName(QStringLiteral("workbenchFileDialog"));
    // Qt's own dialog instead of the platform's, so that accept() above can refuse or ask before
    // the dialog closes.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    // The chooser asks about overwriting itself; without this option Qt would ask a second time.
    dialog->setOption(QFileDialog::DontConfirmOverwrite);
    // A window does not inherit its parent's locale; the dialog speaks the language of the window it serves.
    if (parent != nullptr) dialog->setLocale(parent->locale());
    dialog->setWindowTitle(request.title);
    dialog->setAccessibleName(request.title);
    const QString start = request.startPath.isEmpty() ? QDir::homePath() : request.startPath;
    if (request.kind == WorkbenchFileDialog::Kind::chooseFolder) {
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        // Choosing a folder never makes one: no new-folder button, no renaming or deleting in the list.
        dialog->setOption(QFileDialog::ReadOnly);
        dialog->setDirectory(existingFolder(start));
    } else {
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        if (!request.nameFilters.isEmpty()) dialog->setNameFilters(request.nameFilters);
        dialog->setDefaultSuffix(request.defaultSuffix);
        // The start path may name a file that does not exist yet. For /home/a/new/report.txt with
        // only /home/a present, the dialog opens in /home/a with report.txt filled in; a start
        // path that is a folder fills in no name.
        const QFileInfo startInfo(start);
        dialog->setDirectory(existingFolder(start));
        if (!startInfo.isDir()) dialog->selectFile(startInfo.fileName());
    }
    if (!request.acceptLabel.isEmpty()) dialog->setLabelText(QFileDialog::Accept, request.acceptLabel);
    connect(dialog, &QDialog::finished, this, [dialog, handler = std::move(handler)](int result) {
        std::optional<QString> path;
        const QStringList files = dialog->selectedFiles();
        // The selection can hold a file even after a cancel, so the result is checked as well.
        if (result == QDialog::Accepted && !files.isEmpty()) path = QFileInfo(files.front()).absoluteFilePath();
        handler(std::move(path));
    });
    dialog->open();
}

// Stays in place until the next show() takes it; a second call before that replaces the first.
void WorkbenchDialogs::setNextAnswer(std::optional<int> answer) {
    m_nextAnswer = answer;
}

void WorkbenchDialogs::setNextPath(std::optional<QString> path) {
    m_nextPath = std::move(path);
}

}  // namespace tolvarine
