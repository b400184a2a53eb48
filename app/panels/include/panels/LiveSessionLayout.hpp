// The frame both live session panels share: a row of status rows, a row of buttons with the progress
// indicator at its trailing end, a note on what the turn does and keeps, and the transcript list.
#pragma once

#include <initializer_list>
#include <string>

class QWidget;

namespace tolvarine {

class BusyIndicator;
class StatusRow;
class TranscriptEntryList;

struct LiveSessionLayout {
    LiveSessionLayout() = delete;

    /// Lays the parts out in `view`'s section frame titled `title` with `symbol`; the parts may have any
    /// parent until then.
    static void build(QWidget& view, std::string title, std::string symbol, std::initializer_list<StatusRow*> rows,
                      std::initializer_list<QWidget*> buttons, BusyIndicator* progress, std::string note,
                      TranscriptEntryList* transcript);
};

}  // namespace tolvarine
