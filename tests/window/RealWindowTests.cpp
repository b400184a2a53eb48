// What only a real X server shows: shortcuts against a focused text field, focus moved by the keyboard, real
// dialogs closed with Escape, the windows as drawn (checked for clipped and overlapping text, and kept as
// pictures in screenshots/window beside the tests), the real program's close, and scripts/run. These tests
// run under Xvfb (the CTest tests "window_real_display" and "window_real_display_scaled", label "xvfb") and
// skip themselves on the offscreen platform.
#include "WindowWorld.hpp"

#include "AgentContent.hpp"
#include "CrossProjectContent.hpp"
#include "EvidenceContent.hpp"
#include "LoopbackRedirectTransport.hpp"
#include "OrchestrationContent.hpp"
#include "PanelContent.hpp"
#include "ProcessWatch.hpp"
#include "TaskFlowContent.hpp"
#include "capabilities/TaskCapabilityPreflightRunner.hpp"
#include "foundation/CurlCloudSyncTransport.hpp"
#include "foundation/Uuid.hpp"
#include "interface/AccountPreferencesToolbar.hpp"
#include "interface/SoftwareUpdateController.hpp"
#include "interface/StatusRow.hpp"
#include "interface/UserInterfaceSettingsView.hpp"
#include "interface/WorkbenchButton.hpp"
#include "interface/WorkbenchDialogs.hpp"
#include "interface/WorkbenchPicker.hpp"
#include "interface/WorkbenchTextField.hpp"
#include "panels/ElidingLabel.hpp"
#include "panels/PanelCard.hpp"
#include "panels/SyncStatusView.hpp"
#include "planning/PlanRevision.hpp"
#include "window/DiffPatchSection.hpp"
#include "window/DiffPatchView.hpp"
#include "window/DiffReviewWorkspaceView.hpp"
#include "window/HeaderBar.hpp"
#include "window/PanelColumn.hpp"
#include "window/ProjectListModel.hpp"
#include "window/PullRequestSection.hpp"
#include "window/ReviewFeedbackDispatch.hpp"
#include "window/SampleProject.hpp"
#include "window/SettingsWindow.hpp"
#include "window/SidebarView.hpp"
#include "window/TaskTimelineRow.hpp"
#include "window/TaskTimelineView.hpp"
#include "window/WorkbenchView.hpp"
#include "window/WorkbenchWindow.hpp"

#include <QAbstractScrollArea>
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QProcess>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QTextDocument>
#include <QTextOption>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <tuple>
#include <utility>
#include "TestPaths.hpp"

namespace tolvarine {
namespace {

using test::HubWorld;
using test::WindowWorld;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool onRealDisplay() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

/// Shows the window and gives it the keyboard: without a window manager nothing activates a new window.
bool showActive(QWidget& window) {
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return false;
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
}

class RealWindowTest : public test::WindowFixture {
protected:
    void SetUp() override {
        if (!onRealDisplay()) {
            GTEST_SKIP() << "needs an X server: the CTest test window_real_display runs it under Xvfb";
        }
    }
    TolvarineApp& start() { return WindowFixture::start(true, true); }
    /// The panels of the detail column filled as a worked task leaves them, with a paused queue on the agent that
    /// can resume (its "Restore Next").
    void fillWorkedTask() {
        test::fillPanelContent(hub());
        test::fillEvidencePanels(hub());
        test::fillOrchestrationContent(hub());
        const auto agents = test::fillAgentContent(hub());
        hub().update<WorkbenchField::queuedExternalAgentFollowUps>([&](WorkbenchFollowUpQueues& queues) {
            queues[agents[1].id] = {test::queuedFollowUp(agents[1], "Check the docs once more.")};
        });
        test::fillCrossProjectContent(hub(), world.hub.directory.path().string());
        settle();
    }
};

// ---- shortcuts ---------------------------------------------------------------------------------------------

TEST_F(RealWindowTest, CtrlUFromAFocusedFieldStartsTheCheckAndTheFieldKeepsItsText) {
    {
        // What the workbench guards against: on X11 a line edit takes Ctrl+U itself, before any shortcut.
        QWidget plain;
        auto* field = new QLineEdit(QStringLiteral("typed"), &plain);
        QAction check(&plain);
        check.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_U));
        check.setShortcutContext(Qt::ApplicationShortcut);
        plain.addAction(&check);
        int triggered = 0;
        QObject::connect(&check, &QAction::triggered, [&] { ++triggered; });
        ASSERT_TRUE(showActive(plain));
        field->setFocus();
        QTest::keyClick(field, Qt::Key_U, Qt::ControlModifier);
        EXPECT_EQ(field->text(), "") << "a bare line edit clears its text on Ctrl+U";
        EXPECT_EQ(triggered, 0);
    }

    world.serverDelay = 400ms;
    start();
    auto* field = static_cast<QLineEdit*>(view().sidebar()->filterField()->editor());
    field->setFocus();
    QTest::keyClicks(field, "work");
    ASSERT_EQ(field->text(), "work");
    world.app->dialogs().setNextAnswer(1);
    QTest::keyClick(field, Qt::Key_U, Qt::ControlModifier);
    EXPECT_TRUE(world.app->softwareUpdateController().isChecking());
    EXPECT_EQ(field->text(), "work");
    EXPECT_TRUE(field->hasFocus());
    // While the check runs the command is disabled: the key does nothing, to the field neither.
    EXPECT_EQ(window().checkForUpdatesAction()->text(), "&Checking for Updates…");
    QTest::keyClick(field, Qt::Key_U, Qt::ControlModifier);
    EXPECT_EQ(field->text(), "work");
    ASSERT_TRUE(test::processEventsUntil([&] { return !world.app->dialogs().shownAlerts().empty(); }));
    EXPECT_EQ(world.server.requests().size(), 1u);
    EXPECT_EQ(world.app->dialogs().shownAlerts().back().title, "Update Available");
}

TEST_F(RealWindowTest, CtrlCommaOpensTheSettingsAndEscapeClosesEachDialog) {
    start();
    auto* field = static_cast<QLineEdit*>(view().sidebar()->filterField()->editor());
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Comma, Qt::ControlModifier);
    SettingsWindow* settings = world.app->settingsWindow();
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
    EXPECT_EQ(field->text(), "");
    QTest::keyClick(settings, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !settings->isVisible(); }, 2000));

    // The About alert, the folder dialog and the update alert, each shown for real and closed by Escape.
    const auto escapes = [&](const char* name, const std::function<void()>& open, const char* objectName) {
        SCOPED_TRACE(name);
        open();
        QWidget* dialog = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                for (QWidget* top : QApplication::topLevelWidgets()) {
                    if (top->objectName() == QLatin1String(objectName) && top->isVisible()) dialog = top;
                }
                return dialog != nullptr;
            },
            10000));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        QWidget* focus = dialog->focusWidget() != nullptr ? dialog->focusWidget() : dialog;
        QTest::keyClick(focus, Qt::Key_Escape);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog->isVisible(); }, 3000));
    };
    escapes(
        "about", [&] { window().aboutAction()->trigger(); }, "workbenchAlert");
    escapes(
        "folder", [&] { view().column()->headerBar()->chooseProject(); }, "workbenchFileDialog");
    EXPECT_EQ(hub().state().selectedProjectPath, world.project);
    escapes(
        "update", [&] { window().checkForUpdatesAction()->trigger(); }, "workbenchAlert");
    settle();
    EXPECT_FALSE(world.app->softwareUpdateController().result()) << "dismissed with Escape: cleared";
}

