// The cloud access panel against the real hub (its keyring in memory): collapsed at first; the fields and the
// status and actions side by side from 760 points of the column's width and stacked below, stacked before the
// first measurement, the panel as high as what it shows in either; the fields write what is typed; the buttons follow
// the busy flag and the sync's conditions; the presentation's texts in the panel's language; and the sync rows.
#include "PanelProbe.hpp"
#include "PanelWorld.hpp"

#include "interface/SectionPanel.hpp"
#include "interface/StatusRow.hpp"
#include "interface/WorkbenchSecureField.hpp"
#include "panels/ElidingLabel.hpp"
#include "panels/SymbolLabel.hpp"
#include "panels/SyncStatusView.hpp"
#include "state/WorkspaceController.hpp"

#include <QBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace tolvarine {
namespace {

using test::shownIn;
using CloudArrangement = CloudAccessConfigurationLayout::Arrangement;

class SyncStatusViewTest : public testing::Test {
protected:
    SyncStatusViewTest() : view(new SyncStatusView(hub(), &world.window)) {}
    WorkbenchViewModel& hub() { return *world.viewModel; }
    void showExpanded() {
        world.window.show();
        view->disclosure()->click();
        test::processPendingEvents();
    }
    static QBoxLayout::Direction direction(QWidget* group) {
        return static_cast<QBoxLayout*>(group->layout())->direction();
    }

