// The refresh path every panel takes: a panel refreshes at most once per turn and only for fields it shows,
// its bound text fields and pickers write what the user did and show the hub's value without moving a cursor
// or closing a list, and its rows are keyed by id. A panel scrolled out of sight refreshes in a later turn.
#include "PanelWorld.hpp"

#include "BusyFor.hpp"
#include "EventCount.hpp"

#include "interface/WorkbenchPicker.hpp"
#include "interface/WorkbenchText.hpp"
#include "interface/WorkbenchTextField.hpp"
#include "models/ModelProvider.hpp"
#include "panels/ElidingLabel.hpp"
#include "panels/FieldBinding.hpp"
#include "panels/KeyedRows.hpp"
#include "panels/PanelView.hpp"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <set>

#include <gtest/gtest.h>

namespace tolvarine {
namespace {

using test::PanelWorld;

// A panel of every kind of part: a bound prompt editor and name field, a bound picker, a status text and
// the known projects as rows keyed by their path.
class ProbePanel final : public PanelView {
public:
    explicit ProbePanel(WorkbenchViewModel& hub, QWidget* parent)
        : PanelView(hub, {WorkbenchField::statusMessage, WorkbenchField::projectCatalog}, parent),
          prompt(new WorkbenchTextField("Task", WorkbenchTextField::Axis::vertical, this)),
          name(new WorkbenchTextField("Name", WorkbenchTextField::Axis::horizontal, this)),
          provider(new WorkbenchPicker("Provider", this)),
          status(new WorkbenchText(std::string(), TextMode::verbatim, this)),
          rowLayout(new QVBoxLayout()),
          rows(*rowLayout) {
        auto* layout = new QVBoxLayout(this);
        for (QWidget* part : std::initializer_list<QWidget*>{prompt, name, provider, status}) layout->addWidget(part);
        layout->addLayout(rowLayout);
        provider->setOptions(FieldBinding::caseOptions<ModelProvider>());
        bindText<WorkbenchField::taskPrompt>(*prompt);
        bindText<WorkbenchField::customModelDisplayName>(*name);
        bindPicker<WorkbenchField::customModelProvider>(*provider);
        refreshAll();
    }

    void refresh(const WorkbenchFieldSet& changed) override {
        refreshes.push_back(changed);
        if (changed.contains(WorkbenchField::statusMessage)) status->setSource(value<WorkbenchField::statusMessage>());
        if (changed.contains(WorkbenchField::projectCatalog)) {
            rows.show(
                value<WorkbenchField::projectCatalog>(), [](const ProjectCatalogEntry& entry) { return entry.id(); },
                [](const ProjectCatalogEntry&) { return new ElidingLabel(1); },
                [](ElidingLabel& row, const ProjectCatalogEntry& entry) {
                    row.setFullText(QString::fromStdString(entry.displayName));
                });
        }
    }

    WorkbenchTextField* prompt;
    WorkbenchTextField* name;
    WorkbenchPicker* provider;
    WorkbenchText* status;
    QVBoxLayout* rowLayout;
    KeyedRows<ElidingLabel> rows;
    std::vector<WorkbenchFieldSet> refreshes;
};

class PanelViewTest : public testing::Test {
protected:
    PanelViewTest() : panel(new ProbePanel(hub(), &world.window)) {
        world.window.show();
        test::processPendingEvents();
    }
    WorkbenchViewModel& hub() { return *world.viewModel; }
    QLineEdit* nameEditor() const { return static_cast<QLineEdit*>(panel->name->editor()); }
    QPlainTextEdit* promptEditor() const { return static_cast<QPlainTextEdit*>(panel->prompt->editor()); }