// Escape in an open drop-down list of the Settings window closes the list, and the window stays; a second
// Escape, with the list closed, closes the window.
TEST_F(RealWindowTest, EscapeInAnOpenListOfTheSettingsClosesOnlyTheList) {
    start();
    window().settingsAction()->trigger();
    SettingsWindow* settings = world.app->settingsWindow();
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(showActive(*settings));
    for (auto* picker : {settings->form()->languagePicker(), settings->form()->appearancePicker()}) {
        QComboBox* list = picker->comboBox();
        list->setFocus();
        const QVariant chosen = picker->currentValue();
        QTest::keyClick(list, Qt::Key_Down, Qt::AltModifier);
        ASSERT_TRUE(QTest::qWaitFor([&] { return list->view()->isVisible(); }, 3000));
        QTest::keyClick(list->view(), Qt::Key_Down);
        QTest::keyClick(list->view(), Qt::Key_Escape);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !list->view()->isVisible(); }, 3000));
        QTest::qWait(100);
        EXPECT_TRUE(settings->isVisible()) << picker->objectName().toStdString();
        EXPECT_EQ(picker->currentValue(), chosen) << "the list was left without a choice";
    }
    QTest::keyClick(settings->form()->appearancePicker()->comboBox(), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !settings->isVisible(); }, 3000));
}

// ---- the diff review by keyboard -------------------------------------------------------------------------

// With the keyboard in the patch, the arrows pick the line they move to and its side; Escape cancels each of
// the review's four dialogs, shown for real, and nothing is sent or approved.
TEST_F(RealWindowTest, TheKeyboardPicksAPatchLineAndEscapeCancelsEachReviewDialog) {
    start();
    test::fillDiffReviewContent(hub());
    settle();
    auto* workspace = window().findChild<DiffReviewWorkspaceView*>(QStringLiteral("DiffReviewWorkspaceView"));
    ASSERT_NE(workspace, nullptr);
    DiffPatchView* list = workspace->patchContent()->lines();
    list->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->hasFocus(); }, 3000));
    list->setCurrentIndex(list->model()->index(2, 0));
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(hub().state().diffCommentLine, "11");
    EXPECT_EQ(hub().state().diffCommentSide, DiffReviewCommentSide::old);
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(hub().state().diffCommentSide, DiffReviewCommentSide::newSide);
    QTest::keyClick(list, Qt::Key_Up);
    QTest::keyClick(list, Qt::Key_Up);
    EXPECT_EQ(hub().state().diffCommentLine, "10") << "a context line: its new number";
    QTest::keyClick(list, Qt::Key_Up);
    EXPECT_EQ(hub().state().diffCommentLine, "10") << "a hunk header picks nothing";

    // The pull request of the project's HEAD: the comment synchronisation and the check refresh check it first.
    auto record = test::pushedPullRequest(world.project);
    record.taskID = hub().state().taskRun.id;
    hub().set<WorkbenchField::pullRequestRecord>(record);
    using Confirmation = DiffReviewWorkspaceView::Confirmation;
    auto* section = workspace->pullRequestClosure();
    const std::pair<QAbstractButton*, Confirmation> buttons[] = {
        {workspace->feedbackDispatch()->sendButton(), Confirmation::send},
        {section->approveButton(), Confirmation::pullRequest},
        {section->syncCommentsButton(), Confirmation::commentSync},
        {section->refreshChecksButton(), Confirmation::checks}};
    const auto comments = hub().state().diffReviewComments;
    for (const auto& [button, confirmation] : buttons) {
        SCOPED_TRACE(DiffReviewWorkspaceView::confirmationTitle(confirmation));
        hub().set<WorkbenchField::statusMessage>("before");
        ASSERT_TRUE(button->isEnabled());
        button->click();
        QWidget* dialog = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                for (QWidget* top : QApplication::topLevelWidgets()) {
                    if (top->objectName() == QLatin1String("workbenchAlert") && top->isVisible()) dialog = top;
                }
                return dialog != nullptr;
            },
            10000));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        EXPECT_TRUE(workspace->isConfirming(confirmation));
        QWidget* focus = dialog->focusWidget() != nullptr ? dialog->focusWidget() : dialog;
        QTest::keyClick(focus, Qt::Key_Escape);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog->isVisible(); }, 3000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !workspace->isConfirming(confirmation); }, 3000));
        settle();
        EXPECT_EQ(hub().state().statusMessage, "before");
    }
    EXPECT_EQ(hub().state().diffReviewComments, comments) << "nothing was sent";
    EXPECT_TRUE(section->previewBox()->isVisible()) << "nothing was approved";
}

// ---- the keyboard in the timeline and the sidebar -------------------------------------------------------

TEST_F(RealWindowTest, TheTimelineAndTheSidebarWorkFromTheKeyboard) {
    const auto other = world.hub.makeRepository("other");
    world.hub.directory.write("home/.codex/.codex-global-state.json",
                              R"({"electron-saved-workspace-roots":[")" + other + R"("]})");
    start();
    auto* timeline = view().timeline();
    // Up on the first row and Down on the last change nothing.
    const auto picked = view().selectedTaskFlowState();
    timeline->row(TaskRunState::closeout)->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), timeline->row(TaskRunState::closeout));
    timeline->row(TaskRunState::intake)->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    EXPECT_EQ(QApplication::focusWidget(), timeline->row(TaskRunState::intake));
    EXPECT_EQ(view().selectedTaskFlowState(), picked);
    for (int step = 0; step < 3; ++step) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), timeline->row(TaskRunState::approval));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    EXPECT_EQ(QApplication::focusWidget(), timeline->row(TaskRunState::plan));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(view().selectedTaskFlowState(), TaskRunState::plan);
    EXPECT_EQ(view().scrollAnimation()->endValue().toInt(), view().scrollTarget(TaskRunState::plan));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(view().selectedTaskFlowState(), TaskRunState::approval);
    // The keypad's Enter picks like Return.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(view().selectedTaskFlowState(), TaskRunState::execution);

    auto* list = view().sidebar()->projectList();
    auto* model = view().sidebar()->projectModel();
    ASSERT_EQ(model->rowCount(), 2) << "the catalog holds the workbench's project and the one Codex knows";
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Home);
    for (int step = 0; step < model->rowCount() &&
                       list->currentIndex().data(ProjectListModel::PathRole).toString().toStdString() != other;
         ++step) {
        QTest::keyClick(list, Qt::Key_Down);
    }
    ASSERT_EQ(list->currentIndex().data(ProjectListModel::PathRole).toString().toStdString(), other);
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(hub().state().selectedProjectPath, other);
    settle();
}

// ---- the rendered windows ---------------------------------------------------------------------------------

bool insideScrollArea(const QWidget* widget, const QWidget* top) {
    for (const QWidget* up = widget->parentWidget(); up != nullptr && up != top; up = up->parentWidget()) {
        if (qobject_cast<const QAbstractScrollArea*>(up) != nullptr) return true;
    }
    return false;
}

// Where a label draws its lines, in its own coordinates, as the toolkit lays them out: with the fonts that
// stand in for the characters its font lacks (Chinese in a Latin or fixed-width font), whose lines are higher
// than the font's own. A label that lets its text be selected draws it as a document, from its top when the
// text is higher than the label; one that does not centres it (by default) and cuts it at both ends.
QRect drawnText(const QLabel& label) {
    const QRect contents = label.contentsRect();
    const bool wraps = label.wordWrap();
    if (label.textInteractionFlags() != Qt::NoTextInteraction) {
        QTextDocument document;
        document.setDefaultFont(label.font());
        document.setDocumentMargin(0);
        QTextOption option(label.alignment());
        option.setWrapMode(wraps ? QTextOption::WordWrap : QTextOption::ManualWrap);
        document.setDefaultTextOption(option);
        document.setPlainText(label.text());
        document.setTextWidth(contents.width());
        const QSize size(std::min(contents.width(), static_cast<int>(std::ceil(document.idealWidth()))),
                         static_cast<int>(std::ceil(document.size().height())));
        QRect drawn = QStyle::alignedRect(label.layoutDirection(), label.alignment(), size, contents);
        if (size.height() > contents.height()) drawn.moveTop(contents.top());
        return drawn;
    }
    const int flags = static_cast<int>(label.alignment()) | (wraps ? Qt::TextWordWrap : 0);
    return label.fontMetrics().boundingRect(contents, flags, label.text());
}

