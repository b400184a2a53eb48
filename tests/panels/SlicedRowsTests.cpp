// Rows built a slice at a time: a long list is built over turns of the event loop, and a refresh while it is built
// neither doubles nor loses a row, lands on rows not built yet, keeps the rows already made and never shows a row
// whose record went. The cards of a grid built so keep the columns and cells they first take.
#include "panels/SlicedRows.hpp"

#include "BusyFor.hpp"
#include "EventCount.hpp"
#include "ScreenMatchesDrawing.hpp"

#include "panels/AdaptiveGridLayout.hpp"

#include "interface/SectionPanel.hpp"

#include <gtest/gtest.h>

#include <QColor>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMoveEvent>
#include <QPalette>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QSize>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tolvarine {
namespace {

using test::busyFor;

struct Record {
    std::string key;
    std::string text;
};

class SlicedList : public QWidget {
public:
    /// With `turns`, its slices share them with other lists; with `wholeRemovals`, more rows of records that went
    /// than that are deleted a slice at a time; with `wholeUpdates`, a refresh updates so many rows that exist and
    /// leaves the others to slices.
    explicit SlicedList(TurnBudget* turns = nullptr,
                        std::size_t wholeRemovals = std::numeric_limits<std::size_t>::max(),
                        std::size_t wholeUpdates = std::numeric_limits<std::size_t>::max())
        : m_layout(new QVBoxLayout),
          // No time for more than one new row a slice; two at once in a refresh.
          m_rows(*m_layout, *this, [this] { refresh(); },
                 {.budget = std::chrono::milliseconds(0),
                  .firstRows = 1,
                  .mostRows = 1,
                  .wholeRows = 2,
                  .wholeRemovals = wholeRemovals,
                  .wholeUpdates = wholeUpdates,
                  .turns = turns}) {
        auto* layout = new QVBoxLayout(this);
        layout->addLayout(m_layout);
    }

    /// Shown on the screen, as a list in a window is.
    bool exposed() {
        resize(300, 400);
        show();
        return QTest::qWaitForWindowExposed(this);
    }

    void refresh() {
        ++shows;
        m_rows.show(
            records,
            [this](const Record& record) {
                ++keys;
                return record.key;
            },
            [this](const Record& record) {
                auto* label = new QLabel(this);
                label->setWordWrap(true);
                label->setObjectName(QString::fromStdString(record.key));
                ++made[record.key];
                return label;
            },
            [](QLabel& label, const Record& record) { label.setText(QString::fromStdString(record.text)); });
    }

    /// The keys and texts of the rows shown, in order.
    std::vector<std::pair<std::string, std::string>> shown() const {
        std::vector<std::pair<std::string, std::string>> rows;
        for (auto* row : m_rows.rows()) {
            if (row->isVisible()) rows.emplace_back(row->objectName().toStdString(), row->text().toStdString());
        }
        return rows;
    }
    std::vector<std::pair<std::string, std::string>> expected() const {
        std::vector<std::pair<std::string, std::string>> rows;
        for (const auto& record : records) rows.emplace_back(record.key, record.text);
        return rows;
    }
    QLabel* row(const std::string& key) const { return m_rows.row(key); }
    bool complete() const { return m_rows.complete(); }
    std::size_t size() const { return m_rows.size(); }

    std::vector<Record> records;
    int shows = 0;
    /// How often a record's key was worked out.
    std::size_t keys = 0;
    std::map<std::string, int> made;

private:
    QVBoxLayout* m_layout;
    SlicedRows<QLabel> m_rows;
};

/// Counts the moves, resizes and drawings of the widgets it watches.
class Watch : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Move || event->type() == QEvent::Resize) ++geometry[watched];
        if (event->type() == QEvent::Paint) ++paints[watched];
        // Qt sends a move with each resize, from the place it keeps.
        if (event->type() == QEvent::Move) {
            const auto* move = static_cast<QMoveEvent*>(event);
            if (move->pos() != move->oldPos()) ++moves[watched];
        }
        return false;
    }
    std::map<QObject*, int> geometry;
    std::map<QObject*, int> moves;
    std::map<QObject*, int> paints;
};

std::vector<Record> records(int count) {
    std::vector<Record> made;
    for (int index = 0; index < count; ++index) made.push_back({"row" + std::to_string(index), "first"});
    return made;
}

struct Change {
    const char* what;
    std::function<void(std::vector<Record>&)> apply;
};

