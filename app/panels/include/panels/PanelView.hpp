// The base of every panel view: built once over the hub and updated in place from its change signal, only
// when the signal names a field the panel shows. The hub emits one signal per turn of the event loop however
// many fields changed, so a panel refreshes at most once a turn. Text fields and pickers bound here write to
// the hub only what the user did (`textEdited`, `selected`), and show the hub's value again only where it
// differs from what they show: a refresh never calls a setter, moves a cursor or closes an open list.
// A shown panel scrolled out of a scroll area's sight refreshes in later turns, as many such panels a turn as the
// panels' turn budget allows (those scrolled back into sight first): a change that many panels show (a switch to
// another project) then refreshes at once only the panels the user sees, and the others after them, so that no turn
// refreshes them all.
#pragma once

#include "panels/FieldBinding.hpp"
#include "state/WorkbenchField.hpp"
#include "state/WorkbenchViewModel.hpp"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvarine {

class TurnSlices;

class PanelView : public QWidget {
    Q_OBJECT

public:
    /// How a panel is built: whole in its constructor, or with the parts it adds by addPart() left for its owner to
    /// build one a turn of the event loop (a view built after the window's first frame, whose parts together take
    /// longer than a turn may).
    enum class Build { whole, inTurns };

    /// `shownFields`: every published field the panel reads, those of the values it derives included.
    PanelView(WorkbenchViewModel& viewModel, WorkbenchFieldSet shownFields, QWidget* parent = nullptr);

    WorkbenchViewModel& viewModel() const { return m_viewModel; }
    const WorkbenchFieldSet& shownFields() const { return m_shownFields; }
    /// How often the panel refreshed since it was built, the first refresh included.
    int refreshCount() const { return m_refreshCount; }
    /// True while the panel is out of sight with a refresh waiting for its turn.
    bool refreshWaiting() const { return !m_waiting.empty(); }
    /// True while a panel out of sight waits for its refresh.
    static bool refreshesWaiting();

    /// An interface text in the panel's language, for the lines a panel composes of fixed words and values.
    QString translated(std::string_view source) const;

    /// Its height at its own width (see OwnWidthHint): the column asks every panel for its hint whenever one of them
    /// changes, and a height at another width would break every text of the panel into lines again.
    QSize sizeHint() const override;

    /// Binds a text field to a text field of the hub: what the user types is set at once, the hub's value
    /// is shown when it changes.
    template <WorkbenchField Field>
    void bindText(WorkbenchTextField& field) {
        static_assert(std::is_same_v<typename WorkbenchFieldTraits<Field>::Type, std::string>);
        connect(&field, &WorkbenchTextField::textEdited, this,
                [this](const QString& text) { m_viewModel.set<Field>(text.toStdString()); });
        addBinding(Field, [this, &field] { FieldBinding::showText(field, value<Field>()); });
    }

    /// Binds a picker to a text or enumeration field of the hub: the user's pick is set, the hub's value is
    /// chosen when it changes. The panel fills the options (`WorkbenchPicker::setOptions`) in its refresh;
    /// the choice is shown again after it.
    template <WorkbenchField Field>
    void bindPicker(WorkbenchPicker& picker) {
        using Type = typename WorkbenchFieldTraits<Field>::Type;
        connect(&picker, &WorkbenchPicker::selected, this, [this](const QVariant& chosen) {
            if (auto picked = FieldBinding::fieldValue<Type>(chosen)) m_viewModel.set<Field>(std::move(*picked));
        });
        addBinding(Field,
                   [this, &picker] { FieldBinding::showChoice(picker, FieldBinding::pickerValue(value<Field>())); });
    }

    /// True while parts of the panel wait to be built.
    bool partsWaiting() const { return !m_parts.empty(); }
    /// Builds the part that waited longest, and in a shown panel shows every widget it added.
    void buildNextPart();

signals:
    /// After every refresh, with the fields it showed.
    void refreshed(const tolvarine::WorkbenchFieldSet& fields);

protected:
    /// Shows what changed of the fields this panel shows (every shown field the first time). Widgets are
    /// updated in place; bound fields and pickers are shown after it.
    virtual void refresh(const WorkbenchFieldSet& changed);
    /// The first refresh, with every shown field: the last step of a panel's constructor.
    void refreshAll();
    /// A part of the panel: `part` builds it, places it and returns its widget (or nothing, for a part of several).
    /// Built now, or, with `build` inTurns, when the owner asks (buildNextPart), after the parts added before it. A
    /// part refreshes itself from the hub.
    void addPart(Build build, std::function<QWidget*()> part);
    /// More fields the panel reads.
    void showFields(const WorkbenchFieldSet& fields) { m_shownFields |= fields; }
    /// While `refreshing` (its content being made again, shown shorter meanwhile), a shown panel keeps the height it
    /// had when the refreshing began, so that what stands below it stays where it was under the pointer; with
    /// `refreshing` false (the new content arrived) it takes its own height again.
    void keepHeightWhile(bool refreshing);
    /// A change of language composes every line again.
    void changeEvent(QEvent* event) override;

    template <WorkbenchField Field>
    const typename WorkbenchFieldTraits<Field>::Type& value() const {
        return m_viewModel.state().*WorkbenchFieldTraits<Field>::member;
    }

private:
    void addBinding(WorkbenchField field, std::function<void()> show);
    void hubChanged(const WorkbenchFieldSet& fields);
    void refreshFields(const WorkbenchFieldSet& fields);
    /// Shown, but wholly outside what the widgets holding it show (scrolled out of a scroll area's view).
    bool outOfSight() const;
    /// The turns in which panels out of sight refresh: those the panels' cards share (TurnBudget::panels()), so that
    /// the refreshes and the cards they build keep to one budget a turn, and whoever waits for the cards waits for
    /// them.
    static TurnSlices& waitingTurns();
    /// Refreshes as many waiting panels as the turn allows, those in sight first.
    static void refreshWaitingSlice();

    WorkbenchViewModel& m_viewModel;
    WorkbenchFieldSet m_shownFields;
    std::vector<std::pair<WorkbenchField, std::function<void()>>> m_bindings;
    int m_refreshCount = 0;
    /// The shown fields that changed while the panel was out of sight, to refresh in a later turn.
    WorkbenchFieldSet m_waiting;
    /// The parts still to be built, in order.
    std::vector<std::function<QWidget*()>> m_parts;
    /// While the panel keeps its height: its minimum height before.
    std::optional<int> m_minimumHeightBeforeKeeping;
};

}  // namespace tolvarine