// The part of `widget` (in its own coordinates) that its ancestors up to `top` leave to be seen. The viewport
// of a scroll area is where it stops: what the viewport cuts off is scrolled out of sight, not cut.
QRect unclipped(const QWidget& widget, const QWidget& top) {
    QRect seen = widget.rect();
    for (const QWidget* up = widget.parentWidget(); up != nullptr; up = up->parentWidget()) {
        const auto* area = qobject_cast<const QAbstractScrollArea*>(up->parentWidget());
        if (area != nullptr && area->viewport() == up) break;
        seen &= QRect(widget.mapFrom(up, QPoint(0, 0)), up->size());
        if (up == &top) break;
    }
    return seen;
}

// The visible texts that do not fit where they are drawn (not elided by design), the texts whose lines their
// own height or an ancestor's bounds cut off (elided ones too: eliding leaves out words, never part of a line),
// and the visible sibling widgets that overlap, in the window `top`.
std::vector<std::string> layoutFaults(QWidget& top) {
    std::vector<std::string> faults;
    const auto name = [](const QWidget* widget) {
        return std::string(widget->metaObject()->className()) + " '" + widget->objectName().toStdString() + "'";
    };
    for (QWidget* widget : top.findChildren<QWidget*>()) {
        if (!widget->isVisible() || widget->isWindow()) continue;
        if (auto* label = qobject_cast<QLabel*>(widget); label != nullptr && !label->text().isEmpty()) {
            // Across, a text wider than the label itself is the business of the check for clipped text below.
            const QRect drawn = drawnText(*label);
            const QRect seen = unclipped(*label, top);
            const int left = std::max(drawn.left(), 0);
            const int right = std::min(drawn.right(), label->width() - 1);
            if (drawn.top() < seen.top() - 1 || drawn.bottom() > seen.bottom() + 1 || left < seen.left() - 1 ||
                right > seen.right() + 1) {
                faults.push_back("cut " + name(label) + ": " + label->text().toStdString());
            }
        }
        if (widget->property("elidedByDesign").toBool()) continue;
        if (auto* label = qobject_cast<QLabel*>(widget); label != nullptr && !label->text().isEmpty()) {
            const QSize room = label->contentsRect().size();
            const bool fits = label->wordWrap() ? label->heightForWidth(label->width()) <= label->height() + 1
                                                : label->minimumSizeHint().width() <= label->width() + 1 &&
                                                      label->fontMetrics().height() <= room.height() + 1;
            if (!fits) faults.push_back("clipped " + name(label) + ": " + label->text().toStdString());
        }
        if (auto* button = qobject_cast<QAbstractButton*>(widget); button != nullptr && !button->text().isEmpty()) {
            if (button->sizeHint().width() > button->width() + 1 ||
                button->sizeHint().height() > button->height() + 1) {
                faults.push_back("clipped " + name(button) + ": " + button->text().toStdString());
            }
        }
        // A picker narrower than its chosen title shows the title cut at its edge. One that keeps a width of its
        // own whatever its titles (a long path cut by design) is not asked.
        if (auto* combo = qobject_cast<QComboBox*>(widget);
            combo != nullptr && !combo->isEditable() && !combo->currentText().isEmpty() &&
            combo->sizeAdjustPolicy() != QComboBox::AdjustToMinimumContentsLengthWithIcon) {
            QStyleOptionComboBox option;
            option.initFrom(combo);
            option.editable = false;
            const QSize text(combo->fontMetrics().horizontalAdvance(combo->currentText()),
                             combo->fontMetrics().height());
            if (combo->style()->sizeFromContents(QStyle::CT_ComboBox, &option, text, combo).width() >
                combo->width() + 1) {
                faults.push_back("clipped " + name(combo) + ": " + combo->currentText().toStdString());
            }
        }
        if (auto* box = qobject_cast<QGroupBox*>(widget); box != nullptr && !box->title().isEmpty()) {
            if (box->fontMetrics().horizontalAdvance(box->title()) + 16 > box->width()) {
                faults.push_back("clipped " + name(box) + ": " + box->title().toStdString());
            }
        }
        // Cut by its parent (outside a scroll area, where that is the point).
        QWidget* parent = widget->parentWidget();
        if (parent != nullptr && !insideScrollArea(widget, &top) && !parent->rect().contains(widget->geometry())) {
            faults.push_back("outside its parent " + name(widget));
        }
        // Overlapping visible siblings, each pair once (with the siblings after it), named in a stable order:
        // by object name, then by position, never by where the two happen to lie in memory.
        if (parent == nullptr || qobject_cast<QAbstractScrollArea*>(parent) != nullptr) continue;
        const QObjectList& siblings = parent->children();
        for (qsizetype index = siblings.indexOf(widget) + 1; index < siblings.size(); ++index) {
            auto* sibling = qobject_cast<QWidget*>(siblings[index]);
            if (sibling == nullptr || !sibling->isVisible() || sibling->isWindow()) continue;
            if (!sibling->geometry().intersects(widget->geometry())) continue;
            const auto order = [](const QWidget* one) { return std::tuple(one->objectName(), one->y(), one->x()); };
            const auto [first, second] =
                order(sibling) < order(widget) ? std::pair(sibling, widget) : std::pair(widget, sibling);
            faults.push_back("overlapping " + name(first) + " and " + name(second));
        }
    }
    return faults;
}

// The layout faults of `top` once its layout has settled: a change of language, look or size is laid out over
// several turns of the event loop, later on a busy machine, so the check waits for the faults to go (ten
// seconds at most) rather than a fixed time, and gives those that stay.
std::vector<std::string> settledLayoutFaults(QWidget& top) {
    std::vector<std::string> faults;
    QTest::qWait(20);
    const bool settled = QTest::qWaitFor(
        [&] {
            faults = layoutFaults(top);
            return faults.empty();
        },
        10000);
    EXPECT_EQ(settled, faults.empty());
    return faults;
}

void saveScreenshot(QWidget& widget, const QString& name) {
    const QDir output(QDir::current().filePath(QStringLiteral("screenshots/window")));
    QDir().mkpath(output.path());
    EXPECT_TRUE(widget.grab().save(output.filePath(name))) << name.toStdString();
}