TEST(SlicedRowsTest, ARefreshWhileALongListIsBuiltLandsOnEveryRowAndKeepsTheRowsMade) {
    const std::vector<Change> changes = {
        {"a record not built yet changes", [](auto& records) { records[9].text = "changed"; }},
        {"a built record changes", [](auto& records) { records[0].text = "changed"; }},
        {"a built record goes", [](auto& records) { records.erase(records.begin() + 1); }},
        {"a record not built yet goes", [](auto& records) { records.erase(records.begin() + 10); }},
        {"a new record comes first",
         [](auto& records) {
             records.insert(records.begin(), {"new", "first"});
         }},
        {"the order turns round", [](auto& records) { std::reverse(records.begin(), records.end()); }},
        {"every record goes", [](auto& records) { records.clear(); }},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.what);
        SlicedList list;
        ASSERT_TRUE(list.exposed());

        // Too many for the refresh: it makes none, and the slices one a turn.
        list.records = records(12);
        list.refresh();
        EXPECT_FALSE(list.complete());
        EXPECT_EQ(list.size(), 0u);
        ASSERT_TRUE(QTest::qWaitFor([&] { return list.size() >= 3; }, 20000));
        EXPECT_LT(list.size(), 12u) << "a row a turn";
        std::map<std::string, QLabel*> built;
        for (const auto& record : list.records) {
            if (auto* row = list.row(record.key)) built.emplace(record.key, row);
        }

        change.apply(list.records);
        list.refresh();
        ASSERT_TRUE(QTest::qWaitFor([&] { return list.complete(); }, 20000));
        QCoreApplication::processEvents();

        EXPECT_EQ(list.shown(), list.expected());
        for (const auto& [key, times] : list.made) EXPECT_EQ(times, 1) << key << " made once";
        for (const auto& record : list.records) {
            if (built.contains(record.key)) {
                EXPECT_EQ(list.row(record.key), built.at(record.key)) << "kept";
            }
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(list.findChildren<QLabel*>().size(), list.records.size()) << "the rows of records that went are gone";
    }
}

// A refresh that changes every record of a long list updates its first rows at once and leaves the others to slices
// of their own (every text of a long list shown again takes longer than a turn may); a refresh meanwhile and the rows
// of records that come or go land as in any refresh, and the list is complete once every row shows its record.
TEST(SlicedRowsTest, ARefreshOfALongListUpdatesItsFirstRowsAtOnceAndTheOthersInLaterTurns) {
    SlicedList list(nullptr, std::numeric_limits<std::size_t>::max(), 3);
    ASSERT_TRUE(list.exposed());
    list.records = records(12);
    list.refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list.complete(); }, 20000));
    std::map<std::string, QLabel*> built;
    for (const auto& record : list.records) built.emplace(record.key, list.row(record.key));

    for (auto& record : list.records) record.text = "second";
    list.refresh();
    EXPECT_FALSE(list.complete());
    std::vector<std::string> texts;
    for (const auto& record : list.records) texts.push_back(list.row(record.key)->text().toStdString());
    EXPECT_EQ(texts, (std::vector<std::string>{"second", "second", "second", "first", "first", "first", "first",
                                               "first", "first", "first", "first", "first"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return list.row("row5")->text() == "second"; }, 20000));

    // Another refresh before the slices are through: a record changes, one goes, one comes.
    for (auto& record : list.records) record.text = "third";
    list.records.erase(list.records.begin() + 7);
    list.records.push_back({"new", "third"});
    list.refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list.complete(); }, 20000));
    QCoreApplication::processEvents();
    EXPECT_EQ(list.shown(), list.expected());
    for (const auto& record : list.records) {
        if (built.contains(record.key)) {
            EXPECT_EQ(list.row(record.key), built.at(record.key)) << "kept";
        }
    }
    for (const auto& [key, times] : list.made) EXPECT_EQ(times, 1) << key << " made once";
}

/// As in the window: the list in a panel, in a column with more below it, in a scroll area; its first rows shown.
struct InAColumn {
    QScrollArea area;
    QWidget* column = new QWidget;
    SectionPanel* panel = new SectionPanel("Panel", "doc");
    SlicedList* list = new SlicedList;

    InAColumn() {
        area.setWidgetResizable(true);
        area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        auto* columnLayout = new QVBoxLayout(column);
        columnLayout->addWidget(new QLabel(QStringLiteral("Above the panel")));
        panel->contentLayout()->addWidget(list);
        panel->contentLayout()->addWidget(new QLabel(QStringLiteral("Below the list")));
        columnLayout->addWidget(panel);
        columnLayout->addWidget(new QLabel(QStringLiteral("Below the panel")));
        columnLayout->addStretch(1);
        area.setWidget(column);
    }

    /// Shown, with the first of 12 rows built; the rows then shown.
    std::vector<QLabel*> firstRows(QSize size) {
        area.resize(size);
        area.show();
        if (!QTest::qWaitForWindowExposed(&area)) return {};
        list->records = records(12);
        for (auto& record : list->records) record.text = "a row whose text is long enough to be broken into lines";
        list->refresh();
        if (!QTest::qWaitFor([&] { return list->size() >= 2; }, 20000)) return {};
        QCoreApplication::processEvents();
        std::vector<QLabel*> shown;
        for (auto* row : list->findChildren<QLabel*>()) {
            if (row->isVisible()) shown.push_back(row);
        }
        return shown;
    }

