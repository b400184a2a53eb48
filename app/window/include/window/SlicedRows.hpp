// Rows keyed by their record's id (KeyedRows), of which a long list is built a slice at a time so that no turn
// of the event loop is spent building more than a few milliseconds' worth. A refresh at once updates, moves
// and removes the rows that exist and makes new ones until the slice's time is spent (a small list is made
// whole); the records still without a row are left to a later turn, when the owner's `resume` shows the
// records as they are then. So a change to a record whose row is not built yet lands when it is built, and a
// refresh while the list is being built neither doubles nor loses a row. A new row is sized to the list's width
// and shown before it joins the list, so its text is laid out once, at the width it keeps, in its own slice.
#pragma once

#include "panels/KeyedRows.hpp"
#include "window/LayoutPause.hpp"

#include <QBoxLayout>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <iterator>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tolvarine {

template <typename Row>
class SlicedRows {
public:
    /// `layout` holds these rows and nothing else; `resume` shows the owner's current records again.
    SlicedRows(QBoxLayout& layout, QObject& owner, std::function<void()> resume) : m_rows(layout), m_layout(layout) {
        m_next.setSingleShot(true);
        m_next.setInterval(0);
        QObject::connect(&m_next, &QTimer::timeout, &owner, std::move(resume));
    }

    /// Milliseconds of row building a turn may take, and the most new rows that are made at once whatever the
    /// time (a short list is not split).
    void setBudget(int milliseconds, std::size_t wholeRows) {
        m_budget = milliseconds;
        m_wholeRows = wholeRows;
    }

    /// As KeyedRows::show, but with new rows made only while the slice's time lasts.
    template <typename Records, typename KeyOf, typename Make, typename Update>
    void show(const Records& records, KeyOf&& keyOf, Make&& make, Update&& update) {
        using Record = std::decay_t<decltype(*std::begin(records))>;
        QElapsedTimer clock;
        clock.start();
        std::vector<const Record*> shown;
        std::unordered_map<const Record*, Row*> made;
        std::size_t missing = 0;
        for (const auto& record : records) missing += m_keys.contains(keyOf(record)) ? 0 : 1;
        const bool whole = missing <= m_wholeRows && m_hidden.empty();
        // A slice either shows the rows made so far or makes more, never both: each costs about a slice.
        const bool reveal = m_hidden.size() >= m_revealRows;
        bool left = false;
        for (const auto& record : records) {
            if (m_keys.contains(keyOf(record))) {
                shown.push_back(&record);
            } else if (whole || (!reveal && (made.empty() || clock.elapsed() < m_budget))) {
                Row* row = make(record);
                prepare(*row);
                update(*row, record);
                finish(*row);
                made.emplace(&record, row);
                m_hidden.emplace_back(row);
                shown.push_back(&record);
            } else {
                left = true;
            }
        }
        m_rows.show(
            shown, [&](const Record* record) { return keyOf(*record); },
            [&](const Record* record) { return made.at(record); },
            [&](Row& row, const Record* record) {
                if (!made.contains(record)) update(row, *record);
            });
        m_keys.clear();
        for (const Record* record : shown) m_keys.insert(keyOf(*record));
        // A row whose record went before it was shown stays hidden until it is deleted.
        const auto rows = m_rows.rows();
        const std::unordered_set<Row*> current(rows.begin(), rows.end());
        std::erase_if(m_hidden,
                      [&](const QPointer<Row>& row) { return row.isNull() || !current.contains(row.data()); });
        m_complete = !left;
        // Shown together: every row that joins the column moves what follows it and has the window drawn again.
        if ((!left || reveal) && !m_hidden.empty()) showMade();
        if (left) {
            m_next.start();
        } else {
            m_next.stop();
        }
    }

    /// True once every record of the last refresh has its row.
    bool complete() const { return m_complete; }
    Row* row(const std::string& key) const { return m_rows.row(key); }
    std::vector<Row*> rows() const { return m_rows.rows(); }
    std::size_t size() const { return m_rows.size(); }

private:
    void prepare(Row& row) {
        // Hidden until it is shown with the others, and laid out at the list's width before its texts come, so
        // that they are broken into lines once, at that width, in this slice.
        row.setVisible(false);
        const QWidget* list = m_layout.parentWidget();
        if (list == nullptr) return;
        const int width = m_layout.geometry().width() > 0 ? m_layout.geometry().width() : list->width();
        row.resize(width, row.sizeHint().height());
        if (row.layout() != nullptr) row.layout()->activate();
    }

    void showMade() {
        const LayoutPause pause(m_layout.parentWidget());
        for (const auto& row : m_hidden) {
            if (!row.isNull()) row->setVisible(true);
        }
        m_hidden.clear();
    }

    /// With its texts: at its height for them, laid out and polished, so that showing it costs little.
    void finish(Row& row) {
        const int width = row.width();
        row.resize(width, row.hasHeightForWidth() ? row.heightForWidth(width) : row.sizeHint().height());
        if (row.layout() != nullptr) row.layout()->activate();
        row.ensurePolished();
    }

    KeyedRows<Row> m_rows;
    QBoxLayout& m_layout;
    QTimer m_next;
    std::unordered_set<std::string> m_keys;
    /// Rows made but not shown yet: shown once the list is whole or enough of them wait.
    std::vector<QPointer<Row>> m_hidden;
    std::size_t m_revealRows = 4;
    int m_budget = 4;
    std::size_t m_wholeRows = 4;
    bool m_complete = true;
};

}  // namespace tolvarine
