// Rows keyed by their record's id (KeyedRows), of which a long list is built a slice at a time (TurnSlices), so
// that no turn of the event loop is spent building more than its share. A refresh at once moves and removes the rows
// that exist and updates them, the first rows of a long list only (RowPace::wholeUpdates), the others in slices of
// their own; it makes the new ones only when they are few, otherwise they are made in slices of their own, as many as
// the cost measured of the slices before allows, each slice showing the owner's records as they are then (its
// `resume`). So a change to a record whose row is not built yet lands when it is built, a
// refresh while the list is being built neither doubles nor loses a row, and a row once made is kept (its editor,
// text and cursor with it). A new row is laid out hidden at the list's width, so that its texts are broken into
// lines once, at the width they keep; the rows of one slice are then shown together where the list will hold them,
// and the list and the widgets above it are laid out from the top (LayoutFromTop), so the rows already shown do not
// move. Lists that one change leaves to be built side by side share their turns (RowPace::turns), so that their
// slices together keep to one budget a turn. The rows may be the cards of an adaptive grid: a new card is laid out
// at the width of a column, the grid keeps its columns for the cards still to come, and the cards of a slice are
// shown in the cells they take.
#pragma once

#include "panels/KeyedRows.hpp"
#include "panels/LayoutFromTop.hpp"
#include "panels/TurnSlices.hpp"

#include <QApplication>
#include <QBoxLayout>
#include <QLayoutItem>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tolvarine {

/// How a list's new rows are paced.
struct RowPace {
    /// A turn's share for new rows with their layout and drawing: half of a frame.
    std::chrono::milliseconds budget{8};
    /// Made in a slice before their cost is known.
    std::size_t firstRows = 2;
    /// At most a slice's rows, however cheap the last ones were: rows differ in cost by their texts.
    std::size_t mostRows = 8;
    /// So few new rows are made by a refresh itself, more are left to slices: a short list is not split.
    std::size_t wholeRows = 4;
    /// So many rows of records that went are deleted at once (in the next turn); more are hidden at once and
    /// deleted a slice at a time, as deleting a row with all it holds costs about as much as making it.
    std::size_t wholeRemovals = std::numeric_limits<std::size_t>::max();
    /// So many rows that exist are updated by a refresh itself, the first in the records' order; the others are
    /// updated in slices of their own, as a long list's texts all shown again take longer than a turn may.
    std::size_t wholeUpdates = std::numeric_limits<std::size_t>::max();
    /// Shared with the other lists of a section that slice after the same change: one budget a turn for all of
    /// them (`budget` is then not used). Null: the list's turns are its own.
    TurnBudget* turns = nullptr;

    /// The cards and rows of the panels: a card costs more than a row, and every panel's lists share their turns.
    static RowPace panelCards() {
        return {.budget = std::chrono::milliseconds(8),
                .firstRows = 1,
                .mostRows = 16,
                .wholeRows = 4,
                .wholeRemovals = 8,
                .wholeUpdates = 64,
                .turns = TurnBudget::panels()};
    }
};

/// `Layout`: a box layout, or the adaptive grid.
template <typename Row, typename Layout = QBoxLayout>
class SlicedRows {
public:
    /// `layout` holds these rows and nothing else; `resume` shows the owner's current records again.
    SlicedRows(Layout& layout, QObject& owner, std::function<void()> resume, RowPace pace = {})
        : m_rows(layout),
          m_layout(layout),
          m_slices(resume, pace.budget, pace.firstRows, pace.mostRows, &owner, pace.turns),
          m_updates(std::move(resume), pace.budget, 16, 256, &owner, pace.turns),
          m_deletions([this] { deleteSlice(); }, pace.budget, 8, 64, &owner, pace.turns),
          m_wholeRows(pace.wholeRows),
          m_wholeRemovals(pace.wholeRemovals),
          m_wholeUpdates(pace.wholeUpdates) {
        m_rows.setDiscard([this](Row* row) { m_leaving.emplace_back(row); });
    }

