// One session found in the local session history: its name, status and time, its role, folder and thread,
// the fields the query matched and an excerpt of its transcript. Read-only: the thread and the excerpt can be
// selected and copied, and nothing else is offered.
#pragma once

// Before the rest: moc cannot read <compare> (through the id) until a Qt header came first.
#include <QWidget>

#include "sessions/ExternalSessionSearchResult.hpp"

#include <optional>
#include <string>

namespace tolvarine {

class ElidingLabel;
class WorkbenchText;

class ExternalSessionHistoryRow : public QWidget {
    Q_OBJECT

public:
    explicit ExternalSessionHistoryRow(QWidget* parent = nullptr);

    /// "Matched: name, transcript": the matched fields in the result's order; empty when the query is blank
    /// or nothing matched (a recent session).
    static std::string matchedText(const ExternalSessionSearchResult& result, std::string_view query);

    void show(const ExternalSessionSearchResult& result, std::string_view query);
    /// True when the row shows `result` for `query` already.
    bool shows(const ExternalSessionSearchResult& result, std::string_view query) const;
    /// True once the row showed a result.
    bool filled() const { return m_shown.has_value(); }

    ElidingLabel* nameLabel() const { return m_name; }
    WorkbenchText* statusText() const { return m_status; }
    WorkbenchText* dateText() const { return m_date; }
    ElidingLabel* threadLabel() const { return m_thread; }
    ElidingLabel* matchedLabel() const { return m_matched; }
    ElidingLabel* snippetLabel() const { return m_snippet; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void showDate();

    std::optional<ExternalSessionSearchResult> m_shown;
    std::string m_matchedShown;
    ElidingLabel* m_name;
    WorkbenchText* m_status;
    WorkbenchText* m_date;
    WorkbenchText* m_role;
    ElidingLabel* m_path;
    ElidingLabel* m_thread;
    ElidingLabel* m_matched;
    ElidingLabel* m_snippet;
};

}  // namespace tolvarine