// The check itself finds what it looks for.
TEST_F(RealWindowTest, TheLayoutCheckFindsClippedAndOverlappingWidgets) {
    QWidget top;
    top.resize(400, 200);
    // Made after the label it overlaps: the pair is named by position all the same, the button first.
    auto* label = new QLabel(QStringLiteral("Another text that does not fit"), &top);
    label->setGeometry(30, 20, 50, 20);
    auto* button = new QPushButton(QStringLiteral("A button with a long title"), &top);
    button->setGeometry(10, 10, 40, 30);
    // Named ones by their names, wherever they stand.
    auto* later = new QWidget(&top);
    later->setObjectName(QStringLiteral("a-first-by-name"));
    later->setGeometry(200, 120, 50, 50);
    auto* earlier = new QWidget(&top);
    earlier->setObjectName(QStringLiteral("b-second-by-name"));
    earlier->setGeometry(180, 100, 50, 50);
    auto* elided = new QLabel(QStringLiteral("Cut on purpose and marked so"), &top);
    elided->setProperty("elidedByDesign", true);
    elided->setGeometry(10, 100, 30, 20);
    // A card whose bottom edge cuts the last of two lines of a label that is as high as its lines, and a
    // label of two lines, elided by design, left one line high: both seen, also in a scroll area.
    auto* area = new QScrollArea(&top);
    area->setGeometry(260, 10, 130, 100);
    auto* content = new QWidget;
    content->resize(110, 200);
    auto* card = new QFrame(content);
    auto* lines = new ElidingLabel(2, ElidingLabel::Elision::tail, card);
    lines->setObjectName(QStringLiteral("cutByItsCard"));
    lines->setFullText(QStringLiteral("Model: anthropicClaude:claude-sonnet:chief:implementer"));
    lines->setGeometry(0, 4, 100, lines->heightForWidth(100));
    card->setGeometry(0, 0, 110, 4 + lines->height() * 3 / 4);
    auto* squeezed = new ElidingLabel(2, ElidingLabel::Elision::tail, content);
    squeezed->setObjectName(QStringLiteral("cutByItsHeight"));
    squeezed->setFullText(QStringLiteral("Model: anthropicClaude:claude-sonnet:chief:implementer"));
    squeezed->setGeometry(0, 60, 100, squeezed->heightForWidth(100) / 2);
    area->setWidget(content);
    // A picker narrower than the title it shows.
    auto* picker = new QComboBox(&top);
    picker->setObjectName(QStringLiteral("narrowPicker"));
    picker->addItem(QStringLiteral("openRouterCompatible"));
    picker->setGeometry(10, 150, 60, picker->sizeHint().height());
    ASSERT_TRUE(showActive(top));
    ASSERT_EQ(lines->text().count(QLatin1Char('\n')), 1) << "two lines";
    ASSERT_GT(lines->geometry().bottom(), card->height());
    const auto faults = layoutFaults(top);
    EXPECT_EQ(faults.size(), 7u) << testing::PrintToString(faults);
    const auto found = [&](const std::string& start) {
        return std::any_of(faults.begin(), faults.end(),
                           [&](const std::string& fault) { return fault.starts_with(start); });
    };
    EXPECT_TRUE(found("clipped QPushButton"));
    EXPECT_TRUE(found("clipped QLabel"));
    EXPECT_TRUE(found("overlapping QPushButton '' and QLabel ''"));
    EXPECT_TRUE(found("overlapping QWidget 'a-first-by-name' and QWidget 'b-second-by-name'"));
    EXPECT_TRUE(found("cut tolvarine::ElidingLabel 'cutByItsCard'"));
    EXPECT_TRUE(found("cut tolvarine::ElidingLabel 'cutByItsHeight'"));
    EXPECT_TRUE(found("clipped QComboBox 'narrowPicker'"));
}

// The main window at its minimum size and at 1920 × 1080, with the panels of the detail column filled as a
// worked task leaves them (each built panel also kept as a picture of its own), and the Settings window, in
// English and Chinese, light and dark; at a scale factor of 1.5 (the CTest test window_real_display_scaled)
// once, in Chinese.
TEST_F(RealWindowTest, RendersWithoutClippedOrOverlappingText) {
    const auto other = world.hub.makeRepository("a-project-with-a-rather-long-folder-name");
    world.hub.directory.write("home/.claude.json",
                              R"({"projects":{")" + other + R"(":{},"/nowhere/gone-missing":{}}})");
    start();
    fillWorkedTask();
    // The cloud access fields, drawn open.
    window().findChild<SyncStatusView*>(QStringLiteral("SyncStatusView"))->disclosure()->click();
    window().settingsAction()->trigger();
    SettingsWindow* settings = world.app->settingsWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));

    const bool scaled = window().devicePixelRatio() > 1.2;
    struct Look {
        UserInterfaceLanguage language;
        UserInterfaceAppearance appearance;
    };
    std::vector<Look> looks;
    for (const auto language : {UserInterfaceLanguage::english, UserInterfaceLanguage::simplifiedChinese}) {
        for (const auto appearance : {UserInterfaceAppearance::light, UserInterfaceAppearance::dark}) {
            if (!scaled || (language == UserInterfaceLanguage::simplifiedChinese &&
                            appearance == UserInterfaceAppearance::light)) {
                looks.push_back({language, appearance});
            }
        }
    }
    struct Size {
        const char* name;
        QSize size;
    };
    std::vector<Size> sizes{{"minimum", window().minimumSize()}};
    if (!scaled) sizes.push_back({"1920x1080", QSize(1920, 1080)});

    for (const auto& look : looks) {
        world.app->preferences().setLanguage(look.language);
        world.app->preferences().setAppearance(look.appearance);
        test::fillTaskFlowPanels(world.app->viewModel());
        test::processPendingEvents();
        const QString suffix = QStringLiteral("%1-%2%3").arg(QString::fromLatin1(enumName(look.language).data()),
                                                             QString::fromLatin1(enumName(look.appearance).data()),
                                                             scaled ? QStringLiteral("-scale1.5") : QString());
        for (const auto& size : sizes) {
            window().resize(size.size);
            const QString file = QStringLiteral("main-%1-%2.png").arg(QString::fromLatin1(size.name), suffix);
            const auto faults = settledLayoutFaults(window());
            saveScreenshot(window(), file);
            EXPECT_TRUE(faults.empty()) << file.toStdString() << ": " << testing::PrintToString(faults);
            // The detail column fits its panels from the minimum width up: a sideways scroll bar there hides
            // the header's last button and the right edge of every panel.
            auto* detail = window().findChild<QScrollArea*>(QStringLiteral("detailColumn"));
            ASSERT_NE(detail, nullptr);
            EXPECT_FALSE(detail->horizontalScrollBar()->isVisible())
                << file.toStdString() << ": the detail column scrolls sideways by "
                << detail->horizontalScrollBar()->maximum() << " px";
            for (const char* panel :
                 {"TaskControlView",      "TaskCapabilityPreflightView", "RunControlView",
                  "LiveCodexSessionView", "LiveClaudeCodeSessionView",   "KnowledgeAndPlanView",
                  "ModelRoutingView",     "AdvancedCapabilitiesView",    "MultiAgentCodingPlanView",
                  "RoleBoardView",        "ChiefAgentBriefView",         "ChiefDecisionLedgerView",
                  "ContextEvidenceView",  "PromptAssemblyView",          "VerificationPanelView",
                  "HarnessPanelView",     "DocsChecklistView",           "SyncStatusView",
                  "CapabilityMatrixView", "WorkspaceOrchestrationView",  "DiffReviewWorkspaceView"}) {
                auto* shown = window().findChild<QWidget*>(QString::fromLatin1(panel));
                ASSERT_NE(shown, nullptr) << panel;
                saveScreenshot(*shown, QStringLiteral("panel-%1-%2-%3.png")
                                           .arg(QString::fromLatin1(panel), QString::fromLatin1(size.name), suffix));
            }
        }
        const QString file = QStringLiteral("settings-%1.png").arg(suffix);
        const auto faults = settledLayoutFaults(*settings);
        saveScreenshot(*settings, file);
        EXPECT_TRUE(faults.empty()) << file.toStdString() << ": " << testing::PrintToString(faults);
    }
}