    /// As KeyedRows::show, but with many new rows left to later slices.
    template <typename Records, typename KeyOf, typename Make, typename Update>
    void show(const Records& records, KeyOf&& keyOf, Make&& make, Update&& update) {
        using Record = std::decay_t<decltype(*std::begin(records))>;
        struct Shown {
            const Record* record;
            const std::string* key;
        };
        std::vector<std::string> keys;
        for (const auto& record : records) keys.push_back(keyOf(record));
        // Whether each record has its row already: looked up once, as a long list is shown again at every slice.
        std::vector<char> known;
        known.reserve(keys.size());
        for (const std::string& key : keys) known.push_back(m_keys.contains(key) ? 1 : 0);
        const auto missing = static_cast<std::size_t>(std::count(known.begin(), known.end(), 0));
        const bool building = m_slices.slicing();
        const bool updating = m_updates.slicing();
        const bool slice = building || updating;
        // The grid's columns, and so a new card's width, are those of every record's card.
        setPending(missing);
        // A refresh makes a few new rows itself, or none: its turn has other work, of which nothing was measured.
        std::size_t allowance = 0;
        // And the time they may take: rows differ in cost by their texts, so a slice of costly ones stops at the
        // time its count was allowed, however few it made.
        auto room = TurnSlices::Clock::duration::max();
        if (building) {
            allowance = m_slices.allowance();
            room = m_slices.itemRoom();
        } else if (!slice && missing <= m_wholeRows) {
            allowance = missing;
        }
        // The rows that exist: a refresh updates the first ones, and leaves the others to update slices, which
        // update only those; the slices that build update none.
        std::size_t updates = 0;
        auto updateRoom = TurnSlices::Clock::duration::max();
        if (updating) {
            updates = m_updates.allowance();
            updateRoom = m_updates.itemRoom();
        } else if (!slice) {
            updates = m_wholeUpdates;
            m_stale.clear();
        }
        std::size_t updated = 0;
        TurnSlices::Clock::duration updateTime{};
        bool staleLeft = false;
        std::vector<Shown> shown;
        std::unordered_map<const Record*, Row*> made;
        std::vector<const std::string*> madeKeys;
        TurnSlices::Clock::duration itemTime{};
        bool left = false;
        std::size_t index = 0;
        for (const auto& record : records) {
            const std::string& recordKey = keys[index];
            if (known[index++] != 0) {
                shown.push_back({&record, &recordKey});
            } else if (made.size() < allowance && (made.empty() || itemTime < room)) {
                const auto start = TurnSlices::threadTime();
                Row* row = build(make, update, record);
                itemTime += TurnSlices::threadTime() - start;
                made.emplace(&record, row);
                madeKeys.push_back(&recordKey);
                shown.push_back({&record, &recordKey});
            } else {
                left = true;
            }
        }
        const std::size_t built = made.size();
        // A slice shows the records the last refresh showed, to its rows already: only a refresh updates them, or an
        // update slice the rows it left.
        m_rows.show(
            shown, [](const Shown& entry) -> const std::string& { return *entry.key; },
            [&](const Shown& entry) {
                if (const auto found = made.find(entry.record); found != made.end()) return found->second;
                // A later record with the id of one shown already: the first keeps the row, and this one gets a
                // row of its own at once, as it would in a list that is not sliced (broken or hostile records may
                // repeat an id).
                Row* row = build(make, update, *entry.record);
                made.emplace(entry.record, row);
                return row;
            },
            [&](Row& row, const Shown& entry) {
                if (made.contains(entry.record) || (slice && !m_stale.contains(*entry.key))) return;
                if (updated >= updates || (updated > 0 && updateTime >= updateRoom)) {
                    if (!slice) m_stale.insert(*entry.key);
                    staleLeft = true;
                    return;
                }
                const auto start = TurnSlices::threadTime();
                update(row, *entry.record);
                updateTime += TurnSlices::threadTime() - start;
                ++updated;
                if (slice) m_stale.erase(*entry.key);
            });
        // Where no row went, the ids shown are those before and the new rows' (a slice, or a refresh that only
        // added): only those are added.
        if (m_leaving.empty()) {
            for (const std::string* key : madeKeys) m_keys.insert(*key);
        } else {
            m_keys.clear();
            for (const Shown& entry : shown) m_keys.insert(*entry.key);
        }
        m_complete = !left && !staleLeft;
        setPending(missing - built);
        discard();
        if (!made.empty()) showMade(made);
        paced(m_slices, slice, built, left, itemTime);
        paced(m_updates, slice, updated, staleLeft, updateTime);
    }

    /// True once every record of the last refresh has its row, showing it.
    bool complete() const { return m_complete; }
    Row* row(const std::string& key) const { return m_rows.row(key); }
    std::vector<Row*> rows() const { return m_rows.rows(); }
    std::size_t size() const { return m_rows.size(); }

private:
    /// A new row with its record's texts, laid out hidden at the list's width.
    template <typename Make, typename Update, typename Record>
    Row* build(Make& make, Update& update, const Record& record) {
        Row* row = make(record);
        prepare(*row);
        update(*row, record);
        finish(*row);
        return row;
    }

    /// Tells `slices` what this showing did of its work: in its own slice, what it did and whether more waits; in a
    /// refresh, whether slices are still wanted; in another list's slice, only that more waits.
    static void paced(TurnSlices& slices, bool slice, std::size_t done, bool more, TurnSlices::Clock::duration time) {
        if (slices.slicing()) {
            slices.sliced(done, more, time);
        } else if (more) {
            slices.schedule();
        } else if (!slice) {
            slices.sliced(0, false);
        }
    }