    bool built() {
        if (!QTest::qWaitFor([&] { return list->complete(); }, 20000)) return false;
        for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
        return true;
    }
};

TEST(SlicedRowsTest, RowsAlreadyShownDoNotMoveWhileLaterSlicesAddRows) {
    InAColumn shown;
    const auto rows = shown.firstRows({300, 500});
    ASSERT_FALSE(rows.empty());
    Watch watch;
    for (auto* row : rows) row->installEventFilter(&watch);
    // Nor do the widgets that hold them move: they only grow.
    const std::vector<QWidget*> holders{shown.list, shown.panel, shown.column};
    for (QWidget* holder : holders) holder->installEventFilter(&watch);
    ASSERT_LT(shown.list->size(), 12u);

    ASSERT_TRUE(shown.built());
    EXPECT_EQ(shown.list->shown(), shown.list->expected());
    for (auto* row : rows) {
        EXPECT_EQ(watch.geometry[row], 0) << row->objectName().toStdString() << " moved";
    }
    for (QWidget* holder : holders) {
        EXPECT_EQ(watch.moves[holder], 0) << holder->metaObject()->className() << " moved";
    }
}

TEST(SlicedRowsTest, LaterSlicesDrawOnlyWhatTheyAddAndTheScreenMatchesAFreshDrawing) {
    InAColumn shown;
    // The panel's rounded corners stand out from the column behind it.
    QPalette palette = shown.panel->palette();
    palette.setColor(QPalette::Window, QColor(200, 60, 60));
    shown.panel->setPalette(palette);
    // Tall enough that every row stays in sight.
    const auto rows = shown.firstRows({320, 1400});
    ASSERT_FALSE(rows.empty());
    Watch watch;
    for (auto* row : rows) row->installEventFilter(&watch);
    ASSERT_LT(shown.list->size(), 12u);

    ASSERT_TRUE(shown.built());
    for (auto* row : rows) {
        EXPECT_EQ(watch.paints[row], 0) << row->objectName().toStdString() << " was drawn again";
    }
    // What the screen holds (the parts drawn slice by slice) is what drawing the whole window at once gives: the
    // panel's old bottom corners were filled and its new ones rounded.
    const auto differing = [&] { return test::pixelsUnlikeAFreshDrawing(shown.area); };
    EXPECT_EQ(differing(), 0);

    // Rows that go and rows that come in one refresh: the panel shrinks as it is laid out.
    shown.list->records.resize(3);
    shown.list->records.push_back({"new0", "a new row"});
    shown.list->records.push_back({"new1", "another new row"});
    shown.list->refresh();
    ASSERT_TRUE(shown.built());
    EXPECT_EQ(shown.list->shown(), shown.list->expected());
    EXPECT_EQ(differing(), 0);
}

TEST(SlicedRowsTest, AShortListIsMadeByTheRefreshAndAWholeListWaitsForNothing) {
    SlicedList list;
    ASSERT_TRUE(list.exposed());

    list.records = records(2);
    list.refresh();
    EXPECT_TRUE(list.complete());
    EXPECT_EQ(list.shown(), list.expected());

    // Two more on a list that is whole: still few enough for the refresh.
    list.records = records(4);
    list.records[0].text = "changed";
    list.refresh();
    EXPECT_TRUE(list.complete());
    EXPECT_EQ(list.shown(), list.expected());

    const int shows = list.shows;
    list.keys = 0;
    list.refresh();
    for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
    EXPECT_EQ(list.shows, shows + 1) << "no slice waits";
    EXPECT_EQ(list.made.size(), 4u);
    EXPECT_EQ(list.keys, 4u) << "each record's key worked out once";
}

// Broken or hostile records may repeat an id: each record is shown all the same, the first with the id's row and
// the others with rows of their own, whether the list is built in slices or at once.
TEST(SlicedRowsTest, RecordsThatRepeatAnIdAreEachShown) {
    SlicedList list;
    ASSERT_TRUE(list.exposed());
    for (const auto& repeated : std::vector<std::vector<Record>>{
             {{"a", "one"}, {"a", "two"}, {"b", "three"}},
             {{"a", "one"}, {"b", "two"}, {"a", "three"}, {"a", "four"}},
             {{"c", "one"}, {"c", "two"}},
         }) {
        list.records = repeated;
        list.refresh();
        ASSERT_TRUE(QTest::qWaitFor([&] { return list.complete(); }, 5000));
        EXPECT_EQ(list.shown(), list.expected());
        // A refresh of the whole list, kept rows and all, and one with a repeated record's text changed.
        list.refresh();
        EXPECT_EQ(list.shown(), list.expected());
        list.records.back().text = "changed";
        list.refresh();
        ASSERT_TRUE(QTest::qWaitFor([&] { return list.complete(); }, 5000));
        EXPECT_EQ(list.shown(), list.expected());
    }
}

