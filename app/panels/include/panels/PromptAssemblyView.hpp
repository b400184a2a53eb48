// The prompt last assembled for the current task: how many evidence items went into it, the start of its
// fingerprint and, while this process still holds it, the assembled prompt itself, verbatim and selectable.
#pragma once

#include "panels/PanelView.hpp"

namespace tolvarine {

class ElidingLabel;
class SectionPanel;
class StatusRow;

class PromptAssemblyView : public PanelView {
    Q_OBJECT

public:
    static constexpr int bodyLines = 12;
    static constexpr std::size_t fingerprintLength = 16;

    explicit PromptAssemblyView(WorkbenchViewModel& viewModel, QWidget* parent = nullptr);

    SectionPanel* frame() const { return m_frame; }
    ElidingLabel* hint() const { return m_hint; }
    QWidget* content() const { return m_content; }
    StatusRow* evidenceRow() const { return m_evidence; }
    StatusRow* fingerprintRow() const { return m_fingerprint; }
    ElidingLabel* body() const { return m_body; }

protected:
    void refresh(const WorkbenchFieldSet& changed) override;

private:
    SectionPanel* m_frame;
    ElidingLabel* m_hint;
    QWidget* m_content;
    StatusRow* m_evidence;
    StatusRow* m_fingerprint;
    ElidingLabel* m_body;
};

}  // namespace tolvarine