    PanelWorld world;
    ProbePanel* panel;
};

TEST_F(PanelViewTest, TenHubChangesInOneTurnRefreshOnceAndCallNoSetter) {
    EXPECT_EQ(panel->refreshCount(), 1) << "the first refresh, in the constructor";
    EXPECT_EQ(panel->refreshes.front(), panel->shownFields());
    EXPECT_EQ(promptEditor()->toPlainText().toStdString(), hub().state().taskPrompt);

    const auto outcome = test::refreshesAfter(hub(), *panel, [&] { test::makeTenChanges(hub()); });
    EXPECT_EQ(outcome.refreshes, 1);
    EXPECT_EQ(outcome.laterHubChanges, 0);
    EXPECT_EQ(panel->status->text(), "Step 3");
    // Only the shown fields of the change reach the panel.
    EXPECT_EQ(panel->refreshes.back(), (WorkbenchFieldSet{WorkbenchField::taskPrompt, WorkbenchField::statusMessage}));

    // A change of nothing the panel shows does not refresh it.
    const auto unrelated = test::refreshesAfter(hub(), *panel, [&] {
        hub().set<WorkbenchField::diffCommentLine>("12");
        hub().set<WorkbenchField::selectedDiffFile>("a.cpp");
    });
    EXPECT_EQ(unrelated.refreshes, 0);
}

TEST_F(PanelViewTest, ATextFieldWritesWhatTheUserTypesAndKeepsItsCursorWhenTheHubEchoesIt) {
    QSignalSpy nameChanges(nameEditor(), &QLineEdit::textChanged);
    nameEditor()->setFocus();
    QTest::keyClicks(nameEditor(), "Local model");
    EXPECT_EQ(hub().state().customModelDisplayName, "Local model") << "every keystroke, at once";
    nameEditor()->setSelection(2, 3);
    const int typed = static_cast<int>(nameChanges.count());
    const auto echo = test::refreshesAfter(hub(), *panel, [] {});
    EXPECT_EQ(echo.laterHubChanges, 0);
    EXPECT_EQ(nameChanges.count(), typed) << "the hub's echo is not written back";
    EXPECT_EQ(nameEditor()->selectedText(), "cal");

    // The prompt editor, several lines: the same.
    promptEditor()->setFocus();
    promptEditor()->selectAll();
    QTest::keyClicks(promptEditor(), "Review the diff");
    QTest::keyClick(promptEditor(), Qt::Key_Return);
    QTest::keyClicks(promptEditor(), "and the tests");
    EXPECT_EQ(hub().state().taskPrompt, "Review the diff\nand the tests");
    QTextCursor cursor = promptEditor()->textCursor();
    cursor.setPosition(3);
    promptEditor()->setTextCursor(cursor);
    test::refreshesAfter(hub(), *panel, [] {});
    EXPECT_EQ(promptEditor()->textCursor().position(), 3);

    // A value the hub changed itself (an operation cleared the draft) is shown.
    const auto cleared = test::refreshesAfter(hub(), *panel, [&] {
        hub().set<WorkbenchField::customModelDisplayName>("");
        hub().set<WorkbenchField::taskPrompt>("Another task");
    });
    EXPECT_EQ(cleared.refreshes, 1);
    EXPECT_EQ(cleared.laterHubChanges, 0);
    EXPECT_EQ(nameEditor()->text(), "");
    EXPECT_EQ(promptEditor()->toPlainText(), "Another task");
}

TEST_F(PanelViewTest, APickerSetsOnlyTheUsersPickAndStaysOpenThroughARefresh) {
    auto* combo = panel->provider->comboBox();
    EXPECT_EQ(panel->provider->currentValue().toString().toStdString(), enumName(hub().state().customModelProvider));
    QSignalSpy picks(panel->provider, &WorkbenchPicker::selected);

    // The hub's choice is shown without a pick.
    const auto shown = test::refreshesAfter(
        hub(), *panel, [&] { hub().set<WorkbenchField::customModelProvider>(ModelProvider::anthropicClaude); });
    EXPECT_EQ(shown.refreshes, 1);
    EXPECT_EQ(shown.laterHubChanges, 0);
    EXPECT_EQ(panel->provider->currentValue(), QString::fromLatin1("anthropicClaude"));
    EXPECT_EQ(picks.count(), 0);

    // The user's pick reaches the hub.
    const int index = combo->findData(QString::fromLatin1("deepSeek"));
    ASSERT_GE(index, 0);
    combo->setCurrentIndex(index);
    emit combo->activated(index);
    EXPECT_EQ(hub().state().customModelProvider, ModelProvider::deepSeek);

    // An open list stays open while the hub changes, and the refilled options say nothing.
    combo->showPopup();
    ASSERT_TRUE(QTest::qWaitFor([&] { return combo->view()->isVisible(); }, 2000));
    const auto refilled = test::refreshesAfter(hub(), *panel, [&] {
        hub().set<WorkbenchField::customModelProvider>(ModelProvider::openAI);
        hub().set<WorkbenchField::statusMessage>("Routing");
    });
    panel->provider->setOptions(FieldBinding::caseOptions<ModelProvider>());
    EXPECT_EQ(refilled.laterHubChanges, 0);
    EXPECT_TRUE(combo->view()->isVisible());
    EXPECT_EQ(panel->provider->currentValue(), QString::fromLatin1("openAI"));
    EXPECT_EQ(picks.count(), 1);
    combo->hidePopup();
}

TEST_F(PanelViewTest, RowsAreKeyedByIdAndKeptAcrossRefreshes) {
    const auto entry = [](const char* name) {
        return ProjectCatalogEntry{name, std::string("/projects/") + name, {}, true};
    };
    const auto names = [&] {
        std::vector<std::string> shown;
        for (int index = 0; index < panel->rowLayout->count(); ++index) {
            shown.push_back(
                static_cast<ElidingLabel*>(panel->rowLayout->itemAt(index)->widget())->fullText().toStdString());
        }
        return shown;
    };
    test::refreshesAfter(hub(), *panel, [&] {
        hub().set<WorkbenchField::projectCatalog>({entry("alpha"), entry("beta"), entry("gamma")});
    });
    ASSERT_EQ(panel->rows.size(), 3u);
    ElidingLabel* beta = panel->rows.row("/projects/beta");
    QPointer<ElidingLabel> gamma = panel->rows.row("/projects/gamma");

    auto renamed = entry("beta");
    renamed.displayName = "beta (renamed)";
    test::refreshesAfter(hub(), *panel, [&] {
        hub().set<WorkbenchField::projectCatalog>({renamed, entry("delta"), entry("alpha")});
    });
    EXPECT_EQ(names(), (std::vector<std::string>{"beta (renamed)", "delta", "alpha"}));
    EXPECT_EQ(panel->rows.row("/projects/beta"), beta) << "the same row, updated in place";
    EXPECT_EQ(panel->rows.rows().size(), 3u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return gamma.isNull(); }, 2000)) << "the row of a gone id is deleted";
}