    test::PanelWorld world;
    SyncStatusView* view;
};

TEST_F(SyncStatusViewTest, TheArrangementIsInlineFrom760PointsAndStackedBelowAndBeforeAnyMeasurement) {
    EXPECT_EQ(view->availableContentWidth(), 0);
    EXPECT_EQ(view->layout().arrangement, CloudArrangement::stacked);
    EXPECT_EQ(direction(view->fields()), QBoxLayout::TopToBottom);
    const struct {
        double width;
        CloudArrangement arrangement;
        QBoxLayout::Direction direction;
        QSizePolicy::Policy buttons;
    } widths[] = {{759, CloudArrangement::stacked, QBoxLayout::TopToBottom, QSizePolicy::Expanding},
                  {760, CloudArrangement::inline_, QBoxLayout::LeftToRight, QSizePolicy::Fixed},
                  {759.9, CloudArrangement::stacked, QBoxLayout::TopToBottom, QSizePolicy::Expanding},
                  {1200, CloudArrangement::inline_, QBoxLayout::LeftToRight, QSizePolicy::Fixed}};
    for (const auto& row : widths) {
        view->setAvailableContentWidth(row.width);
        EXPECT_EQ(view->layout().arrangement, row.arrangement) << row.width;
        EXPECT_EQ(direction(view->fields()), row.direction) << row.width;
        EXPECT_EQ(direction(view->statusAndActions()), row.direction) << row.width;
        EXPECT_EQ(view->saveButton()->sizePolicy().horizontalPolicy(), row.buttons) << row.width;
        EXPECT_TRUE(view->layout().groupsAccessibilityChildren);
    }

    // Measured from the width the column is given, and steady there: laid out inline at 760, it stays so.
    showExpanded();
    const int inset = view->width() - view->contentColumn()->width();
    for (const int width : {759, 760, 759, 760}) {
        view->resize(width + inset, view->height());
        for (int turn = 0; turn < 5; ++turn) test::processPendingEvents();
        EXPECT_EQ(view->contentColumn()->width(), width);
        EXPECT_EQ(view->availableContentWidth(), width);
        EXPECT_EQ(view->layout().arrangement, width >= 760 ? CloudArrangement::inline_ : CloudArrangement::stacked)
            << width;
    }
}

// In a scrolled column as the window's, at narrow and wide widths in turn, one turn of the event loop after each
// resize: the panel is as high as what it shows in the arrangement of that width, every line as high as its text
// and no row further from the next than the layouts' spacing, whatever arrangement came before.
TEST_F(SyncStatusViewTest, ThePanelIsAsHighAsItsContentsInEveryArrangement) {
    auto* scroll = new QScrollArea(&world.window);
    auto* inner = new QWidget();
    auto* column = new QVBoxLayout(inner);
    column->addWidget(view);
    column->addStretch(1);
    scroll->setWidget(inner);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    (new QVBoxLayout(&world.window))->addWidget(scroll);
    hub().set<WorkbenchField::syncBaseURL>("https://sync.tolvarine.example/workers/task-snapshots");
    hub().set<WorkbenchField::syncProjectID>("uploader-retry");
    SyncRecord record = SyncRecord::initial(Uuid::random());
    record.status = SyncStatus::blocked;
    record.destination = "https://sync.tolvarine.example/workers/task-snapshots";
    record.lastAttemptAt = test::hubTestTime;
    record.notes = "Cloud sync blocked by remote status 409.";
    hub().set<WorkbenchField::syncRecords>({record});
    world.window.resize(480, 2000);
    showExpanded();
    ASSERT_TRUE(shownIn(view->guidance(), world.window));

    for (const int width : {480, 1920, 700, 1200, 759, 760, 480, 1920}) {
        world.window.resize(width, 2000);
        // One turn of the event loop: the window paints what it shows then.
        QCoreApplication::processEvents();
        const std::string at = std::to_string(width) + " px";
        // The rows of what is shown, from the widgets that hold no shown widget: their spans from top to bottom.
        std::vector<std::pair<int, int>> spans;
        for (QWidget* widget : view->findChildren<QWidget*>()) {
            if (!widget->isVisibleTo(&world.window)) continue;
            const auto children = widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
            if (std::any_of(children.begin(), children.end(),
                            [&](QWidget* child) { return child->isVisibleTo(&world.window); })) {
                continue;
            }
            if (auto* label = qobject_cast<ElidingLabel*>(widget)) {
                EXPECT_EQ(label->height(), label->heightForWidth(label->width()))
                    << at << ": " << label->objectName().toStdString() << " " << label->fullText().toStdString();
            }
            const int top = widget->mapTo(view, QPoint(0, 0)).y();
            spans.emplace_back(top, top + widget->height());
        }
        std::sort(spans.begin(), spans.end());
        int bottom = spans.front().second;
        for (const auto& [top, end] : spans) {
            // The credential group's margin above its first row and the column's spacing, at most.
            EXPECT_LE(top - bottom, 6 + SectionPanel::spacing) << at << ": a gap above the row at " << top;
            bottom = std::max(bottom, end);
        }
        EXPECT_EQ(view->height() - bottom, SectionPanel::padding) << at << ": room under the last row";
    }
}

TEST_F(SyncStatusViewTest, CollapsedAtFirstTheFieldsWriteWhatIsTypedAndTheButtonsFollowTheirConditions) {
    world.window.show();
    test::processPendingEvents();
    EXPECT_FALSE(view->showingProjectCredentials());
    EXPECT_TRUE(shownIn(view->findChild<QWidget*>(QStringLiteral("caption")), world.window));
    for (QWidget* hidden : std::initializer_list<QWidget*>{
             view->endpointField(), view->projectField(), view->secretField(), view->configurationRow(),
             view->credentialRow(), view->saveButton(), view->syncButton()}) {
        EXPECT_FALSE(shownIn(hidden, world.window)) << hidden->objectName().toStdString();
    }
    view->disclosure()->click();
    test::processPendingEvents();
    EXPECT_TRUE(view->showingProjectCredentials());
    EXPECT_TRUE(shownIn(view->secretField(), world.window));
    EXPECT_EQ(view->secretField()->echoMode(), QLineEdit::Password);

    // Nothing saved: the save is enabled all the same, the sync is not.
    EXPECT_TRUE(view->saveButton()->isEnabled());
    EXPECT_FALSE(view->syncButton()->isEnabled());
    EXPECT_EQ(view->saveButton()->text(), "Save Config");
    EXPECT_EQ(view->credentialRow()->value()->text(), "missing");

    view->endpointField()->setFocus();
    QTest::keyClicks(view->endpointField(), " https://sync.example/v1 ");
    view->projectField()->setFocus();
    QTest::keyClicks(view->projectField(), "proj-1");
    view->secretField()->setFocus();
    QTest::keyClicks(view->secretField(), "s3cret value");
    EXPECT_EQ(hub().state().syncBaseURL, " https://sync.example/v1 ") << "taken as typed";
    EXPECT_EQ(hub().state().syncProjectID, "proj-1");
    EXPECT_EQ(hub().state().syncSecretInput, "s3cret value");
    test::processPendingEvents();
    EXPECT_EQ(view->configurationRow()->value()->text(), "not saved");
    ASSERT_TRUE(shownIn(view->guidance(), world.window));
    EXPECT_EQ(view->guidance()->tint(), Tint::secondary);
    view->saveButton()->click();
    test::processPendingEvents();
    EXPECT_EQ(hub().state().statusMessage, "Cloud sync configuration saved; the secret is stored in Keychain");
    EXPECT_EQ(view->secretField()->text(), "") << "emptied after the save";
    EXPECT_EQ(view->credentialRow()->value()->text(), "available");
    EXPECT_EQ(view->configurationRow()->value()->text(), "saved");
    EXPECT_FALSE(shownIn(view->guidance(), world.window)) << "saved: no guidance";
    EXPECT_TRUE(view->syncButton()->isEnabled());
    // Edited after the save: the guidance warns in orange.
    view->projectField()->setFocus();
    QTest::keyClicks(view->projectField(), "-b");
    test::processPendingEvents();
    EXPECT_EQ(view->configurationRow()->value()->text(), "unsaved changes");
    ASSERT_TRUE(shownIn(view->guidance(), world.window));
    EXPECT_EQ(view->guidance()->tint(), Tint::orange);
    EXPECT_EQ(view->guidance()->systemImage(), "exclamationmark.triangle");
    EXPECT_FALSE(view->syncButton()->isEnabled()) << "no credential for the new id";

    hub().set<WorkbenchField::isBusy>(true);
    test::processPendingEvents();
    EXPECT_FALSE(view->saveButton()->isEnabled());
    EXPECT_FALSE(view->syncButton()->isEnabled());
    EXPECT_TRUE(shownIn(view->syncButton(), world.window)) << "disabled, still shown";
    hub().set<WorkbenchField::isBusy>(false);
    hub().set<WorkbenchField::syncProjectID>("proj-1");
    test::processPendingEvents();
    EXPECT_TRUE(view->syncButton()->isEnabled());
    hub().set<WorkbenchField::syncBaseURL>("not a url");
    test::processPendingEvents();
    EXPECT_FALSE(view->syncButton()->isEnabled());

    // In Chinese the presentation speaks Chinese.
    world.setLocale("zh-Hans");
    test::processPendingEvents();
    EXPECT_EQ(view->saveButton()->text(), "Save Config（保存配置）");
    EXPECT_EQ(view->disclosure()->accessibleName(), "项目凭据设置");
}

TEST_F(SyncStatusViewTest, SyncRowsShowStatusDestinationLastAttemptAndNotesInOrder) {
    world.window.show();
    SyncRecord first = SyncRecord::initial(Uuid::random());
    SyncRecord second = SyncRecord::initial(Uuid::random());
    second.status = SyncStatus::blocked;
    second.destination = "https://sync.example/v1";
    second.lastAttemptAt = test::hubTestTime;
    second.notes = "Remote copy is newer";
    hub().set<WorkbenchField::syncRecords>({});
    test::processPendingEvents();
    EXPECT_FALSE(shownIn(view->recordSection(), world.window)) << "no rows: no divider";

    hub().set<WorkbenchField::syncRecords>({first, second});
    test::processPendingEvents();
    ASSERT_EQ(view->recordBlocks().size(), 2u);
    const auto* block = view->recordBlocks()[0];
    EXPECT_EQ(block->status()->label()->text(), "task snapshot");
    EXPECT_EQ(block->status()->value()->text(), "localOnly");
    EXPECT_FALSE(shownIn(block->lastAttempt(), world.window)) << "never tried: three lines";
    block = view->recordBlocks()[1];
    EXPECT_EQ(block->status()->value()->text(), "blocked");
    EXPECT_EQ(block->destination()->fullText(), "https://sync.example/v1");
    EXPECT_TRUE(block->lastAttempt()->fullText().startsWith(QStringLiteral("Last attempt: ")));
    EXPECT_EQ(block->notes()->fullText(), "Remote copy is newer");
}

}  // namespace
}  // namespace tolvarine
