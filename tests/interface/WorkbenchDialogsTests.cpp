/*
 * Runs the workbench's alerts and file dialogs over a shown window and checks what reaches the
 * callback given to each call. A test either works the real dialog, found among the window's
 * children by object name, with keys and buttons, or queues an answer with setNextAnswer or
 * setNextPath before the dialog is asked for. Answers arrive through the event loop after the call
 * has returned, so the tests wait with settle before they read them. The records of shown alerts
 * and file dialogs grow for as long as a test's WorkbenchDialogs lives, so the counts checked late
 * in a test include its earlier steps.
 */
#include "interface/WorkbenchDialogs.hpp"

#include "Settle.hpp"
#include "TemporaryDirectory.hpp"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace tolvarine;
using test::settle;
using test::TemporaryDirectory;

namespace {

// fromStdString reads the bytes as UTF-8; the result is compared with the absolute paths Qt
// reports.
QString pathOf(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

// A shown window that the dialogs open over, as the workbench's windows do.
class WorkbenchDialogsTest : public testing::Test {
protected:
    // A failed ASSERT here makes GoogleTest skip the test body, so no dialog is opened over a
    // window that never appeared.
    void SetUp() override {
        window.resize(640, 480);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // findChild searches the window's descendants at any depth and gives null when none has the
    // name, so the same call serves to find an open dialog and to see that a closed one is gone.
    QMessageBox* alertBox() { return window.findChild<QMessageBox*>(QStringLiteral("workbenchAlert")); }
    QFileDialog* fileDialog() { return window.findChild<QFileDialog*>(QStringLiteral("workbenchFileDialog")); }
    // What the user does: type a name, then press the dialog's accept button.
    void typeAndAccept(QFileDialog* dialog, const QString& name) {
        // These are the object names inside Qt's own widget dialog; a native dialog has no such
        // children to find.
        dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(name);
        auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        // The button is picked by role because its label varies with the dialog. A disabled one is
        // not pressed, and the caller's wait for an answer then fails.
        for (QAbstractButton* button : buttons->buttons()) {
            if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole && button->isEnabled()) button->click();
        }
    }

    // Declared before the dialogs and so destroyed after them: the parent window outlives the
    // object that opens dialogs over it.
    QWidget window;
    WorkbenchDialogs dialogs;
};

TEST_F(WorkbenchDialogsTest, AnAlertGivesItsButtonsTheirRolesAndAnswersReturnAndEscapeWithoutBlocking) {
    // The numbers are indexes into `buttons`; `expected` is the index the callback must receive
    // once `key` is pressed.
    struct Case {
        std::vector<QString> buttons;
        int defaultButton;
        std::optional<int> escapeButton;
        std::optional<int> destructiveButton;
        Qt::Key key;
        std::optional<int> expected;
    };
    // In the first two rows Cancel is both default and escape button, so Return and Escape both
    // give 1 and neither reaches the destructive button 0. With three buttons the keys part:
    // Return gives Save, 0, and Escape gives Cancel, 2. A lone OK takes Escape although it is the
    // first button.
    const Case cases[] = {
        {{"Remove Worktree", "Cancel"}, 1, 1, 0, Qt::Key_Return, 1},
        {{"Remove Worktree", "Cancel"}, 1, 1, 0, Qt::Key_Escape, 1},
        {{"Save", "Discard", "Cancel"}, 0, 2, 1, Qt::Key_Return, 0},
        {{"Save", "Discard", "Cancel"}, 0, 2, 1, Qt::Key_Escape, 2},
        // Unset, Escape takes the one button that is neither the first nor the destructive one.
        {{"Merge Locally", "Discard", "Later"}, 0, std::nullopt, 1, Qt::Key_Escape, 2},
        {{"OK"}, 0, std::nullopt, std::nullopt, Qt::Key_Escape, 0},
    };
    for (const auto& c : cases) {
        WorkbenchAlert alert;
        alert.title = QStringLiteral("Remove the clean worktree?");
        // The tags are there on purpose: with the plain text format checked below they are shown
        // as typed, not as bold.
        alert.message = QStringLiteral("<b>Only</b> the clean managed worktree directory is removed.");
        alert.buttons = c.buttons;
        alert.defaultButton = c.defaultButton;
        alert.escapeButton = c.escapeButton;
        alert.destructiveButton = c.destructiveButton;
        // Two levels: the outer optional is empty until the callback runs, the inner one is empty
        // when the callback reports no choice. A single level could not tell a cancelled dialog
        // from one still open.
        std::optional<std::optional<int>> answer;
        dialogs.show(&window, alert, [&](std::optional<int> chosen) { answer = chosen; });
        QMessageBox* box = alertBox();
        ASSERT_NE(box, nullptr);
        EXPECT_FALSE(answer) << "show returns before the user answers";
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
        EXPECT_EQ(box->windowModality(), Qt::WindowModal);
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        for (std::size_t index = 0; index < c.buttons.size(); ++index) {
            const auto number = static_cast<int>(index);
            // Each button is named after its index, answer0, answer1 and so on, which ties the
            // widget to its entry in the alert.
            auto* button = box->findChild<QPushButton*>(QStringLiteral("answer%1").arg(number));
            ASSERT_NE(button, nullptr);
            EXPECT_EQ(button->accessibleName(), c.buttons[index]);
            // Destructive is tested before the position: Remove Worktree is number 0 but must not
            // get the accept role. An unset destructiveButton equals no number, so OK falls
            // through to AcceptRole.
            const auto role = c.destructiveButton == number ? QMessageBox::DestructiveRole
                              : number == 0                 ? QMessageBox::AcceptRole
                                                            : QMessageBox::RejectRole;
            EXPECT_EQ(box->buttonRole(button), role) << c.buttons[index].toStdString();
            // Comparing the two truths checks both sides: the chosen button is the default and the
            // others are not.
            EXPECT_EQ(box->defaultButton() == button, number == c.defaultButton);
        }
        QTest::keyClick(box, c.key);
        ASSERT_TRUE(settle([&] { return answer.has_value(); })) << c.buttons.front().toStdString();
        EXPECT_EQ(*answer, c.expected) << c.buttons.front().toStdString() << " " << c.key;
        // The next round looks up its box by the same name, so this one must be gone first or the
        // old box could be found.
        ASSERT_TRUE(settle([&] { return alertBox() == nullptr; }));
    }
}

TEST_F(WorkbenchDialogsTest, ATestAnswersAlertsAndFileDialogsInAdvanceAfterTheCallReturns) {
    WorkbenchAlert alert;
    alert.title = QStringLiteral("Commit reviewed worktree changes?");
    alert.buttons = {QStringLiteral("Commit Locally"), QStringLiteral("Cancel")};
    alert.destructiveButton = 0;
    alert.escapeButton = 1;
    // Queued before show, which uses it in place of a user.
    dialogs.setNextAnswer(0);
    std::optional<std::optional<int>> answer;
    dialogs.show(&window, alert, [&](std::optional<int> chosen) { answer = chosen; });
    EXPECT_FALSE(answer);
    ASSERT_TRUE(settle([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, 0);
    // An alert answered in advance is still recorded. The ASSERT guards the front() calls below,
    // which need a list that is not empty.
    ASSERT_EQ(dialogs.shownAlerts().size(), 1u);
    EXPECT_EQ(dialogs.shownAlerts().front().destructiveButton, 0);
    EXPECT_EQ(dialogs.shownAlerts().front().escapeButton, 1);

    struct Case {
        WorkbenchFileDialog::Kind kind;
        // An empty path stands for a user who cancels.
        std::optional<QString> path;
    };
    const Case cases[] = {
        {WorkbenchFileDialog::Kind::chooseFolder, QStringLiteral("/home/user/projects/web")},
        {WorkbenchFileDialog::Kind::saveFile, QStringLiteral("/home/user/traces.jsonl")},
        {WorkbenchFileDialog::Kind::saveFile, std::nullopt},
    };
    for (const auto& c : cases) {
        dialogs.setNextPath(c.path);
        std::optional<std::optional<QString>> chosen;
        // The fields go by position: kind, title, accept label, start path, name filters, default
        // suffix.
        dialogs.showFileDialog(&window, {c.kind, QStringLiteral("Choose a project for Tolvarine"), {}, {}, {}, {}},
                               [&](std::optional<QString> path) { chosen = std::move(path); });
        EXPECT_FALSE(chosen);
        EXPECT_EQ(fileDialog(), nullptr) << "nothing is shown";
        ASSERT_TRUE(settle([&] { return chosen.has_value(); }));
        EXPECT_EQ(*chosen, c.path);
        EXPECT_EQ(dialogs.shownFileDialogs().back().kind, c.kind);
    }
    // The cancelled dialog counts too.
    EXPECT_EQ(dialogs.shownFileDialogs().size(), 3u);
}

TEST_F(WorkbenchDialogsTest, TheFolderDialogIsTheWorkbenchsOwnWithItsTitleAcceptLabelAndStartFolder) {
    TemporaryDirectory directory;
    directory.write("projects/web/README.md", "web\n");
    directory.write("projects/api/README.md", "api\n");
    const QString projects = pathOf(directory.path() / "projects");
    std::optional<std::optional<QString>> chosen;
    // Clears the last answer first; otherwise the second wait would end at once on the path chosen
    // before. The dialog is looked up right after the call, so it must exist by the time
    // showFileDialog returns.
    const auto choose = [&](QString startPath) {
        chosen.reset();
        dialogs.showFileDialog(&window,
                               {WorkbenchFileDialog::Kind::chooseFolder,
                                QStringLiteral("Choose a project for Tolvarine"),
                                QStringLiteral("Choose Project"),
                                std::move(startPath),
                                {},
                                {}},
                               [&](std::optional<QString> path) { chosen = std::move(path); });
        return fileDialog();
    };

    QFileDialog* dialog = choose(projects);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    EXPECT_EQ(dialog->windowTitle(), "Choose a project for Tolvarine");
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), "Choose Project");
    EXPECT_EQ(dialog->directory().absolutePath(), projects);
    // A folder that does not exist is not chosen.
    dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("missing"));
    // QFileDialog's accept is protected, so it is called by name through the meta-object.
    QMetaObject::invokeMethod(dialog, "accept");
    // A refusal gives no event to wait for; a short run of the event loop lets a wrong answer
    // arrive and be caught.
    QTest::qWait(20);
    EXPECT_FALSE(chosen);
    EXPECT_TRUE(dialog->isVisible());
    typeAndAccept(dialog, QStringLiteral("web"));
    ASSERT_TRUE(settle([&] { return chosen.has_value(); }));
    EXPECT_EQ(*chosen, projects + QStringLiteral("/web"));
    ASSERT_TRUE(settle([&] { return fileDialog() == nullptr; }));

    // A start folder that is gone opens its nearest existing ancestor; Escape cancels.
    dialog = choose(projects + QStringLiteral("/gone/deeper"));
    ASSERT_NE(dialog, nullptr);
    // Both `gone` and `deeper` are missing, so the dialog climbs two levels to `projects`.
    EXPECT_EQ(dialog->directory().absolutePath(), projects);
    QTest::keyClick(dialog, Qt::Key_Escape);
    ASSERT_TRUE(settle([&] { return chosen.has_value(); }));
    EXPECT_EQ(*chosen, std::nullopt);
}

TEST_F(WorkbenchDialogsTest, SavingOverAFileAsksFirstInTheWindowsLanguage) {
    // Set before the dialog opens, since the dialog's locale and the question's texts are checked
    // against it.
    window.setLocale(QLocale(QStringLiteral("zh-Hans")));
    TemporaryDirectory directory;
    directory.write("exports/old.jsonl", "{}\n");
    const QString exports = pathOf(directory.path() / "exports");
    std::optional<std::optional<QString>> chosen;
    dialogs.showFileDialog(&window,
                           {WorkbenchFileDialog::Kind::saveFile,
                            QStringLiteral("Export Safe JSONL"),
                            {},
                            exports + QStringLiteral("/traces"),
                            {QStringLiteral("JSON lines (*.jsonl)")},
                            QStringLiteral("jsonl")},
                           [&](std::optional<QString> path) { chosen = std::move(path); });
    QFileDialog* dialog = fileDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog->directory().absolutePath(), exports);
    // The start path names a file that does not exist: its folder is opened and its last part,
    // `traces`, fills the name field.
    EXPECT_EQ(dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text(), "traces");
    EXPECT_EQ(dialog->locale().name(), QLocale(QStringLiteral("zh-Hans")).name());

