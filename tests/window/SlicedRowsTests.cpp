// Rows built a slice at a time: a long list is built over turns of the event loop, and refreshes while it is
// built neither double nor lose a row, land on rows not built yet and never show a row whose record went.
#include "window/SlicedRows.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <string>
#include <utility>
#include <vector>

namespace tolvarine {
namespace {

struct Record {
    std::string key;
    std::string text;
};

class SlicedList : public QWidget {
public:
    SlicedList() : m_layout(new QVBoxLayout), m_rows(*m_layout, *this, [this] { refresh(); }) {
        auto* layout = new QVBoxLayout(this);
        layout->addLayout(m_layout);
        // No time for more than one new row a turn.
        m_rows.setBudget(0, 2);
    }

    void refresh() {
        ++shows;
        m_rows.show(
            records, [](const Record& record) { return record.key; },
            [this](const Record& record) {
                auto* label = new QLabel(this);
                label->setObjectName(QString::fromStdString(record.key));
                ++made;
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
    bool complete() const { return m_rows.complete(); }
    std::size_t size() const { return m_rows.size(); }

    std::vector<Record> records;
    int shows = 0;
    int made = 0;

private:
    QVBoxLayout* m_layout;
    SlicedRows<QLabel> m_rows;
};

std::vector<Record> records(int count) {
    std::vector<Record> made;
    for (int index = 0; index < count; ++index) made.push_back({"row" + std::to_string(index), "first"});
    return made;
}

TEST(SlicedRowsTest, ALongListIsBuiltOverTurnsAndRefreshesWhileItIsBuiltLandOnEveryRow) {
    SlicedList list;
    list.resize(300, 400);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));

    // A short list at once.
    list.records = records(2);
    list.refresh();
    EXPECT_TRUE(list.complete());
    EXPECT_EQ(list.shown().size(), 2u);

    // A long one a row a turn, and none shown before the list is whole or enough wait.
    list.records = records(12);
    list.refresh();
    EXPECT_FALSE(list.complete());
    EXPECT_EQ(list.size(), 3u);
    EXPECT_EQ(list.shown().size(), 2u);

    // While it is built: a record not built yet changes, one built but not shown goes, one comes first, and the
    // owner refreshes.
    list.records[9].text = "changed";
    list.records.erase(list.records.begin() + 2);
    list.records.insert(list.records.begin(), {"new", "first"});
    list.refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list.complete(); }, 20000));
    QCoreApplication::processEvents();

    std::vector<std::pair<std::string, std::string>> expected;
    for (const auto& record : list.records) expected.emplace_back(record.key, record.text);
    EXPECT_EQ(list.shown(), expected);
    EXPECT_EQ(list.made, 13) << "one row for each key, none made twice";
    EXPECT_GT(list.shows, 4) << "built over several turns";
    EXPECT_EQ(list.findChild<QLabel*>(QStringLiteral("row2")), nullptr)
        << "the row of a record that went before it was shown is deleted unseen";

    // Once whole, a refresh makes nothing new and nothing waits.
    const int shows = list.shows;
    list.refresh();
    for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
    EXPECT_EQ(list.shows, shows + 1);
    EXPECT_EQ(list.made, 13);
}

}  // namespace
}  // namespace tolvarine