TEST(SlicedRowsTest, ListsSharingTurnsBuildWithinOneBudgetATurnFromTheTopDown) {
    /// Of the rows each list added since the refresh.
    using Holds = std::function<bool(bool upperComplete, std::size_t upperAdded, std::size_t lowerAdded)>;
    const Holds upperFirst = [](bool upperComplete, std::size_t, std::size_t lowerAdded) {
        return lowerAdded == 0 || upperComplete;
    };
    const Holds together = [](bool, std::size_t upperAdded, std::size_t lowerAdded) {
        return upperAdded == lowerAdded;
    };
    const Holds anything = [](bool, std::size_t, std::size_t) { return true; };
    struct Case {
        const char* what;
        std::chrono::milliseconds budget;
        /// While the lists are built first, and while each grows once both costs are known.
        Holds first;
        Holds grown;
    };
    for (const auto& [what, budget, first, grown] : {
             // No item fits: each turn builds for one list, the upper one until it is whole.
             Case{"no item fits", std::chrono::milliseconds(0), upperFirst, upperFirst},
             // Room for both: once each list's cost is known, both build in the same turns.
             Case{"room for both", std::chrono::milliseconds(2000), anything, together},
         }) {
        TurnBudget turns(budget);
        SlicedList upper(&turns);
        SlicedList lower(&turns);
        ASSERT_TRUE(upper.exposed());
        ASSERT_TRUE(lower.exposed());
        for (const int count : {5, 8}) {
            const auto& holds = count == 5 ? first : grown;
            const std::size_t upperBefore = upper.size();
            const std::size_t lowerBefore = lower.size();
            upper.records = records(count);
            lower.records = records(count);
            upper.refresh();
            lower.refresh();
            EXPECT_TRUE(turns.pending()) << what;
            // Every turn is looked at: the slices of one turn run in one timer event.
            bool held = true;
            while (!upper.complete() || !lower.complete()) {
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
                held = held && holds(upper.complete(), upper.size() - upperBefore, lower.size() - lowerBefore);
            }
            EXPECT_TRUE(held) << what << ", " << count << " rows";
            EXPECT_FALSE(turns.pending()) << what;
            EXPECT_EQ(upper.shown(), upper.expected()) << what;
            EXPECT_EQ(lower.shown(), lower.expected()) << what;
        }
    }
}

TEST(SlicedRowsTest, ManyRowsOfRecordsThatWentAreHiddenAtOnceAndDeletedOverSeveralTurns) {
    SlicedList list(nullptr, 2);
    ASSERT_TRUE(list.exposed());
    list.records = records(12);
    list.refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list.complete(); }, 20000));
    const auto labels = [&] { return static_cast<std::size_t>(list.findChildren<QLabel*>().size()); };
    ASSERT_EQ(labels(), 12u);

    // Two go: deleted at once.
    list.records.resize(10);
    list.refresh();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(labels(), 10u);

    // All ten: none is shown any more, and they are deleted over several turns, the first of them eight.
    list.records.clear();
    list.refresh();
    EXPECT_TRUE(list.shown().empty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(labels(), 10u) << "none deleted by the refresh";
    // Each turn's slice: eight before their cost is known, then the one a budget of nothing allows. Each turn is a
    // timer's event, and one wait for events may handle several on a busy machine: the rows are counted before
    // every timer event, once the deletions of the turn before are done.
    std::vector<std::size_t> counts{labels()};
    const auto count = [&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (labels() != counts.back()) counts.push_back(labels());
    };
    test::EventCount timers(QEvent::Timer);
    timers.before = count;
    QCoreApplication::instance()->installEventFilter(&timers);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (labels() > 0 && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        count();
    }
    QCoreApplication::instance()->removeEventFilter(&timers);
    EXPECT_EQ(counts, (std::vector<std::size_t>{10, 2, 1, 0}));
}

/// A list whose rows of records that went are deleted a slice at a time; deleting a row whose text is "costly" costs
/// 5 ms, and each deletion is told to `deleted`.
class DeletingList : public QWidget {
public:
    explicit DeletingList(std::function<void(bool costly)> deleted)
        : m_deleted(std::move(deleted)),
          m_layout(new QVBoxLayout),
          m_rows(*m_layout, *this, [this] { refresh(); },
                 {.budget = std::chrono::milliseconds(8),
                  .firstRows = 1,
                  .mostRows = 64,
                  .wholeRows = 0,
                  .wholeRemovals = 2}) {
        auto* layout = new QVBoxLayout(this);
        layout->addLayout(m_layout);
    }

    void refresh() {
        m_rows.show(
            records, [](const Record& record) { return record.key; },
            [this](const Record& record) { return new Row(record.text == "costly", m_deleted, this); },
            [](QLabel& label, const Record& record) { label.setText(QString::fromStdString(record.key)); });
    }
    bool complete() const { return m_rows.complete(); }

