// The chief brief of the current task: the chief's route and invocation, how much evidence the brief rests
// on, and its fourteen planning sections as cards. It only shows; the brief is made by the task pipeline.
#pragma once

#include "foundation/SecretReference.hpp"
#include "panels/PanelView.hpp"

#include <array>
#include <string>

namespace tolvarine {

class ChiefBriefSection;
class ElidingLabel;
class SectionPanel;
class StatusRow;

class ChiefAgentBriefView : public PanelView {
    Q_OBJECT

public:
    static constexpr std::size_t sectionCount = 14;

    explicit ChiefAgentBriefView(WorkbenchViewModel& viewModel, QWidget* parent = nullptr);

    /// The reference's text, never a secret: the variable's name, "service/account", or "not required".
    static std::string secretText(const SecretReference& reference);

    SectionPanel* frame() const { return m_frame; }
    ElidingLabel* hint() const { return m_hint; }
    QWidget* content() const { return m_content; }
    StatusRow* row(std::string_view label) const;
    const std::array<ChiefBriefSection*, sectionCount>& sections() const { return m_sections; }

protected:
    void refresh(const WorkbenchFieldSet& changed) override;

private:
    SectionPanel* m_frame;
    ElidingLabel* m_hint;
    QWidget* m_content;
    std::vector<StatusRow*> m_rows;
    std::array<ChiefBriefSection*, sectionCount> m_sections{};
};

}  // namespace tolvarine
