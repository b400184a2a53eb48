// The patch of the selected file in the diff review: a loading row while it loads, then what the patch is a
// diff of when it is the branch's committed change, the patch's notice and its lines, or a word on how to
// get a patch when there is none.
#pragma once

#include "panels/PanelView.hpp"

#include <string_view>

class QProgressBar;
class QWidget;

namespace tolvarine {

class DiffPatchView;
class ElidingLabel;

class DiffPatchSection : public PanelView {
    Q_OBJECT

public:
    /// Followed by the base the committed change is shown against.
    static constexpr std::string_view committedSourcePrefix = "The review shows the committed change against ";

    explicit DiffPatchSection(WorkbenchViewModel& viewModel, QWidget* parent = nullptr);

    QWidget* loadingRow() const { return m_loading; }
    ElidingLabel* source() const { return m_source; }
    ElidingLabel* message() const { return m_message; }
    ElidingLabel* guidance() const { return m_guidance; }
    DiffPatchView* lines() const { return m_lines; }

protected:
    void refresh(const WorkbenchFieldSet& changed) override;

private:
    QWidget* m_loading;
    QProgressBar* m_progress;
    ElidingLabel* m_source;
    ElidingLabel* m_message;
    ElidingLabel* m_guidance;
    DiffPatchView* m_lines;
};

}  // namespace tolvarine