    std::vector<Record> records;

private:
    class Row : public QLabel {
    public:
        Row(bool costly, std::function<void(bool)>& deleted, QWidget* parent)
            : QLabel(parent), m_costly(costly), m_deleted(deleted) {}
        ~Row() override {
            if (m_costly) busyFor(std::chrono::milliseconds(5));
            m_deleted(m_costly);
        }

    private:
        bool m_costly;
        std::function<void(bool)>& m_deleted;
    };

    std::function<void(bool)> m_deleted;
    QVBoxLayout* m_layout;
    SlicedRows<QLabel> m_rows;
};

TEST(SlicedRowsTest, ASliceOfRowsCostlierToDeleteThanTheRowsBeforeStopsAtTheTimeTheyWereAllowed) {
    // Forty cheap rows go, then forty whose deletion costs 5 ms each: the first slice of those is allowed as many as
    // the cheap ones fit in the budget. Were their count all that held it, it would delete dozens of them, 100 ms
    // and more in a budget of 8.
    int pass = 0;
    std::map<int, int> costlyInPass;
    int deleted = 0;
    DeletingList list([&](bool costly) {
        ++deleted;
        if (costly) ++costlyInPass[pass];
    });
    list.resize(300, 400);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    for (const std::string text : {"cheap", "costly"}) {
        SCOPED_TRACE(text);
        list.records.clear();
        for (int index = 0; index < 40; ++index) list.records.push_back({text + std::to_string(index), text});
        list.refresh();
        ASSERT_TRUE(QTest::qWaitFor([&] { return list.complete(); }, 20000));
        deleted = 0;
        list.records.clear();
        list.refresh();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (deleted < 40 && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
            ++pass;
        }
        EXPECT_EQ(deleted, 40);
    }
    int mostAtOnce = 0;
    for (const auto& [at, count] : costlyInPass) mostAtOnce = std::max(mostAtOnce, count);
    // The slice stops once its deletions took the time the cheap ones before would have: after the first costly one,
    // or the second on a machine so slow that a cheap row's deletion costs over a few milliseconds.
    EXPECT_LE(mostAtOnce, 2);
}

// Many rows of records that went leave the list's sight at once without being hidden one by one (hiding a row makes an
// accessibility interface for every widget it holds, a screen reader or none); the focus leaves the row that had it,
// as it leaves a hidden row.
TEST(SlicedRowsTest, ManyRowsOfRecordsThatWentLeaveSightAtOnceUnhiddenAndTheFocusWithThem) {
    SlicedList list(nullptr, 2);
    auto* below = new QLineEdit(&list);
    list.layout()->addWidget(below);
    ASSERT_TRUE(list.exposed());
    list.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&list));
    list.records = records(6);
    list.refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list.complete(); }, 20000));
    std::vector<QPointer<QLabel>> rows;
    for (const Record& record : list.records) rows.emplace_back(list.row(record.key));
    QLabel* focused = rows[2];
    focused->setFocusPolicy(Qt::StrongFocus);
    focused->setFocus();
    ASSERT_TRUE(focused->hasFocus());

    list.records = records(0);
    list.refresh();
    EXPECT_TRUE(list.shown().empty());
    for (const auto& row : rows) {
        ASSERT_FALSE(row.isNull()) << "deleted in later turns";
        EXPECT_TRUE(row->visibleRegion().isEmpty()) << row->objectName().toStdString() << " drawn nowhere";
        if (row == focused) continue;
        EXPECT_FALSE(row->isHidden()) << row->objectName().toStdString() << " not hidden: out of the list's rectangle";
        EXPECT_FALSE(list.rect().intersects(row->geometry())) << row->objectName().toStdString();
    }
    EXPECT_TRUE(focused->isHidden());
    EXPECT_TRUE(below->hasFocus()) << "the focus moved on to the next widget";
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return std::all_of(rows.begin(), rows.end(), [](const QPointer<QLabel>& row) { return row.isNull(); }); },
        20000));
}

/// A list whose every showing costs a fixed time besides its rows, as the layout of a long list and of all that
/// holds it does; its rows cost next to nothing, or `row` each (only those whose text is "costly", when any is).
/// With `drawing`, the list is drawn again after every showing, at that cost, as the window draws what a slice
/// changed: in an update request that the event loop handles right after the slice.
class CostlyList : public QWidget {
public:
    /// With `turns`, its slices share them with other lists (`budget` is then theirs).
    explicit CostlyList(std::chrono::milliseconds fixed, std::chrono::milliseconds row = {},
                        std::chrono::milliseconds drawing = {},
                        std::chrono::milliseconds budget = std::chrono::milliseconds(8), TurnBudget* turns = nullptr)
        : m_fixed(fixed),
          m_row(row),
          m_drawing(drawing),
          m_layout(new QVBoxLayout),
          m_rows(*m_layout, *this, [this] { refresh(); },
                 {.budget = budget, .firstRows = 1, .mostRows = 4, .wholeRows = 0, .turns = turns}) {
        auto* layout = new QVBoxLayout(this);
        layout->addLayout(m_layout);
    }