// The widgets of the detail column that stand out of its view sideways: those a sideways scroll would have to bring
// into sight. Only the actions and the counts are asked (a patch line or a long path scrolls in a list of its own).
std::vector<std::string> outOfViewSideways(QScrollArea& detail) {
    std::vector<std::string> out;
    QWidget* viewport = detail.viewport();
    for (QWidget* widget : detail.widget()->findChildren<QWidget*>()) {
        if (!widget->isVisible() || insideScrollArea(widget, detail.widget())) continue;
        if (qobject_cast<QAbstractButton*>(widget) == nullptr && qobject_cast<StatusRow*>(widget) == nullptr) continue;
        const QRect shown(widget->mapTo(viewport, QPoint(0, 0)), widget->size());
        if (shown.left() < 0 || shown.right() >= viewport->width()) {
            const auto* button = qobject_cast<QAbstractButton*>(widget);
            const QString text = button != nullptr ? button->text() : static_cast<StatusRow*>(widget)->label()->text();
            out.push_back(std::string(widget->metaObject()->className()) + " '" + widget->objectName().toStdString() +
                          "' " + text.toStdString() + " at " + std::to_string(shown.left()) + ".." +
                          std::to_string(shown.right()) + " of " + std::to_string(viewport->width()));
        }
    }
    return out;
}

// The window on the small screens it meets, framed by a window manager's title bar and border as there (1024 × 768,
// where it opens at 1022 × 743; 1280 × 720; 1366 × 768), and at its least size, in English and Chinese, light and
// dark, with the panels filled as a worked task leaves them: the detail column is no wider than its view (no
// sideways scroll bar hides the right edge of the panels), every button and count in it stands within the view, and
// nothing is cut or overlaps. Each is kept as a picture.
TEST_F(RealWindowTest, EveryActionStaysInTheColumnsViewOnSmallScreens) {
    start();
    fillWorkedTask();
    // The title bar and the border the window manager frames the window with on such a screen (openbox, as the
    // FramedWindowTest tests meet it).
    const QMargins frame(1, 20, 1, 5);
    struct Screen {
        const char* name;
        QSize minimum;
        QSize size;
    };
    const auto on = [&](const char* name, int width, int height) {
        const QRect available(0, 0, width, height);
        const QSize preferred(WorkbenchWindow::preferredWindowWidth, WorkbenchWindow::preferredWindowHeight);
        return Screen{name, WorkbenchWindow::minimumSizeFor(available, frame),
                      WorkbenchWindow::fittedGeometry(available, frame, preferred).size()};
    };
    const QSize least(WorkbenchWindow::minimumWindowWidth, WorkbenchWindow::minimumWindowHeight);
    const std::vector<Screen> screens{
        {"minimum", least, least}, on("1024x768", 1024, 768), on("1280x720", 1280, 720), on("1366x768", 1366, 768)};
    ASSERT_EQ(screens[1].size, QSize(1022, 743));
    auto* detail = window().findChild<QScrollArea*>(QStringLiteral("detailColumn"));
    ASSERT_NE(detail, nullptr);
    for (const auto language : {UserInterfaceLanguage::english, UserInterfaceLanguage::simplifiedChinese}) {
        for (const auto appearance : {UserInterfaceAppearance::light, UserInterfaceAppearance::dark}) {
            world.app->preferences().setLanguage(language);
            world.app->preferences().setAppearance(appearance);
            test::fillTaskFlowPanels(world.app->viewModel());
            test::processPendingEvents();
            for (const auto& screen : screens) {
                const QString file =
                    QStringLiteral("small-screen-%1-%2-%3.png")
                        .arg(QString::fromLatin1(screen.name), QString::fromLatin1(enumName(language).data()),
                             QString::fromLatin1(enumName(appearance).data()));
                SCOPED_TRACE(file.toStdString());
                window().setMinimumSize(screen.minimum);
                window().resize(screen.size);
                ASSERT_TRUE(QTest::qWaitFor([&] { return window().size() == screen.size; }, 5000));
                const auto faults = settledLayoutFaults(window());
                EXPECT_TRUE(faults.empty()) << testing::PrintToString(faults);
                EXPECT_LE(detail->widget()->width(), detail->viewport()->width());
                EXPECT_EQ(detail->horizontalScrollBar()->maximum(), 0)
                    << "the detail column scrolls sideways by " << detail->horizontalScrollBar()->maximum() << " px";
                // From the column's top to its foot, a view at a time: what is laid out only once in sight too.
                QScrollBar* bar = detail->verticalScrollBar();
                std::vector<std::string> outside;
                for (int top = 0;; top += detail->viewport()->height()) {
                    bar->setValue(top);
                    test::processPendingEvents();
                    for (auto& each : outOfViewSideways(*detail)) outside.push_back(std::move(each));
                    if (top >= bar->maximum()) break;
                }
                std::sort(outside.begin(), outside.end());
                outside.erase(std::unique(outside.begin(), outside.end()), outside.end());
                EXPECT_TRUE(outside.empty()) << testing::PrintToString(outside);
                bar->setValue(0);
                test::processPendingEvents();
                saveScreenshot(window(), file);
                if (screen.size.width() > 1100) continue;
                // On the smallest screen each panel too, whole.
                for (const auto& entry : PanelColumn::entries()) {
                    const QString panel =
                        QString::fromLatin1(entry.view.data(), static_cast<qsizetype>(entry.view.size()));
                    saveScreenshot(*detail->widget()->findChild<QWidget*>(panel),
                                   QStringLiteral("small-screen-panel-%1-%2-%3-%4.png")
                                       .arg(panel, QString::fromLatin1(screen.name),
                                            QString::fromLatin1(enumName(language).data()),
                                            QString::fromLatin1(enumName(appearance).data())));
                }
            }
        }
    }
}

// ---- the README's first task -------------------------------------------------------------------------------

/// The enabled button `name` of the view `view`, clicked as a person clicks it.
void clickButton(QWidget& window, const char* view, const char* name) {
    auto* panel = window.findChild<QWidget*>(QString::fromLatin1(view));
    ASSERT_NE(panel, nullptr) << view;
    auto* button = panel->findChild<QAbstractButton*>(QString::fromLatin1(name));
    ASSERT_NE(button, nullptr) << view << " " << name;
    ASSERT_TRUE(QTest::qWaitFor([&] { return button->isVisible() && button->isEnabled(); }, 10000))
        << view << " " << name << " stays disabled";
    QTest::mouseClick(button, Qt::LeftButton);
}

