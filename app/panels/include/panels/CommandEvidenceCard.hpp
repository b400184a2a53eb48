// One command a verification or harness run ran: the command line, verbatim, with its exit code ("pending"
// while none is known), and its output summary, verbatim and selectable, on at most the panel's lines.
#pragma once

#include "panels/PanelCard.hpp"
#include "workflow/CommandEvidence.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tolvarine {

class ElidingLabel;
class StatusRow;

class CommandEvidenceCard : public PanelCard {
    Q_OBJECT

public:
    CommandEvidenceCard(int summaryLines, QWidget* parent = nullptr);

    void show(const CommandEvidence& evidence);

    /// "pending" without an exit code, else the code in plain decimal ("-15", "127").
    static std::string exitCodeText(const std::optional<std::int32_t>& exitCode);

    StatusRow* row() const { return m_row; }
    ElidingLabel* summary() const { return m_summary; }

private:
    StatusRow* m_row;
    ElidingLabel* m_summary;
};

}  // namespace tolvarine