    void refresh() {
        busyFor(m_fixed);
        if (m_drawing > std::chrono::milliseconds::zero()) {
            m_drawn = false;
            update();
        }
        const std::size_t before = m_rows.size();
        m_rows.show(
            records, [](const Record& record) { return record.key; },
            [this, costlyOnly = std::any_of(records.begin(), records.end(), isCostly)](const Record& record) {
                if (!costlyOnly || isCostly(record)) busyFor(m_row);
                auto* label = new QLabel(this);
                label->setObjectName(QString::fromStdString(record.key));
                return label;
            },
            [](QLabel& label, const Record& record) { label.setText(QString::fromStdString(record.text)); });
        mostBuiltAtOnce = std::max(mostBuiltAtOnce, m_rows.size() - before);
        std::size_t costly = 0;
        for (const Record& record : records) {
            if (isCostly(record) && m_rows.row(record.key) != nullptr) ++costly;
        }
        mostCostlyAtOnce = std::max(mostCostlyAtOnce, costly - m_costlyBefore);
        m_costlyBefore = costly;
    }
    bool complete() const { return m_rows.complete(); }
    std::size_t size() const { return m_rows.size(); }
    /// The "costly" rows built so far.
    std::size_t costlyBuilt() const { return m_costlyBefore; }

    std::vector<Record> records;
    /// The most rows one showing (a refresh or a slice) built, and the most "costly" ones.
    std::size_t mostBuiltAtOnce = 0;
    std::size_t mostCostlyAtOnce = 0;

protected:
    /// Drawn at its cost once after each showing, as a window draws all a slice changed in one update.
    void paintEvent(QPaintEvent*) override {
        if (!std::exchange(m_drawn, true)) busyFor(m_drawing);
    }

private:
    static bool isCostly(const Record& record) { return record.text == "costly"; }

    std::size_t m_costlyBefore = 0;
    std::chrono::milliseconds m_fixed;
    std::chrono::milliseconds m_row;
    std::chrono::milliseconds m_drawing;
    bool m_drawn = true;
    QVBoxLayout* m_layout;
    SlicedRows<QLabel> m_rows;
};

TEST(SlicedRowsTest, ALongListWhoseSlicesCostMoreThanTheBudgetAnywayTakesTurnsInProportionToItsLength) {
    // Each slice costs 300 ms besides its rows, more than the budget of 200: were that cost counted as the rows',
    // every turn would build one row, and the whole list would take a turn a row, each of them that long. The rows
    // cost 10 ms each, so that what a label itself costs (several times more in a sanitizer build on a busy
    // machine, yet a millisecond or two) leaves the rows a slice holds as they are.
    CostlyList list(std::chrono::milliseconds(300), std::chrono::milliseconds(10), {}, std::chrono::milliseconds(200));
    list.resize(300, 400);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    list.records = records(40);
    list.refresh();
    int turns = 0;
    std::size_t built = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!list.complete() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        turns += list.size() > built ? 1 : 0;
        built = list.size();
    }
    ASSERT_TRUE(list.complete());
    EXPECT_EQ(list.size(), 40u);
    // Once the costs are known, a slice whose own cost alone passes the budget still builds a quarter budget's rows:
    // the four a slice may build at most, ten turns and the few before the costs are known. A turn a row is forty.
    EXPECT_LE(turns, 20);
}

TEST(SlicedRowsTest, ASliceBuildsNoMoreRowsThanTheBudgetHoldsHoweverLongTheWorkBetweenTurns) {
    // Rows of 1 ms each; between the turns, other work of 30 ms (the layout and drawing of all that holds a long
    // list, memory freed earlier). The slices' turns count it as their fixed cost; were that cost alone to set a
    // slice's rows (a third of the turn), a slice would build 15 rows and more, a step that grows with the list.
    CostlyList list(std::chrono::milliseconds(0), std::chrono::milliseconds(1));
    list.resize(300, 400);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    QTimer neighbour;
    neighbour.setInterval(2);
    QObject::connect(&neighbour, &QTimer::timeout, [] { busyFor(std::chrono::milliseconds(30)); });
    neighbour.start();
    list.records = records(80);
    list.refresh();
    EXPECT_TRUE(QTest::qWaitFor([&] { return list.complete(); }, 60000));
    neighbour.stop();
    EXPECT_EQ(list.size(), 80u);
    // The budget of 8 ms holds about 7 rows with what each costs besides its 1 ms.
    EXPECT_LE(list.mostBuiltAtOnce, 10u);
}