/// Types `text` over the Task panel's prompt, as a person does: the field focused, its text selected.
void typeThePrompt(QWidget& window, const QString& text) {
    auto* prompt = window.findChild<WorkbenchTextField*>(QStringLiteral("taskPrompt"));
    ASSERT_NE(prompt, nullptr);
    prompt->editor()->setFocus();
    QTest::keyClick(prompt->editor(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(prompt->editor(), text);
}

/// A machine without a network, as the research meets it: every request the real libcurl transport sends
/// goes to a loopback port that nothing listens on, so the connection is refused.
class UnreachableTransport final : public CloudSyncHTTPTransport {
public:
    using CloudSyncHTTPTransport::send;
    CloudSyncHTTPResponse send(const HTTPRequest& request, std::stop_token stop) override {
        auto nowhere = request;
        nowhere.url = "http://127.0.0.1:1/";
        return m_curl.send(nowhere, stop);
    }

private:
    CurlCloudSyncTransport m_curl;
};

// The README's first steps on the sample project, as a new user takes them in the window: started outside any
// git work tree, the workbench opens the sample; the prompt is typed, then Research, Use Findings, Context and
// Activate are clicked in that order (the documentation pages the research probes answered by a loopback
// server in place of the network), after which the agents' buttons are enabled. The window is then drawn in
// English and light at 1600 × 1000 and kept as the README's picture: in screenshots/window, and in
// $TOLVARINE_README_SCREENSHOT_DIR when set (scripts/readme-screenshot sets it to docs/images).
TEST_F(RealWindowTest, TheSampleProjectsFirstStepsAsTheReadmeGivesThem) {
    test::LoopbackHTTPServer documentationPages(
        [](const test::RecordedHTTPRequest&) { return test::CannedHTTPResponse{}; });
    world.hub.httpTransport = std::make_shared<test::LoopbackRedirectTransport>(documentationPages);
    world.hub.environment.currentDirectory = world.hub.makeFolder("plain");
    start();
    world.app->preferences().setLanguage(UserInterfaceLanguage::english);
    world.app->preferences().setAppearance(UserInterfaceAppearance::light);
    const auto sample = SampleProject::folder(world.hub.environment);
    ASSERT_TRUE(sample.has_value());
    ASSERT_EQ(hub().state().selectedProjectPath, *sample);
    settle();

    // The prompt, typed over the default one.
    typeThePrompt(window(), QStringLiteral("Implement a Spanish greeting and test it."));
    EXPECT_EQ(hub().state().taskPrompt, "Implement a Spanish greeting and test it.");

    clickButton(window(), "TaskControlView", "research");
    ASSERT_TRUE(test::processEventsUntil([&] { return !hub().state().isTaskCapabilityPreflightRunning; }));
    settle();
    EXPECT_EQ(hub().state().statusMessage, "Task research ready; review and approve it before execution");
    EXPECT_EQ(documentationPages.requests().size(), TaskCapabilityPreflightRunner::officialDocumentationURLs.size());

    clickButton(window(), "TaskCapabilityPreflightView", "approve");
    EXPECT_TRUE(hub().pipeline().taskExecutionApproved()) << hub().state().statusMessage;

    clickButton(window(), "TaskControlView", "context");
    settle();
    ASSERT_TRUE(hub().state().contextPack.manifest.has_value()) << hub().state().statusMessage;
    EXPECT_TRUE(hub().state().statusMessage.starts_with("Hybrid RAG ")) << hub().state().statusMessage;
    ASSERT_TRUE(hub().state().goalPlanRevision.has_value()) << "a collection proposes a plan";

    clickButton(window(), "KnowledgeAndPlanView", "activatePlan");
    // The activation is committed by the store's writer, whose answer comes back to the window afterwards.
    ASSERT_TRUE(test::processEventsUntil([&] {
        return hub().state().goalPlanRevision && hub().state().goalPlanRevision->state == PlanRevisionState::active;
    })) << hub().state().statusMessage;
    EXPECT_EQ(hub().state().statusMessage, "Activated goal-driven plan revision 1");
    EXPECT_TRUE(hub().pipeline().requireApprovedCapabilityPreflight()) << hub().state().statusMessage;
    settle();
    for (const char* name : {"runCodex", "runClaude", "verify", "harness", "runSlices"}) {
        auto* button =
            window().findChild<QWidget*>(QStringLiteral("TaskControlView"))->findChild<QAbstractButton*>(name);
        EXPECT_TRUE(button->isEnabled()) << name;
    }

    // The column from its top, as after the clicks; the prompt's editor no longer has the focus's frame.
    window().resize(1600, 1000);
    view().setFocus();
    auto* column = window().findChild<QScrollArea*>(QStringLiteral("detailColumn"));
    ASSERT_NE(column, nullptr);
    column->verticalScrollBar()->setValue(0);
    const auto faults = settledLayoutFaults(window());
    EXPECT_TRUE(faults.empty()) << testing::PrintToString(faults);
    const QImage picture = window().grab().toImage();
    saveScreenshot(window(), QStringLiteral("readme-first-task.png"));
    if (const QString folder = qEnvironmentVariable("TOLVARINE_README_SCREENSHOT_DIR"); !folder.isEmpty()) {
        QDir().mkpath(folder);
        // The PNG's strongest compression: the picture is kept in the repository.
        EXPECT_TRUE(picture.save(QDir(folder).filePath(QStringLiteral("workbench-window.png")), "PNG", 0));
    }
    world.stop();
}

// What the README says a user sees offline: the research fails and says so, Use Findings stays disabled and
// with it every button that starts an agent, a verification or a harness; an agent started elsewhere is
// refused with the research's reason; Context still works.
TEST_F(RealWindowTest, WithoutTheNetworkTheResearchFailsAndNoAgentStarts) {
    world.hub.httpTransport = std::make_shared<UnreachableTransport>();
    world.hub.environment.currentDirectory = world.hub.makeFolder("plain");
    start();
    world.app->preferences().setLanguage(UserInterfaceLanguage::english);
    settle();
    typeThePrompt(window(), QStringLiteral("Implement a Spanish greeting and test it."));

    clickButton(window(), "TaskControlView", "research");
    ASSERT_TRUE(test::processEventsUntil([&] { return !hub().state().isTaskCapabilityPreflightRunning; }));
    settle();
    EXPECT_EQ(hub().state().statusMessage,
              "Online research could not complete; review the recorded boundary before continuing");
    const std::vector<std::pair<const char*, const char*>> disabled = {{"TaskCapabilityPreflightView", "approve"},
                                                                       {"TaskControlView", "runCodex"},
                                                                       {"TaskControlView", "runClaude"},
                                                                       {"TaskControlView", "verify"},
                                                                       {"TaskControlView", "harness"},
                                                                       {"TaskControlView", "runSlices"},
                                                                       {"LiveCodexSessionView", "runLive"}};
    for (const auto& [view, name] : disabled) {
        auto* button = window().findChild<QWidget*>(QString::fromLatin1(view))->findChild<QAbstractButton*>(name);
        ASSERT_NE(button, nullptr) << view << " " << name;
        EXPECT_FALSE(button->isEnabled()) << view << " " << name;
    }

    clickButton(window(), "LiveClaudeCodeSessionView", "newClaude");
    settle();
    EXPECT_EQ(hub().state().statusMessage, "Successful online plugin and Skill research is required before execution");
    EXPECT_FALSE(hub().state().claudeCodeTranscript.has_value()) << "no Claude Code session began";

    clickButton(window(), "TaskControlView", "context");
    settle();
    EXPECT_TRUE(hub().state().contextPack.manifest.has_value()) << hub().state().statusMessage;
    world.stop();
}

// ---- the window manager's frame ----------------------------------------------------------------------------

// A window manager on the test's display while it lives: openbox, which frames each window with a title
// bar and a border as a desktop's would.
class FramingWindowManager {
public:
    FramingWindowManager() {
        m_process.setProgram(QStringLiteral("openbox"));
        m_process.setArguments({QStringLiteral("--sm-disable")});
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
    }
    ~FramingWindowManager() {
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
    /// True once it frames windows: a window shown gets a frame.
    bool frames() {
        if (!m_process.waitForStarted(10000)) return false;
        QWidget probe;
        probe.resize(200, 100);
        probe.show();
        return QTest::qWaitFor(
            [&] { return probe.windowHandle() != nullptr && !probe.windowHandle()->frameMargins().isNull(); }, 20000);
    }

private:
    QProcess m_process;
};

// The tests of the windows in the window manager's frame: openbox framing windows, and the workbench shown.
class FramedWindowTest : public RealWindowTest {
protected:
    void SetUp() override {
        RealWindowTest::SetUp();
        if (IsSkipped()) return;
        if (QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty()) {
            GTEST_SKIP() << "needs the openbox window manager, which scripts/setup installs";
        }
        manager.emplace();
        ASSERT_TRUE(manager->frames());
        auto& app = world.start();
        app.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&app.mainWindow()));
    }

    std::optional<FramingWindowManager> manager;
};

// The first start's window, framed by the window manager, fits the screen's available area with its frame:
// nothing of the window (its status line at the foot of the sidebar) falls below the screen, and on a screen of 1024
// points across or more the detail column fits its view. The CTest tests window_real_display_small and ..._small_scaled
// run it on a 1366 × 768 screen, at scales 1 and 1.5, and window_real_display_small_1024x768 and ..._small_1280x720 on
// those screens.
TEST_F(FramedWindowTest, TheFirstWindowAndItsFrameFitTheScreen) {
    const QRect available = window().screen()->availableGeometry();
    const auto framed = [&] { return window().windowHandle()->frameGeometry(); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window().frameMargins().isNull(); }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return available.contains(framed()); }, 20000))
        << "frame " << framed().height() << " high at " << framed().top() << " on " << available.height();
    QTest::qWait(200);
    EXPECT_TRUE(available.contains(framed()));
    const QMargins frame = window().frameMargins();
    EXPECT_GT(frame.top(), 0) << "a title bar";
    EXPECT_EQ(window().minimumSize(), WorkbenchWindow::minimumSizeFor(available, frame));
    // The client fills what the frame leaves where the screen is small, and the sidebar's column shows whole
    // (its foot with the status line, where the window is high enough not to scroll it).
    const QSize room = available.marginsRemoved(frame).size();
    EXPECT_EQ(window().size(), QSize(WorkbenchWindow::preferredWindowWidth, WorkbenchWindow::preferredWindowHeight)
                                   .boundedTo(room)
                                   .expandedTo(window().minimumSize()));
    auto* column = window().findChild<QAbstractScrollArea*>(QStringLiteral("sidebarColumn"));
    ASSERT_NE(column, nullptr);
    const QRect columnOnScreen(column->mapToGlobal(QPoint(0, 0)), column->size());
    EXPECT_TRUE(available.contains(columnOnScreen)) << columnOnScreen.bottom() << " below " << available.bottom();
    // On a screen of 1024 points across or more, the detail column fits its view: no sideways scroll bar hides the
    // right edge of its panels.
    ASSERT_TRUE(test::processEventsUntil([&] { return view().column()->complete(); }));
    settle();
    auto* detail = window().findChild<QScrollArea*>(QStringLiteral("detailColumn"));
    ASSERT_NE(detail, nullptr);
    if (available.width() >= 1024) {
        EXPECT_EQ(detail->horizontalScrollBar()->maximum(), 0)
            << "the detail column scrolls sideways in a window of " << window().width() << " x " << window().height();
    }
    // The whole screen, the frame included.
    const QDir output(QDir::current().filePath(QStringLiteral("screenshots/window")));
    QDir().mkpath(output.path());
    const QString name = QStringLiteral("framed-first-start-%1x%2%3.png")
                             .arg(available.width())
                             .arg(available.height())
                             .arg(window().devicePixelRatio() > 1.2 ? QStringLiteral("-scale1.5") : QString());
    EXPECT_TRUE(window().screen()->grabWindow(0).save(output.filePath(name)));
    settle();
}