    // The existing file: the user is asked, declines, and stays in the dialog.
    dialogs.setNextAnswer(1);
    typeAndAccept(dialog, QStringLiteral("old.jsonl"));
    // The question comes from the same WorkbenchDialogs, so the queued answer serves it and it is
    // recorded as an alert.
    ASSERT_TRUE(settle([&] { return dialogs.shownAlerts().size() == 1; }));
    // The question is recorded before its answer arrives, so the loop runs a little longer to let
    // the refusal take effect before the dialog is checked.
    QTest::qWait(20);
    EXPECT_FALSE(chosen);
    EXPECT_TRUE(dialog->isVisible());
    const WorkbenchAlert& question = dialogs.shownAlerts().front();
    EXPECT_EQ(question.title, "old.jsonl");
    EXPECT_EQ(question.message, "同名文件已存在。要替换吗？");
    EXPECT_EQ(question.buttons, (std::vector<QString>{"替换", "取消"}));
    EXPECT_EQ(question.destructiveButton, 0);
    // Default and escape are both Cancel: neither Return nor Escape replaces the file.
    EXPECT_EQ(question.defaultButton, 1);
    EXPECT_EQ(question.escapeButton, 1);

    // Asked again, the user replaces it.
    dialogs.setNextAnswer(0);
    typeAndAccept(dialog, QStringLiteral("old.jsonl"));
    ASSERT_TRUE(settle([&] { return chosen.has_value(); }));
    EXPECT_EQ(*chosen, exports + QStringLiteral("/old.jsonl"));
    // One question declined and one accepted.
    EXPECT_EQ(dialogs.shownAlerts().size(), 2u);
    ASSERT_TRUE(settle([&] { return fileDialog() == nullptr; }));

    // A new name gets the suffix, without a question.
    chosen.reset();
    // This time the start path is the folder itself, and the name comes only from what is typed.
    dialogs.showFileDialog(&window,
                           {WorkbenchFileDialog::Kind::saveFile,
                            QStringLiteral("Export Safe JSONL"),
                            {},
                            exports,
                            {},
                            QStringLiteral("jsonl")},
                           [&](std::optional<QString> path) { chosen = std::move(path); });
    dialog = fileDialog();
    ASSERT_NE(dialog, nullptr);
    typeAndAccept(dialog, QStringLiteral("traces"));
    ASSERT_TRUE(settle([&] { return chosen.has_value(); }));
    EXPECT_EQ(*chosen, exports + QStringLiteral("/traces.jsonl"));
    // Still the two from before: `traces.jsonl` did not exist, so nothing was asked.
    EXPECT_EQ(dialogs.shownAlerts().size(), 2u);
}

}  // namespace