TEST(SlicedRowsTest, TheDrawingThatFollowsASliceCountsInItsStep) {
    // Rows of 20 ms, and 280 ms of drawing after each slice, past the budget of 200. The drawing runs before any
    // input, so the user waits for the slice and its drawing as one step: one and a half budgets leave room for a
    // quarter budget's rows beside it, two. Were the drawing taken to come in a step of its own, a slice would
    // build six or seven. The times are long so that a sanitizer's layouts on a busy machine, whose page faults
    // count in the thread's time, keep the fixed cost within a frame: past that, a long list's slices take more.
    CostlyList list(std::chrono::milliseconds(0), std::chrono::milliseconds(20), std::chrono::milliseconds(280),
                    std::chrono::milliseconds(200));
    list.resize(300, 400);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    list.records = records(16);
    list.refresh();
    EXPECT_TRUE(QTest::qWaitFor([&] { return list.complete(); }, 60000));
    EXPECT_EQ(list.size(), 16u);
    EXPECT_LE(list.mostBuiltAtOnce, 3u);
}

TEST(SlicedRowsTest, ASliceOfRowsCostlierThanTheRowsBeforeStopsAtTheTimeItsRowsWereAllowed) {
    // Short texts, then long ones of 5 ms each: the slice that meets the first long ones is allowed as many rows
    // as the cheap rows before fit in the budget. Were their count all that held it, it would build a dozen long
    // ones and more, 60 ms and more in a budget of 8.
    CostlyList list(std::chrono::milliseconds(0), std::chrono::milliseconds(5));
    list.resize(300, 400);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    list.records = records(48);
    for (std::size_t index = 24; index < list.records.size(); ++index) list.records[index].text = "costly";
    list.refresh();
    EXPECT_TRUE(QTest::qWaitFor([&] { return list.complete(); }, 60000));
    EXPECT_EQ(list.size(), 48u);
    // The slice stops once its rows took the time the rows before would have: after the first long one, or the
    // second on a machine so slow that a short row costs over a millisecond.
    EXPECT_LE(list.mostCostlyAtOnce, 2u);
}

TEST(SlicedRowsTest, ASliceThatTookLongerThanItsRowsWereThoughtToLeavesTheListsAfterItToTheNextTurn) {
    // Two lists share turns of 8 ms. The upper one's rows are cheap, then cost 10 ms each; the lower one's are
    // cheap. The slice that meets the first costly row was thought to take next to nothing: were that estimate all
    // the turn went by, the lower list would build in the same turn too, after the 10 ms.
    TurnBudget turns(std::chrono::milliseconds(8));
    CostlyList upper(std::chrono::milliseconds(0), std::chrono::milliseconds(10), {}, {}, &turns);
    CostlyList lower(std::chrono::milliseconds(0), {}, {}, {}, &turns);
    for (CostlyList* list : {&upper, &lower}) {
        list->resize(300, 400);
        list->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(list));
    }
    upper.records = records(16);
    for (std::size_t index = 8; index < upper.records.size(); ++index) upper.records[index].text = "costly";
    lower.records = records(400);
    // The lower list's cost is known by then: a list whose cost is not waits while another builds.
    lower.refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return lower.size() >= 8; }, 20000));
    upper.refresh();
    std::size_t costlyPasses = 0;
    std::size_t lowerBuiltBeside = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!upper.complete() && std::chrono::steady_clock::now() < deadline) {
        const std::size_t costlyBefore = upper.costlyBuilt();
        const std::size_t lowerBefore = lower.size();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (upper.costlyBuilt() == costlyBefore) continue;
        ++costlyPasses;
        if (lower.size() != lowerBefore) ++lowerBuiltBeside;
    }
    ASSERT_TRUE(upper.complete());
    ASSERT_FALSE(lower.complete()) << "the lower list still builds while the upper one's costly rows come";
    EXPECT_GT(costlyPasses, 0u);
    EXPECT_EQ(lowerBuiltBeside, 0u) << "turns in which the lower list built after a costly row";
}

/// Cards at least 200 wide and 40 high in an adaptive grid, built a slice at a time.
class SlicedGrid : public QWidget {
public:
    SlicedGrid()
        : m_grid(new AdaptiveGridLayout(200, std::nullopt, 10, 10)),
          m_cards(*m_grid, *this, [this] { refresh(); },
                  {.budget = std::chrono::milliseconds(0), .firstRows = 1, .mostRows = 1, .wholeRows = 2}) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addLayout(m_grid);
        layout->addStretch(1);
    }

    void refresh() {
        m_cards.show(
            records, [](const Record& record) { return record.key; },
            [this](const Record& record) {
                auto* card = new QLabel(this);
                card->setObjectName(QString::fromStdString(record.key));
                card->setMinimumHeight(40);
                return card;
            },
            [](QLabel& card, const Record& record) { card.setText(QString::fromStdString(record.text)); });
    }
    std::vector<QLabel*> cards() const { return m_cards.rows(); }
    bool complete() const { return m_cards.complete(); }
    AdaptiveGridLayout& grid() const { return *m_grid; }

    std::vector<Record> records;