// The Settings window belongs to the main window and opens over it, framed, inside the screen: over the main window
// as it first opens, and over one dragged half off the screen at its bottom left, where a window centred over it
// would stand past the screen's edges; closed and opened again, over where the main window is then. The CTest test
// window_real_display_hd runs it on a 1920 × 1080 screen too.
TEST_F(FramedWindowTest, TheSettingsWindowOpensOverTheMainWindowInsideTheScreen) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window().frameMargins().isNull(); }, 20000));
    const QRect available = window().screen()->availableGeometry();
    const auto framed = [](QWidget& shown) { return shown.windowHandle()->frameGeometry(); };

    struct Case {
        const char* name;
        std::function<void()> moveMain;
    };
    const Case cases[] = {
        {"as it first opens", [] {}},
        {"dragged half off the screen",
         [&] {
             const QRect main = framed(window());
             window().move(available.left() - main.width() / 2, available.bottom() + 1 - main.height() / 2);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.moveMain();
        const QPoint mainCentre = [&] {
            QPoint centre;
            (void)QTest::qWaitFor(
                [&] {
                    const QPoint now = framed(window()).center();
                    const bool still = now == centre;
                    centre = now;
                    return still;
                },
                3000);
            return centre;
        }();
        window().settingsAction()->trigger();
        SettingsWindow* settings = world.app->settingsWindow();
        ASSERT_NE(settings, nullptr);
        EXPECT_TRUE(settings->isWindow());
        EXPECT_EQ(settings->parentWidget(), &window());
        EXPECT_EQ(settings->windowModality(), Qt::NonModal);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
        ASSERT_NE(settings->windowHandle(), nullptr);
        EXPECT_EQ(settings->windowHandle()->transientParent(), window().windowHandle())
            << "it belongs to the main window";
        ASSERT_TRUE(QTest::qWaitFor([&] { return !settings->windowHandle()->frameMargins().isNull(); }, 20000));
        (void)QTest::qWaitFor([&] { return available.contains(framed(*settings)); }, 5000);
        QTest::qWait(200);
        const QRect shown = framed(*settings);
        EXPECT_TRUE(available.contains(shown))
            << "frame at " << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height() << " on "
            << available.width() << "x" << available.height();
        EXPECT_TRUE(framed(window()).contains(shown.center())) << "over the main window";
        if (mainCentre.x() >= available.left() && mainCentre.y() <= available.bottom()) {
            // Where the screen leaves room, centred over it.
            const QRect room =
                available.adjusted(shown.width() / 2, shown.height() / 2, -shown.width() / 2, -shown.height() / 2);
            if (room.contains(mainCentre)) {
                EXPECT_LE((shown.center() - mainCentre).manhattanLength(), 4) << "centred over the main window";
            }
        }
        const QDir output(QDir::current().filePath(QStringLiteral("screenshots/window")));
        QDir().mkpath(output.path());
        EXPECT_TRUE(window().screen()->grabWindow(0).save(
            output.filePath(QStringLiteral("settings-over-main-%1-%2x%3.png")
                                .arg(QString::fromLatin1(c.name).replace(u' ', u'-'))
                                .arg(available.width())
                                .arg(available.height()))));
        QTest::keyClick(settings, Qt::Key_Escape);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !settings->isVisible(); }, 3000));
    }
    settle();
}

// ---- the real program ------------------------------------------------------------------------------------

