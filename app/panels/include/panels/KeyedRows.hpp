// The rows of a list in a panel (or the cards of a grid), one widget per record, keyed by the record's id and
// kept in a layout of their own in the records' order. A refresh updates the row of an id that stays in place, so its
// editors, focus, selection and scroll position survive; it makes a row for a new id and deletes the row of an id that
// went.
#pragma once

#include "panels/LayoutPause.hpp"

#include <QBoxLayout>
#include <QRect>
#include <QWidget>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tolvarine {

/// `Layout`: a box layout, or any layout with `insertWidget(index, widget)` (the adaptive grid).
template <typename Row, typename Layout = QBoxLayout>
class KeyedRows {
public:
    /// What becomes of the row of an id that went while new ids come.
    enum class Spare {
        /// Deleted; a new id gets a row of its own (a row may hold editors or an open list of its record).
        deleted,
        /// Shown again for a new id: a row that holds only text is cheaper to fill anew than to build, lay out
        /// and show for the first time.
        reused,
    };

    /// `layout` holds these rows and nothing else. With `Spare::reused`, up to `kept` rows of ids that went are kept
    /// out of sight for the records of a later refresh, rather than deleted: a list whose records all change now and
    /// then (another project's queue) shows them in rows already made.
    explicit KeyedRows(Layout& layout, Spare spare = Spare::deleted, std::size_t kept = 0)
        : m_layout(layout), m_spare(spare), m_keep(spare == Spare::reused ? kept : 0) {}

    /// Shows `records` in order: `keyOf(record)` is its id (a std::string), `make(record)` builds a new row,
    /// `update(row, record)` shows the record in a row, new or kept. Of records with the same id, the first
    /// keeps the row.
    template <typename Records, typename KeyOf, typename Make, typename Update>
    void show(const Records& records, KeyOf&& keyOf, Make&& make, Update&& update) {
        // Where the list's rows stand, while it is known: a row added or taken makes the layout forget it.
        m_area = m_layout.contentsRect();
        // Keyed by the rows' own ids, which stay as they are until the end: a long list built a slice at a time is
        // shown again at every slice, and a copy of every id each time costs as much as the rest of the walk.
        std::unordered_map<std::string_view, Row*> kept;
        // The rows that go, taken out of the layout together: one by one, each would be looked for from the start.
        std::vector<Row*> leaving;
        for (const auto& [key, row] : m_rows) {
            if (!kept.emplace(key, row).second) leaving.push_back(row);
        }
        std::vector<std::pair<std::string, Row*>> next;
        std::vector<Row*> spares;
        if (m_spare == Spare::reused) {
            std::unordered_set<std::string> coming;
            for (const auto& record : records) coming.insert(keyOf(record));
            for (const auto& [key, row] : m_rows) {
                auto found = kept.find(key);
                if (found != kept.end() && found->second == row && !coming.contains(key)) {
                    spares.push_back(row);
                    found->second = nullptr;
                }
            }
        }
        // The rows kept from earlier refreshes come after those the list shows now, which need no showing again.
        const std::size_t keptFrom = spares.size();
        spares.insert(spares.end(), m_kept.begin(), m_kept.end());
        m_kept.clear();
        std::size_t spareIndex = 0;
        // The rows not in the layout (new ones, and spares taken out of it), and the new ones to show.
        std::unordered_set<const QWidget*> outside;
        std::vector<Row*> showing;
        const QWidget* holder = m_layout.parentWidget();
        for (const auto& record : records) {
            std::string key = keyOf(record);
            Row* row = nullptr;
            bool made = false;
            bool wasKept = false;
            if (const auto found = kept.find(key); found != kept.end() && found->second != nullptr) {
                row = found->second;
                found->second = nullptr;
            } else if (spareIndex < spares.size()) {
                // Out of the layout, so that it is put where its new record stands.
                wasKept = spareIndex >= keptFrom;
                row = spares[spareIndex++];
                if (!wasKept) m_layout.removeWidget(row);
                outside.insert(row);
            } else {
                row = make(record);
                outside.insert(row);
                made = true;
            }
            update(*row, record);
            // Added to a shown list, Qt would show each new row by itself in a later turn, and lay out the list and
            // everything around it once for each: they are shown together below instead. A row its maker or its
            // first showing hid or showed stays so.
            const bool shownHere = holder != nullptr && holder->isVisible();
            if ((made && shownHere && !row->testAttribute(Qt::WA_WState_ExplicitShowHide)) || (wasKept && shownHere)) {
                row->setVisible(false);
                showing.push_back(row);
            } else if (wasKept) {
                // In a list out of sight: shown with it.
                row->setVisible(true);
            }
            next.emplace_back(std::move(key), row);
        }
        for (const auto& [key, row] : kept) {
            if (row != nullptr) leaving.push_back(row);
        }
        for (; spareIndex < spares.size(); ++spareIndex) {
            Row* spare = spares[spareIndex];
            if (spareIndex >= keptFrom) {
                m_kept.push_back(spare);
            } else {
                leaving.push_back(spare);
            }
        }
        remove(leaving);
        // Moved only where the order changed, so a row that keeps its place is not touched.
        for (std::size_t index = 0; index < next.size(); ++index) {
            Row* row = next[index].second;
            const QLayoutItem* item = m_layout.itemAt(static_cast<int>(index));
            if (item != nullptr && item->widget() == row) continue;
            // A row not in the layout is not looked for there: a long list made a few rows at a time would look
            // through all it holds for every new row.
            if (!outside.contains(row)) m_layout.removeWidget(row);
            m_layout.insertWidget(static_cast<int>(index), row);
        }
        m_rows = std::move(next);
        showJoining(showing);
    }