private:
    AdaptiveGridLayout* m_grid;
    SlicedRows<QLabel, AdaptiveGridLayout> m_cards;
};

TEST(SlicedRowsTest, AGridsCardsTakeTheirColumnsAtOnceAndKeepTheirCellsWhileLaterSlicesAddCards) {
    struct Case {
        int cards;
        /// The rows of the whole grid: 12 cards four to a row, and 11, whose last row of three shares the width.
        std::vector<int> rows;
    };
    for (const auto& c : {Case{12, {4, 4, 4}}, Case{11, {4, 4, 3}}}) {
        SCOPED_TRACE(c.cards);
        SlicedGrid grid;
        // Room for five columns of 200: the cards to come need three rows, of four, from the first slice on.
        grid.resize(1050, 400);
        grid.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
        grid.records = records(c.cards);
        grid.refresh();
        ASSERT_TRUE(QTest::qWaitFor([&] { return grid.cards().size() >= 2; }, 20000));
        QCoreApplication::processEvents();
        ASSERT_LT(grid.cards().size(), static_cast<std::size_t>(c.cards)) << "built over several turns";
        const auto columns = AdaptiveGridLayout::columns(1050, 200, std::nullopt, 10, c.cards);
        ASSERT_EQ(columns.count, 4);
        std::map<QLabel*, QRect> first;
        for (auto* card : grid.cards()) {
            ASSERT_TRUE(card->isVisible());
            EXPECT_EQ(card->width(), columns.width) << "the width of the whole grid's columns";
            first.emplace(card, card->geometry());
        }

        // Each slice: every card shown so far stays where it was, until the last.
        while (!grid.complete()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            if (grid.complete()) break;
            for (const auto& [card, cell] : first) EXPECT_EQ(card->geometry(), cell) << "moved while built";
            for (auto* card : grid.cards()) {
                if (card->isVisible()) first.emplace(card, card->geometry());
            }
        }
        for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
        std::map<int, int> rows;
        for (auto* card : grid.cards()) ++rows[card->geometry().top()];
        std::vector<int> counts;
        for (const auto& [top, count] : rows) counts.push_back(count);
        EXPECT_EQ(counts, c.rows);
        EXPECT_EQ(grid.grid().currentColumns(), columns);
        const int lastWidth = grid.cards().back()->width();
        EXPECT_EQ(lastWidth, c.rows.back() == columns.count ? columns.width
                                                            : AdaptiveGridLayout::lastRowItemWidth(
                                                                  1050, columns, std::nullopt, 10, c.rows.back()));
    }
}

// As a panel's cards stand in the window: the grid in a panel's content, in a column that scrolls, the panel reaching
// below the view. Each slice's cards grow the grid, the panel and the column: what is in sight above them keeps
// what it drew. Qt forgets the heights kept by a widget's own layout when a child changes, not those of a layout
// nested in it (the panel's content): the column grew only in a later layout pass then, drawn whole each time.
TEST(SlicedRowsTest, AGridInAPanelBelowTheViewGrowsWithoutDrawingWhatIsInSightAgain) {
    QScrollArea area;
    area.setWidgetResizable(true);
    area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* column = new QWidget;
    auto* columnLayout = new QVBoxLayout(column);
    auto* above = new QLabel(QStringLiteral("Above the panel"));
    columnLayout->addWidget(above);
    auto* panel = new SectionPanel("Panel", "doc");
    auto* grid = new SlicedGrid;
    panel->contentLayout()->addWidget(grid);
    columnLayout->addWidget(panel);
    columnLayout->addWidget(new QLabel(QStringLiteral("Below the panel")));
    columnLayout->addStretch(1);
    area.setWidget(column);
    area.resize(700, 300);
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));

    grid->records = records(24);
    grid->refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return grid->cards().size() >= 2; }, 20000));
    for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
    ASSERT_LT(grid->cards().size(), 24u) << "built over several turns";
    auto* title = panel->findChild<QWidget*>(QStringLiteral("panelTitle"));
    ASSERT_NE(title, nullptr);
    Watch watch;
    for (QWidget* watched : std::initializer_list<QWidget*>{above, title}) watched->installEventFilter(&watch);

    ASSERT_TRUE(QTest::qWaitFor([&] { return grid->complete(); }, 20000));
    for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
    EXPECT_GT(column->height(), area.viewport()->height()) << "the panel reaches below the view";
    EXPECT_EQ(watch.paints[above], 0) << "the label above the panel was drawn again";
    EXPECT_EQ(watch.paints[title], 0) << "the panel's title was drawn again";
}

}  // namespace
}  // namespace tolvarine
