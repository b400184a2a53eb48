// What the Codex and Claude Code programs on this machine can do, as last probed: the Codex group, then the
// Claude Code group, each only when its manifest is known, a divider only between the two. It only shows.
#pragma once

#include "panels/PanelView.hpp"

class QFrame;

namespace tolvarine {

class ElidingLabel;
class SectionPanel;
class StatusRow;

class CapabilityMatrixView : public PanelView {
    Q_OBJECT

public:
    explicit CapabilityMatrixView(WorkbenchViewModel& viewModel, QWidget* parent = nullptr);

    SectionPanel* frame() const { return m_frame; }
    ElidingLabel* hint() const { return m_hint; }
    QWidget* codexGroup() const { return m_codex; }
    QWidget* claudeGroup() const { return m_claude; }
    QFrame* divider() const { return m_divider; }
    StatusRow* row(std::string_view label) const;
    ElidingLabel* enabledFeatures() const { return m_features; }
    ElidingLabel* stateSurfaces() const { return m_surfaces; }

protected:
    void refresh(const WorkbenchFieldSet& changed) override;

private:
    SectionPanel* m_frame;
    ElidingLabel* m_hint;
    QWidget* m_codex;
    QFrame* m_divider;
    QWidget* m_claude;
    std::vector<StatusRow*> m_rows;
    ElidingLabel* m_features;
    ElidingLabel* m_surfaces;
};

}  // namespace tolvarine