    /// Shows rows new to a shown list, together; the list and what holds it are laid out in a later turn, and a frame
    /// may be drawn first. Where the list had rows in place at the last showing, the new ones are placed among them
    /// (below the rows before them, at the list's width) and draw only there; a list that had none has no place yet,
    /// and its new rows wait below the list's widget, where they are drawn nowhere, not at its top over its title.
    void showJoining(const std::vector<Row*>& rows) {
        if (rows.empty()) return;
        const std::unordered_set<const QWidget*> joining(rows.begin(), rows.end());
        bool placed = false;
        for (int index = 0; index < m_layout.count() && !placed && m_area.isValid(); ++index) {
            const QWidget* widget = m_layout.itemAt(index)->widget();
            placed = widget != nullptr && !joining.contains(widget) && !widget->isHidden();
        }
        QWidget* holder = m_layout.parentWidget();
        const LayoutPause pause(holder);
        if (placed) {
            place(joining);
        } else if (holder != nullptr) {
            for (Row* row : rows) row->move(0, holder->height());
        }
        for (Row* row : rows) row->setVisible(true);
    }

    /// What becomes of the row of an id that went: by default it is hidden and deleted later (in the next turn of the
    /// event loop); `discard` takes it instead, out of the layout but still shown, to take it out of sight at once and
    /// delete it when it likes.
    void setDiscard(std::function<void(Row*)> discard) { m_discard = std::move(discard); }

    /// The row of an id; null when no record has it.
    Row* row(const std::string& key) const {
        for (const auto& [rowKey, row] : m_rows) {
            if (rowKey == key) return row;
        }
        return nullptr;
    }
    /// The rows in the records' order.
    std::vector<Row*> rows() const {
        std::vector<Row*> shown;
        for (const auto& entry : m_rows) shown.push_back(entry.second);
        return shown;
    }
    std::size_t size() const { return m_rows.size(); }

private:
    /// The new rows where the list will hold them: below the rows before them, at the list's width and their height
    /// for it (a grid's cells).
    void place(const std::unordered_set<const QWidget*>& rows) {
        if constexpr (requires { m_layout.placeJoining(rows); }) {
            m_layout.placeJoining(rows);
        } else {
            const QRect& area = m_area;
            const int spacing = std::max(0, m_layout.spacing());
            int next = area.top();
            for (int index = 0; index < m_layout.count(); ++index) {
                QWidget* widget = m_layout.itemAt(index)->widget();
                if (widget == nullptr) continue;
                if (rows.contains(widget)) {
                    if (area.width() > 0 && widget->width() != area.width()) {
                        widget->resize(area.width(), widget->hasHeightForWidth() ? widget->heightForWidth(area.width())
                                                                                 : widget->sizeHint().height());
                    }
                    widget->move(area.left(), next);
                    next += widget->height() + spacing;
                } else if (!widget->isHidden()) {
                    next = widget->geometry().bottom() + 1 + spacing;
                }
            }
        }
    }

    void remove(const std::vector<Row*>& rows) {
        if (rows.empty()) return;
        const std::unordered_set<const QWidget*> going(rows.begin(), rows.end());
        for (int index = m_layout.count() - 1; index >= 0; --index) {
            const QLayoutItem* item = m_layout.itemAt(index);
            if (item != nullptr && going.contains(item->widget())) delete m_layout.takeAt(index);
        }
        m_layout.invalidate();
        for (Row* row : rows) {
            if (m_kept.size() < m_keep) {
                // Out of the layout and out of sight, for a later record.
                row->hide();
                m_kept.push_back(row);
                continue;
            }
            if (m_discard) {
                m_discard(row);
                continue;
            }
            row->hide();
            // Later: the refresh may run inside a signal of the row's own.
            row->deleteLater();
        }
    }

    Layout& m_layout;
    Spare m_spare;
    std::function<void(Row*)> m_discard;
    std::size_t m_keep;
    std::vector<std::pair<std::string, Row*>> m_rows;
    /// Hidden rows of ids that went, outside the layout, for the records of a later refresh.
    std::vector<Row*> m_kept;
    /// The list's contents rectangle as the last showing began; invalid where the layout had not placed it.
    QRect m_area;
};

}  // namespace tolvarine
