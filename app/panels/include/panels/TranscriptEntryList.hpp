// The live sessions' transcript list: the newest entries of a bounded transcript, oldest first, one row per
// entry keyed by its id. A row shows its kind (translated), its time of day and its text whole, verbatim and
// selectable. A streaming turn appends rows or changes the text of the last one; rows already shown are not
// built again, and a row whose entry did not change is not touched.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/EnumNames.hpp"
#include "foundation/Uuid.hpp"
#include "panels/KeyedRows.hpp"
#include "panels/SelectableText.hpp"

#include <QWidget>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

class QFrame;
class QLabel;
class QVBoxLayout;

namespace tolvarine {

class ElidingLabel;
class TranscriptEntryRow;
class WorkbenchText;

class TranscriptEntryList : public QWidget {
    Q_OBJECT

public:
    /// How many entries the list shows: the last ones.
    static constexpr std::size_t shownEntries = 16;

    /// One entry as the list shows it.
    struct Entry {
        Uuid id;
        /// The kind's case name, shown translated.
        std::string kind;
        std::string text;
        Date createdAt;
        /// Secondary style for the text (a tool or system entry).
        bool secondary = false;
    };

    /// `emptyText`: the interface text shown, translated, in place of the list while there is no entry.
    explicit TranscriptEntryList(std::string emptyText, QWidget* parent = nullptr);

    /// Shows the last `shownEntries` of `entries`, in their order, below a divider; the empty text when
    /// there is none.
    void show(std::span<const Entry> entries);
    /// The last `shownEntries` of a transcript's entries as the list shows them; `isSecondary(kind)` tells the
    /// kinds whose text is secondary.
    template <typename Record, typename IsSecondary>
    static std::vector<Entry> lastEntries(const std::vector<Record>& records, IsSecondary&& isSecondary) {
        std::vector<Entry> entries;
        const std::size_t first = records.size() - std::min(records.size(), shownEntries);
        entries.reserve(records.size() - first);
        for (std::size_t index = first; index < records.size(); ++index) {
            const Record& record = records[index];
            entries.push_back({record.id, std::string(enumName(record.kind)), record.text, record.createdAt,
                               isSecondary(record.kind)});
        }
        return entries;
    }

    /// The shown rows, oldest first.
    std::vector<TranscriptEntryRow*> rows() const { return m_rows.rows(); }
    ElidingLabel* emptyText() const { return m_emptyText; }

protected:
    void changeEvent(QEvent* event) override;

private:
    ElidingLabel* m_emptyText;
    QFrame* m_divider;
    QVBoxLayout* m_layout;
    KeyedRows<TranscriptEntryRow> m_rows;
};

/// One entry of the list, followed by a divider.
class TranscriptEntryRow : public QWidget {
    Q_OBJECT

public:
    explicit TranscriptEntryRow(QWidget* parent = nullptr);

    void show(const TranscriptEntryList::Entry& entry);
    /// Writes the time again in the row's locale.
    void showTime();

    WorkbenchText* kind() const { return m_kind; }
    QLabel* time() const { return m_time; }
    SelectableText* text() const { return m_text; }
    /// How often the row's text was set: a streaming turn sets only the text that grew.
    int textUpdates() const { return m_textUpdates; }
    bool isSecondary() const { return m_secondary; }

private:
    WorkbenchText* m_kind;
    QLabel* m_time;
    SelectableText* m_text;
    Date m_createdAt;
    std::string m_shownText;
    bool m_secondary = false;
    int m_textUpdates = 0;
};

}  // namespace tolvarine
