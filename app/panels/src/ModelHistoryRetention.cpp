/*
 * Edits the limits on conversation turns and bytes in the project's model settings, on a draft
 * that a separate button saves. A step writes the draft in the view model, the button asks the
 * pipeline controller to save, and show() reads the state back into the steppers, the button and
 * the captions. The widget does not watch the state itself: its owner must call show() after
 * construction and whenever the settings or the draft change.
 */
#include "panels/ModelHistoryRetention.hpp"

#include "interface/WorkbenchButton.hpp"
#include "interface/WorkbenchStyle.hpp"
#include "interface/WorkbenchText.hpp"
#include "panels/PanelStepper.hpp"
#include "panels/PanelText.hpp"
#include "state/TaskPipelineController.hpp"
#include "state/WorkbenchViewModel.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tolvarine {
namespace {

constexpr int turnsStep = 1;
// Also the lower bound of the byte stepper, so counting up from it gives 65,536, 131,072, 196,608
// and so on, each a whole number of KiB (64, 128, 192).
constexpr int bytesStep = 65'536;

/// Whole KiB, never grouped: "256 KiB".
std::string kibibytes(std::int64_t bytes) {
    // Integer division drops the remainder: 262,144 gives 256, and 100,000 gives 97.
    return PanelText::integer(bytes / 1024) + " KiB";
}

}  // namespace

ModelHistoryRetention::ModelHistoryRetention(WorkbenchViewModel& viewModel, QWidget* parent)
    : QWidget(parent),
      m_viewModel(viewModel),
      m_turns(new PanelStepper(
          1, static_cast<int>(ProjectModelSettings::maximumTurns), turnsStep, "Turns",
          [](int value) { return PanelText::integer(value); }, this)),
      m_bytes(new PanelStepper(
          bytesStep, static_cast<int>(ProjectModelSettings::maximumBytes), bytesStep, "Bytes",
          [](int value) { return kibibytes(value); }, this)),
      m_save(new WorkbenchButton(
          "Save Retention", [this] { m_viewModel.pipeline().saveProjectModelRetention(); }, this)),
      m_applied(new WorkbenchText(std::string(), this)),
      m_unsaved(new WorkbenchText("Unsaved changes", this)) {
    setObjectName(QStringLiteral("historyRetention"));
    m_turns->setObjectName(QStringLiteral("maximumConversationTurns"));
    m_bytes->setObjectName(QStringLiteral("maximumConversationBytes"));
    m_save->setObjectName(QStringLiteral("saveRetention"));
    m_applied->setObjectName(QStringLiteral("applied"));
    m_unsaved->setObjectName(QStringLiteral("unsaved"));
    WorkbenchStyle::apply(*m_applied, TextStyle::caption);
    WorkbenchStyle::setForeground(*m_applied, Tint::secondary);
    WorkbenchStyle::apply(*m_unsaved, TextStyle::caption);
    WorkbenchStyle::setForeground(*m_unsaved, Tint::orange);

    // A step edits the draft only; saving is the button's.
    connect(m_turns, &PanelStepper::stepped, this, [this](int value) {
        // The edit changes one member of the stored draft, so the other limit and the remaining
        // settings keep their values.
        m_viewModel.update<WorkbenchField::projectModelSettingsDraft>(
            [value](ProjectModelSettings& draft) { draft.maximumConversationTurns = value; });
    });
    connect(m_bytes, &PanelStepper::stepped, this, [this](int value) {
        m_viewModel.update<WorkbenchField::projectModelSettingsDraft>(
            [value](ProjectModelSettings& draft) { draft.maximumConversationBytes = value; });
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* controls = new QHBoxLayout();
    controls->addWidget(m_turns);
    controls->addWidget(m_bytes);
    controls->addWidget(m_save);
    controls->addStretch(1);
    layout->addLayout(controls);
    auto* state = new QHBoxLayout();
    state->setSpacing(8);
    state->addWidget(m_applied);
    state->addWidget(m_unsaved);
    state->addStretch(1);
    layout->addLayout(state);
}

// For 20 turns and 262,144 bytes the caption reads "Applied: 20 turns · 256 KiB".
std::string ModelHistoryRetention::appliedCaption(const ProjectModelSettings& settings) {
    return "Applied: " + PanelText::integer(settings.maximumConversationTurns) + " turns · " +
           kibibytes(settings.maximumConversationBytes);
}

// The steppers show the draft while the caption shows the applied settings, so the two can differ
// until a save.
void ModelHistoryRetention::show() {
    const auto& state = m_viewModel.state();
    m_turns->showValue(state.projectModelSettingsDraft.maximumConversationTurns);
    m_bytes->showValue(state.projectModelSettingsDraft.maximumConversationBytes);
    // One answer drives both the button and the label, so Save Retention is enabled exactly when
    // "Unsaved changes" is set to show.
    const bool unsaved = m_viewModel.pipeline().hasUnsavedProjectModelSettings();
    m_save->setEnabled(unsaved);
    m_unsaved->setVisible(unsaved);
    m_applied->setSource(appliedCaption(state.projectModelSettings));
}

}  // namespace tolvarine