// A list whose records all change now and then (another project's queue) takes the rows it made before, kept out of
// sight in between, up to the number it keeps; the others are deleted.
TEST_F(PanelViewTest, RowsOfGoneIdsAreKeptOutOfSightForLaterRecords) {
    QWidget holder(&world.window);
    auto* layout = new QVBoxLayout(&holder);
    holder.setGeometry(0, 0, 300, 400);
    holder.show();
    KeyedRows<ElidingLabel> rows(*layout, KeyedRows<ElidingLabel>::Spare::reused, 3);
    int made = 0;
    const auto show = [&](std::vector<std::string> ids) {
        rows.show(
            ids, [](const std::string& id) { return id; },
            [&](const std::string&) {
                ++made;
                return new ElidingLabel(1);
            },
            [](ElidingLabel& row, const std::string& id) { row.setFullText(QString::fromStdString(id)); });
        test::processPendingEvents();
    };
    const auto shownTexts = [&] {
        std::vector<std::string> texts;
        int above = -1;
        for (int index = 0; index < layout->count(); ++index) {
            const auto* row = static_cast<ElidingLabel*>(layout->itemAt(index)->widget());
            EXPECT_TRUE(row->isVisible());
            EXPECT_GT(row->geometry().top(), above) << "laid out in order";
            above = row->geometry().bottom();
            texts.push_back(row->fullText().toStdString());
        }
        return texts;
    };

    show({"a", "b", "c", "d"});
    std::vector<QPointer<ElidingLabel>> first;
    for (ElidingLabel* row : rows.rows()) first.emplace_back(row);
    show({"e"});
    EXPECT_EQ(shownTexts(), std::vector<std::string>{"e"});
    for (const auto& row : first) {
        ASSERT_FALSE(row.isNull()) << "one reused, three kept";
        if (row != rows.row("e")) {
            EXPECT_TRUE(row->isHidden());
        }
    }

    show({"f", "g", "h", "i", "j"});
    EXPECT_EQ(shownTexts(), (std::vector<std::string>{"f", "g", "h", "i", "j"}));
    EXPECT_EQ(made, 5) << "the four of the first showing and one more";

    std::vector<QPointer<ElidingLabel>> last;
    for (ElidingLabel* row : rows.rows()) last.emplace_back(row);
    show({});
    EXPECT_EQ(layout->count(), 0);
    const auto alive = [&] {
        return std::count_if(last.begin(), last.end(), [](const auto& row) { return !row.isNull(); });
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return alive() == 3; }, 2000)) << "three kept, two deleted: " << alive();
}