    void prepare(Row& row) {
        // Hidden until it is shown with the others, and laid out at the list's width (a grid's column) before its
        // texts come, so that they are broken into lines once, at that width, in this slice.
        row.setVisible(false);
        const QWidget* list = m_layout.parentWidget();
        if (list == nullptr) return;
        int width = m_layout.geometry().width() > 0 ? m_layout.geometry().width() : list->width();
        if constexpr (requires { m_layout.columnWidth(); }) width = m_layout.columnWidth();
        row.resize(width, row.sizeHint().height());
        if (row.layout() != nullptr) row.layout()->activate();
    }

    /// The rows of records that went: hidden and deleted at once (in the next turn) when they are few; else moved out
    /// of sight at once and deleted a slice at a time. Hiding a row costs about as much again as deleting it, as Qt
    /// makes an accessibility interface for every widget a hidden row holds, a screen reader or none (2,300 rows: 45
    /// ms), and deleting a hidden row then deletes those too; a row outside the list's rectangle is drawn nowhere and
    /// takes no event, and costs nothing to move there.
    /// Only the rows that went since the last showing: those out of sight already are not walked again, as a slice
    /// of a long list follows another while the old list's rows are still being deleted.
    void discard() {
        if (m_leaving.empty()) return;
        if (m_leaving.size() <= m_wholeRemovals && !m_deletions.pending()) {
            for (const auto& row : m_leaving) {
                if (row.isNull()) continue;
                row->hide();
                row->deleteLater();
            }
        } else {
            const QWidget* focused = QApplication::focusWidget();
            for (const auto& row : m_leaving) {
                if (row.isNull()) continue;
                // The focus leaves a row that went, as it leaves a hidden one.
                if (focused != nullptr && (row == focused || row->isAncestorOf(focused))) {
                    row->hide();
                } else if (!row->isHidden()) {
                    row->move(-row->width() - 1, -row->height() - 1);
                }
                m_discarded.push_back(row);
            }
            m_deletions.schedule();
        }
        m_leaving.clear();
    }

    void deleteSlice() {
        const std::size_t allowance = m_deletions.allowance();
        // Rows differ in cost as they are deleted too: the slice stops at the time its count was allowed, the merging
        // of the memory they freed counted in it.
        const auto room = m_deletions.itemRoom();
        const auto start = TurnSlices::threadTime();
        std::size_t deleted = 0;
        while (deleted < allowance && !m_discarded.empty() &&
               (deleted == 0 || TurnSlices::threadTime() - start < room)) {
            const QPointer<QWidget> row = m_discarded.back();
            m_discarded.pop_back();
            if (row.isNull()) continue;
            // At once, so that the slice's time is what deleting cost: out of sight, it takes no part in any event.
            delete row.data();
            ++deleted;
            if (deleted % mergedEvery == 0) TurnSlices::mergeFreedMemory();
        }
        if (deleted % mergedEvery != 0) TurnSlices::mergeFreedMemory();
        m_deletions.sliced(deleted, !m_discarded.empty(), TurnSlices::threadTime() - start);
    }

    void setPending(std::size_t count) {
        if constexpr (requires { m_layout.setPendingItems(0); }) m_layout.setPendingItems(static_cast<int>(count));
    }

    /// With its texts: at its height for them, laid out and polished, so that showing it costs little.
    void finish(Row& row) {
        const int width = row.width();
        row.resize(width, row.hasHeightForWidth() ? row.heightForWidth(width) : row.sizeHint().height());
        if (row.layout() != nullptr) row.layout()->activate();
        row.ensurePolished();
    }

    /// Shown together: every row that joins the column moves what follows it and has the window drawn again.
    template <typename Made>
    void showMade(const Made& made) {
        std::vector<Row*> rows;
        rows.reserve(made.size());
        for (const auto& entry : made) rows.push_back(entry.second);
        m_rows.showJoining(rows);
        layOutFromTop(m_layout);
    }

    /// Deleted rows between two merges of the memory they freed.
    static constexpr std::size_t mergedEvery = 8;

    KeyedRows<Row, Layout> m_rows;
    Layout& m_layout;
    TurnSlices m_slices;
    /// The rows a refresh left to update, by key.
    TurnSlices m_updates;
    std::unordered_set<std::string> m_stale;
    /// Rows of records that went, out of sight, still to delete.
    std::vector<QPointer<QWidget>> m_discarded;
    /// Rows of records that went since the last showing, still in sight.
    std::vector<QPointer<QWidget>> m_leaving;
    TurnSlices m_deletions;
    std::size_t m_wholeRows;
    std::size_t m_wholeRemovals;
    std::size_t m_wholeUpdates;
    std::unordered_set<std::string> m_keys;
    bool m_complete = true;
};

}  // namespace tolvarine