// A machine for the program: a home with its settings and data folders, and a git project; an X display
// without a session bus (no address, an empty runtime folder); and a mark in the environment that every
// process the program starts inherits.
struct ProgramWorld {
    ProgramWorld() {
        fs::create_directories(directory.path() / "home/.config");
        fs::create_directories(directory.path() / "home/.local/share");
        fs::create_directories(directory.path() / "plain");
        fs::create_directories(directory.path() / "runtime");
        fs::permissions(directory.path() / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        project = (directory.path() / "project").string();
        fs::create_directories(project);
        directory.write("project/README.md", "# project\n");
        test::gitOutput(project, {"init", "-q", "-b", "main"});
        test::gitOutput(project, {"add", "-A"});
        test::gitOutput(project, {"-c", "user.name=Window Tester", "-c", "user.email=window@example.invalid", "-c",
                                  "commit.gpgsign=false", "commit", "-q", "--no-verify", "-m", "start"});
    }

    QProcessEnvironment environment(const std::string& path) const {
        QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
        const auto home = directory.path() / "home";
        variables.insert(QStringLiteral("HOME"), QString::fromStdString(home.string()));
        variables.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString((home / ".config").string()));
        variables.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString((home / ".local/share").string()));
        variables.insert(QStringLiteral("PATH"), QString::fromStdString(path));
        variables.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        variables.remove(QStringLiteral("TOLVARINE_QUIT_AFTER_EXPOSE"));
        variables.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        variables.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                         QString::fromStdString((directory.path() / "runtime").string()));
        const auto [name, value] = markEntry();
        variables.insert(name, value);
        // A sanitizer build's program: the toolkit's D-Bus thread can be overtaken at exit (see tests/lsan.supp).
        const auto separated = [](const QString& options) { return options.isEmpty() ? options : options + u':'; };
        variables.insert(QStringLiteral("ASAN_OPTIONS"), separated(variables.value(QStringLiteral("ASAN_OPTIONS"))) +
                                                             QStringLiteral("fast_unwind_on_malloc=0"));
        variables.insert(QStringLiteral("LSAN_OPTIONS"),
                         separated(variables.value(QStringLiteral("LSAN_OPTIONS"))) + QStringLiteral("suppressions=") +
                             QString::fromStdString(test::sourceDirectory() + "/tests/lsan.supp"));
        return variables;
    }
    std::pair<QString, QString> markEntry() const {
        return {QStringLiteral("TOLVARINE_TEST_PROGRAM_RUN"), QString::fromStdString(mark)};
    }
    /// The processes that carry this world's mark: those the program started and what they started.
    std::vector<pid_t> marked() const {
        return test::processesWithEnvironmentEntry("TOLVARINE_TEST_PROGRAM_RUN=" + mark);
    }

    test::TemporaryDirectory directory;
    std::string project;
    std::string mark = Uuid::random().text();
};

// Closing the window (here by SIGTERM, as a session's logout asks) while a git of the start runs, one that ignores
// SIGTERM and has started a child of its own: the roster inspection's in a git project, the sample project's first
// git in an empty home. The program ends within a bounded time and leaves nothing running that it started, on a
// display without a session bus too (where the toolkit and the keyring's client would start a bus that stays), and
// nothing of a sample it did not finish writing.
TEST_F(RealWindowTest, TheProgramLeavesNoChildRunningWhenItsWindowCloses) {
    struct Case {
        const char* name;
        bool inGitProject;
    };
    for (const auto& c : {Case{"a git project", true}, Case{"the first start in an empty home", false}}) {
        SCOPED_TRACE(c.name);
        ProgramWorld machine;
        const auto pids = machine.directory.path() / "git.pids";
        machine.directory.writeExecutable("bin/git",
                                          "#!/bin/sh\n"
                                          "trap '' TERM\n"
                                          "echo $$ >> '" +
                                              pids.string() +
                                              "'\n"
                                              "sleep 300 &\n"
                                              "echo $! >> '" +
                                              pids.string() +
                                              "'\n"
                                              "wait\n");
        QProcess program;
        program.setProcessEnvironment(machine.environment((machine.directory.path() / "bin").string() + ":" +
                                                          qEnvironmentVariable("PATH").toStdString()));
        program.setWorkingDirectory(
            QString::fromStdString(c.inGitProject ? machine.project : (machine.directory.path() / "home").string()));
        program.start(QString::fromStdString(test::builtProgram("../../app/tolvarine")), {});
        ASSERT_TRUE(program.waitForStarted(10000));
        const auto started = test::readPids(pids, 2, 60s);
        ASSERT_EQ(started.size(), 2u) << program.readAllStandardError().toStdString();

        // A bound for a hang, not a time the close must keep: a sanitizer build on a loaded machine is slow.
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        ASSERT_TRUE(program.waitForFinished(60000)) << "the program did not end";
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
        EXPECT_TRUE(test::waitUntilNoneRuns(started, 5s)) << "the git and its child are gone";
        const auto noneMarked = [&] { return machine.marked().empty(); };
        EXPECT_TRUE(QTest::qWaitFor(noneMarked, 5000)) << "still running: " << testing::PrintToString(machine.marked());
        const auto data = machine.directory.path() / "home/.local/share/Tolvarine";
        EXPECT_FALSE(fs::exists(data / "sample-project"));
        EXPECT_FALSE(fs::exists(data / "sample-project.partial"));
    }
}

// What the first window does not need is not loaded before it is shown: libcurl, libsecret (with the three dozen
// libraries they depend on) and libcrypto are opened when first used, and no image format plugin is loaded (reading
// a picture by name, as Fusion's group box and the menu bar's extension arrow would, loads them all); libsqlite3 is
// opened by the store, not before `main`. The loader says what it opens (LD_DEBUG=files).
TEST_F(RealWindowTest, TheFirstWindowIsShownWithoutTheHTTPAndKeyringLibrariesOrImagePlugins) {
    ProgramWorld machine;
    QProcess program;
    auto variables = machine.environment(qEnvironmentVariable("PATH").toStdString());
    variables.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
    program.setProcessEnvironment(variables);
    program.setWorkingDirectory(QString::fromStdString(machine.project));
    program.start(QString::fromStdString(test::builtProgram("../../app/tolvarine")),
                  {QStringLiteral("--quit-after-expose")});
    ASSERT_TRUE(program.waitForFinished(120000));
    ASSERT_EQ(program.exitCode(), 0);
    const std::string output = program.readAllStandardOutput().toStdString();
    ASSERT_NE(output.find("tolvarine: shown " + machine.project + "\n"), std::string::npos) << output;
    const std::string loaded = program.readAllStandardError().toStdString();
    ASSERT_NE(loaded.find("file=libQt6Widgets.so.6"), std::string::npos) << "the loader reported what it opened";
    for (const char* unneeded :
         {"file=libcurl.so", "file=libsecret-1.so", "file=libgio-2.0.so", "file=libcrypto.so", "/imageformats/"}) {
        EXPECT_EQ(loaded.find(unneeded), std::string::npos) << unneeded << " was loaded before the first window";
    }
    // libsqlite3 is opened by the store's worker, not by the loader.
    EXPECT_EQ(loaded.find("file=libsqlite3.so.0 [0];  needed by"), std::string::npos) << loaded;
}

// scripts/run, reusing the test build's program: a shown window in the sample project (started in a folder
// outside any git work tree) and in a git project.
TEST_F(RealWindowTest, TheRunCommandShowsTheWindowInTheSampleAndInAGitProject) {
    ProgramWorld machine;
    struct Case {
        const char* name;
        std::string folder;
        std::string shown;
    };
    const Case cases[] = {
        {"a plain folder", (machine.directory.path() / "plain").string(),
         (machine.directory.path() / "home/.local/share/Tolvarine/sample-project").string()},
        {"a git project", machine.project, machine.project},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess run;
        run.setProcessEnvironment(machine.environment(qEnvironmentVariable("PATH").toStdString()));
        run.setWorkingDirectory(QString::fromStdString(c.folder));
        run.start(
            QStringLiteral("bash"),
            {QString::fromStdString(test::sourceDirectory() + "/scripts/run"), QStringLiteral("--program"),
             QString::fromStdString(test::builtProgram("../../app/tolvarine")), QStringLiteral("--quit-after-expose")});
        ASSERT_TRUE(run.waitForFinished(120000));
        const QString output = QString::fromUtf8(run.readAllStandardOutput());
        EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
        EXPECT_TRUE(output.contains(QString::fromStdString("tolvarine: shown " + c.shown + "\n")))
            << output.toStdString();
    }
    EXPECT_EQ(test::gitOutput(machine.directory.path() / "home/.local/share/Tolvarine/sample-project",
                              {"rev-list", "--count", "HEAD"}),
              "1\n");
}

}  // namespace
}  // namespace tolvarine