// New rows of a shown panel are shown by the refresh that made them, together. Left to Qt, a row added to a shown
// widget's layout shows itself in a later turn, and each such showing lays out the panel and all that holds it again.
// Until the panel is laid out in a later turn, no new row draws at the top of the panel over its first parts: rows that
// join a list that has rows stand in its place at once, at its width, below the rows before them; the first rows of a
// list are below the panel's other parts or out of its sight.
TEST_F(PanelViewTest, NewRowsAreShownTogetherInTheListsPlace) {
    const auto entries = [](std::initializer_list<int> numbers) {
        std::vector<ProjectCatalogEntry> made;
        for (const int number : numbers) {
            const std::string name = "project" + std::to_string(number);
            made.push_back({name, "/projects/" + name, {}, true});
        }
        return made;
    };
    const auto geometries = [&] {
        std::vector<std::pair<QString, QRect>> placed;
        for (const ElidingLabel* row : panel->rows.rows()) {
            placed.emplace_back(row->fullText(), row->isVisible() ? row->geometry() : QRect());
        }
        return placed;
    };
    std::set<QString> shownBefore;
    for (const auto& shown : {entries({0, 1, 2, 3, 4, 5, 6, 7}), entries({0, 1, 8, 9, 2, 3, 4, 5, 6, 7, 10})}) {
        const bool joining = !shownBefore.empty();
        std::vector<std::pair<QString, QRect>> atTheRefresh;
        const auto connection = QObject::connect(panel, &PanelView::refreshed, [&] { atTheRefresh = geometries(); });
        test::EventCount layouts(QEvent::LayoutRequest);
        panel->installEventFilter(&layouts);
        test::refreshesAfter(hub(), *panel, [&] { hub().set<WorkbenchField::projectCatalog>(shown); });
        QObject::disconnect(connection);
        panel->removeEventFilter(&layouts);
        EXPECT_EQ(layouts.count, 1) << "the panel laid out once";
        const auto settled = geometries();
        ASSERT_EQ(atTheRefresh.size(), shown.size());
        ASSERT_EQ(settled.size(), shown.size());
        int above = panel->status->geometry().bottom();
        for (std::size_t index = 0; index < settled.size(); ++index) {
            const auto& [name, geometry] = atTheRefresh[index];
            if (!shownBefore.contains(name)) {
                SCOPED_TRACE(name.toStdString());
                EXPECT_TRUE(geometry.isValid()) << "shown by the refresh";
                if (!joining) {
                    EXPECT_TRUE(!panel->rect().intersects(geometry) || geometry.top() > above)
                        << "out of sight, or below the panel's other parts";
                    continue;
                }
                EXPECT_GT(geometry.top(), above) << "below the panel's other parts and the rows before it";
                EXPECT_EQ(geometry.left(), settled[index].second.left());
                EXPECT_EQ(geometry.width(), settled[index].second.width());
            }
            above = geometry.bottom();
            shownBefore.insert(name);
        }
    }
}

/// Panels made by `make(column)` one below the other, in a column that scrolls in the world's window of 600 × 400.
template <typename Make>
QScrollArea* scrollingColumn(PanelWorld& world, int count, Make&& make) {
    auto* area = new QScrollArea();
    auto* column = new QWidget();
    auto* columnLayout = new QVBoxLayout(column);
    for (int index = 0; index < count; ++index) columnLayout->addWidget(make(index, column));
    area->setWidgetResizable(true);
    area->setWidget(column);
    (new QVBoxLayout(&world.window))->addWidget(area);
    world.window.resize(600, 400);
    world.window.show();
    test::processPendingEvents();
    return area;
}

// A change that many panels of a column show (a switch to another project) refreshes at once only those the user sees;
// the ones scrolled out of sight refresh in later turns, one the user scrolled to meanwhile first, each once, and each
// then shows the hub's value.
TEST(PanelSightTest, PanelsOutOfSightRefreshInLaterTurnsOneScrolledIntoSightFirst) {
    PanelWorld world;
    WorkbenchViewModel& hub = *world.viewModel;
    std::vector<ProbePanel*> panels;
    QScrollArea* area = scrollingColumn(world, 5, [&](int, QWidget* column) {
        auto* panel = new ProbePanel(hub, column);
        panel->setMinimumHeight(600);
        panels.push_back(panel);
        return panel;
    });
    ASSERT_GT(panels[1]->y(), area->viewport()->height()) << "only the first panel in sight";

    const auto counts = [&] {
        std::vector<int> counted;
        for (const ProbePanel* panel : panels) counted.push_back(panel->refreshCount());
        return counted;
    };
    const std::vector<int> before = counts();
    std::vector<int> atTheChange;
    std::vector<bool> waitingAtTheChange;
    std::vector<int> laterOrder;
    for (int index = 1; index < 5; ++index) {
        QObject::connect(panels[static_cast<std::size_t>(index)], &PanelView::refreshed,
                         [&, index] { laterOrder.push_back(index); });
    }
    // Made after the panels': runs when they have all had the signal, in the same turn.
    const auto connection = QObject::connect(&hub, &WorkbenchViewModel::changed, [&] {
        atTheChange = counts();
        for (const ProbePanel* panel : panels) waitingAtTheChange.push_back(panel->refreshWaiting());
        // The user scrolls to the fourth panel before the others' turns came.
        area->verticalScrollBar()->setValue(panels[3]->y());
    });
    hub.set<WorkbenchField::statusMessage>("Switched to the large project");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !atTheChange.empty(); }, 10000));
    QObject::disconnect(connection);

    EXPECT_EQ(atTheChange[0], before[0] + 1) << "the panel in sight refreshes in the turn of the change";
    EXPECT_EQ(panels[0]->status->text(), "Switched to the large project");
    for (std::size_t index = 1; index < 5; ++index) {
        EXPECT_EQ(atTheChange[index], before[index]) << "panel " << index << " is out of sight";
        EXPECT_TRUE(waitingAtTheChange[index]) << "panel " << index;
    }
    test::waitForPanelCards();
    EXPECT_EQ(laterOrder, (std::vector<int>{3, 1, 2, 4}))
        << "the one scrolled into sight first, then in order, once each";
    for (const ProbePanel* panel : panels) {
        EXPECT_EQ(panel->status->text(), "Switched to the large project");
        EXPECT_FALSE(panel->refreshWaiting());
        EXPECT_EQ(panel->refreshes.back(), WorkbenchFieldSet{WorkbenchField::statusMessage});
    }
}

/// A panel out of sight whose refresh costs `cost` of the GUI thread's own time; `refreshed` is called at each.
class CostlyPanel final : public PanelView {
public:
    CostlyPanel(WorkbenchViewModel& hub, QWidget* parent, std::chrono::milliseconds cost)
        : PanelView(hub, {WorkbenchField::statusMessage}, parent), m_cost(cost) {
        setMinimumHeight(600);
        refreshAll();
    }
    std::function<void()> refreshed;

protected:
    void refresh(const WorkbenchFieldSet&) override {
        test::busyFor(m_cost);
        if (refreshed) refreshed();
    }

private:
    std::chrono::milliseconds m_cost;
};

// Panels differ in cost by what they hold. Cheap panels out of sight, then costly ones of 30 ms each: the slice that
// meets the first costly ones is allowed as many panels as the cheap ones before fit in its budget. Were that count
// all that held it, it would refresh four costly panels in one turn, 120 ms in a budget of 8.
TEST(PanelSightTest, ASliceOfWaitingPanelsStopsAtTheTimeItsPanelsWereAllowed) {
    PanelWorld world;
    WorkbenchViewModel& hub = *world.viewModel;
    std::vector<CostlyPanel*> costly;
    scrollingColumn(world, 19, [&](int index, QWidget* column) {
        const bool cheap = index < 13;
        auto* panel = new CostlyPanel(hub, column, std::chrono::milliseconds(cheap ? 0 : 30));
        if (!cheap) costly.push_back(panel);
        return panel;
    });

    // Each pass of the event loop runs one turn of slices at most.
    int pass = 0;
    std::map<int, int> costlyInPass;
    for (CostlyPanel* panel : costly) panel->refreshed = [&] { ++costlyInPass[pass]; };
    hub.set<WorkbenchField::statusMessage>("Switched to the large project");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline &&
           (costlyInPass.empty() || PanelView::refreshesWaiting() || TurnBudget::panels()->pending())) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        ++pass;
    }
    int refreshed = 0;
    int mostAtOnce = 0;
    for (const auto& [at, count] : costlyInPass) {
        refreshed += count;
        mostAtOnce = std::max(mostAtOnce, count);
    }
    EXPECT_EQ(refreshed, 6) << "each costly panel once";
    // The slice stops once its panels took the time the cheap ones before would have: after the first costly one, or
    // the second on a machine so slow that a cheap panel's refresh costs over a few milliseconds.
    EXPECT_LE(mostAtOnce, 2);
}

}  // namespace
}  // namespace tolvarine
