/*
 * Shows one project of the roster with its state, its completion gates and the controls that edit
 * it. The row keeps a copy of the last project shown, and its controls report that project's ID
 * through the callbacks in m_actions; the record itself is edited elsewhere and comes back through
 * show. A call to show that changes nothing returns early, so a caller can repeat it freely. The
 * two menus are filled from the stored project each time they open. While a plan runs the editing
 * controls are disabled, and a change of language composes the mixed lines again.
 */
#include "window/CrossProjectRosterRow.hpp"

#include "foundation/EnumNames.hpp"
#include "interface/SystemSymbol.hpp"
#include "interface/WorkbenchButton.hpp"
#include "interface/WorkbenchStyle.hpp"
#include "interface/WorkbenchText.hpp"
#include "interface/WorkbenchTextField.hpp"
#include "panels/BusyIndicator.hpp"
#include "panels/ElidingLabel.hpp"
#include "panels/FieldBinding.hpp"
#include "panels/OwnWidthHint.hpp"
#include "panels/PanelText.hpp"
#include "panels/PanelWidgets.hpp"
#include "panels/SymbolButton.hpp"
#include "panels/SymbolLabel.hpp"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <initializer_list>

namespace tolvarine {
namespace {

// The number counts the gates of every kind, required artifacts included: two presets and one
// artifact give "Verify 3".
std::string presetTitle(std::size_t gates) {
    return "Verify " + PanelText::integer(static_cast<std::int64_t>(gates));
}

std::string dependenciesTitle(std::size_t dependencies) {
    return "Dependencies " + PanelText::integer(static_cast<std::int64_t>(dependencies));
}

// Adds an entry that shows its mark twice, as an icon and as a check. The menu owns the action, so
// clearing the menu also removes it and its connections.
QAction* markedAction(QMenu& menu, const QString& title, bool marked) {
    QAction* action = menu.addAction(SystemSymbol::icon(marked ? "checkmark" : "circle"), title);
    // The mark also where the icon theme draws none.
    action->setCheckable(true);
    // Setting the check emits no triggered signal, so building a menu cannot toggle anything. A
    // click flips the check by itself, but the menu is filled anew at the next opening and then
    // follows the record again.
    action->setChecked(marked);
    return action;
}

}  // namespace

// One completion gate as a line with a symbol, its text and a remove button. It keeps a copy of
// the gate so that the text can be composed again in another language without the project at hand.
// The button is left unconnected here; the roster row connects it, as it knows the project.
class CrossProjectRosterRow::GateRow : public QWidget {
public:
    explicit GateRow(QWidget* parent)
        : QWidget(parent),
          m_label(new SymbolLabel("terminal", 1, TextStyle::caption2, this)),
          m_remove(new QToolButton(this)) {
        m_label->setObjectName(QStringLiteral("gate"));
        m_label->label()->setSelectable(false);
        m_label->setTint(Tint::secondary);
        m_remove->setObjectName(QStringLiteral("removeGate"));
        m_remove->setAutoRaise(true);
        // The mark as text: a theme icon that draws nothing would leave the button unseen.
        m_remove->setText(SystemSymbol::fallbackText("xmark.circle.fill"));
        m_remove->setToolButtonStyle(Qt::ToolButtonTextOnly);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(5);
        layout->addWidget(m_label, 1, Qt::AlignVCenter);
        layout->addWidget(m_remove, 0, Qt::AlignVCenter);
    }

    // Can be called again on the same row: it replaces the stored gate first, because retranslate
    // reads it from there.
    void show(const CrossProjectCompletionGate& gate, bool enabled) {
        m_gate = gate;
        m_label->setSymbol(gate.kind == CrossProjectCompletionGateKind::requiredArtifact ? "doc.badge.checkmark"
                                                                                         : "terminal");
        retranslate();
        m_remove->setEnabled(enabled);
    }

    /// The kind's name is the interface's; the path or command after it is shown as written.
    void retranslate() {
        std::string detail = m_gate.detail();
        // An artifact gate without a value has no path to show, so its detail is the interface's
        // wording and is translated. With a value, or for another kind, the detail stays as
        // written.
        if (!m_gate.value && m_gate.kind == CrossProjectCompletionGateKind::requiredArtifact) {
            detail = translatedText(*this, detail).toStdString();
        }
        // Verbatim, because the translated parts are already in the string; translating the whole
        // line again would look up a text that includes the user's path or command.
        m_label->setText(translatedText(*this, displayName(m_gate.kind)).toStdString() + ": " + detail,
                         TextMode::verbatim);
        // The button's visible text is only a symbol, so its purpose is given in words to screen
        // readers and, from the same string, to the tooltip.
        m_remove->setAccessibleName(translatedText(*this, "Remove completion gate"));
        m_remove->setToolTip(m_remove->accessibleName());
    }

    // The untranslated form, which may differ from what the label shows in another language.
    std::string text() const { return gateText(m_gate); }
    QToolButton* removeButton() const { return m_remove; }

private:
    CrossProjectCompletionGate m_gate;
    SymbolLabel* m_label;
    QToolButton* m_remove;
};

// A required artifact needs a path, so it is left out here and added through the text field and
// its button instead. The other kinds keep the order allCases gives them.
std::vector<CrossProjectCompletionGateKind> CrossProjectRosterRow::presetKinds() {
    std::vector<CrossProjectCompletionGateKind> kinds;
    for (const auto kind : allCases<CrossProjectCompletionGateKind>()) {
        if (kind != CrossProjectCompletionGateKind::requiredArtifact) kinds.push_back(kind);
    }
    return kinds;
}

// The kind's name and the detail joined by a colon, without translation.
std::string CrossProjectRosterRow::gateText(const CrossProjectCompletionGate& gate) {
    return std::string(displayName(gate.kind)) + ": " + gate.detail();
}

// The callbacks read m_project.id when they are clicked, not when they are made, so one row can be
// shown another project later and still report the right one. Until the first show that member
// holds no real project, so show has to run before the controls are used.
CrossProjectRosterRow::CrossProjectRosterRow(Actions actions, QWidget* parent)
    : QWidget(parent),
      m_actions(std::move(actions)),
      m_mark(new SymbolLabel("exclamationmark.circle", 1, TextStyle::body, this)),
      m_name(PanelWidgets::lines(1, TextStyle::body, this)),
      m_version(new WorkbenchText(std::string(), TextMode::verbatim, this)),
      m_path(new ElidingLabel(1, ElidingLabel::Elision::middle, this)),
      m_message(PanelWidgets::lines(2, TextStyle::caption, this)),
      m_gitStatus(PanelWidgets::lines(2, TextStyle::caption2, this, TextDesign::monospaced)),
      m_dependsOn(PanelWidgets::lines(2, TextStyle::caption2, this)),
      m_gatesLayout(new QVBoxLayout),
      m_gates(*m_gatesLayout),
      m_artifact(new WorkbenchTextField("Required artifact, e.g. .build/release/App",
                                        WorkbenchTextField::Axis::horizontal, this)),
      m_require(new WorkbenchButton(
          "Require", [this] { m_actions.addArtifactGate(m_project.id); }, this)),
      m_presets(SymbolButton::make("gatePresets", presetTitle(0), "checkmark.shield", WorkbenchButton::Role::normal, {},
                                   this)),
      m_presetMenu(new QMenu(this)),
      m_spinner(new BusyIndicator(this)),
      m_refresh(new WorkbenchButton(
          "Refresh", [this] { m_actions.refresh(m_project.id); }, this)),
      m_dependencies(SymbolButton::make("dependencies", dependenciesTitle(0),
                                        "point.bottomleft.forward.to.point.topright.scurvepath",
                                        WorkbenchButton::Role::normal, {}, this)),
      m_dependenciesMenu(new QMenu(this)),
      m_remove(new WorkbenchButton(
          "Remove", [this] { m_actions.remove(m_project.id); }, this)) {
    // The availability mark is the symbol alone; its text part would only take up width.
    m_mark->label()->hide();
    // Of the line's texts only the git status is selectable.
    for (ElidingLabel* label : {m_name, m_path, m_message, m_dependsOn}) label->setSelectable(false);
    m_mark->setObjectName(QStringLiteral("availability"));
    m_name->setObjectName(QStringLiteral("name"));
    PanelWidgets::setWeight(*m_name, QFont::DemiBold);
    // The name keeps its width beside the version rather than giving it to the spacer.
    m_name->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    m_version->setObjectName(QStringLiteral("version"));
    WorkbenchStyle::apply(*m_version, TextStyle::caption);
    WorkbenchStyle::setForeground(*m_version, Tint::secondary);
    m_path->setObjectName(QStringLiteral("path"));
    WorkbenchStyle::apply(*m_path, TextStyle::caption2);
    WorkbenchStyle::setForeground(*m_path, Tint::secondary);
    m_message->setObjectName(QStringLiteral("message"));
    WorkbenchStyle::setForeground(*m_message, Tint::secondary);
    m_gitStatus->setObjectName(QStringLiteral("gitStatus"));
    m_dependsOn->setObjectName(QStringLiteral("dependsOn"));
    WorkbenchStyle::setForeground(*m_dependsOn, Tint::secondary);
    m_artifact->setObjectName(QStringLiteral("artifactDraft"));
    m_require->setObjectName(QStringLiteral("requireArtifact"));
    m_presetMenu->setObjectName(QStringLiteral("gatePresetMenu"));
    // The button gets its menu while that is still empty. The entries are added in the aboutToShow
    // handlers connected at the end of this constructor.
    m_presets->setMenu(m_presetMenu);
    m_spinner->setObjectName(QStringLiteral("inspecting"));
    m_refresh->setObjectName(QStringLiteral("refreshProject"));
    m_dependenciesMenu->setObjectName(QStringLiteral("dependenciesMenu"));
    m_dependencies->setMenu(m_dependenciesMenu);
    m_remove->setObjectName(QStringLiteral("removeProject"));
    for (QWidget* control :
         std::initializer_list<QWidget*>{m_require, m_presets, m_refresh, m_dependencies, m_remove}) {
        WorkbenchStyle::apply(*control, TextStyle::caption);
    }

    // One grid for the row: the mark, the project's lines and the row's controls side by side. Nested box
    // layouts each asked the labels for their height at every width again; the lines of one line, the gates
    // and the rows of buttons ask nothing per width, so their own small boxes cost nothing.
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(3);
    grid->setColumnStretch(1, 1);
    auto* nameLine = new QHBoxLayout;
    nameLine->addWidget(m_name, 0, Qt::AlignVCenter);
    nameLine->addWidget(m_version, 0, Qt::AlignVCenter);
    nameLine->addStretch(1);
    // Counts the grid's lines as they are filled: the name is 0, the four labels are 1 to 4, the
    // gates 5 and the editor 6. The mark and the controls then span line + 1, which is 7 rows, so
    // a label added to the list above moves everything after it without other edits.
    int line = 0;
    grid->addLayout(nameLine, line, 1);
    for (QWidget* label : std::initializer_list<QWidget*>{m_path, m_message, m_gitStatus, m_dependsOn}) {
        grid->addWidget(label, ++line, 1);
    }
    m_gatesLayout->setContentsMargins(0, 0, 0, 0);
    m_gatesLayout->setSpacing(3);
    grid->addLayout(m_gatesLayout, ++line, 1);
    auto* editor = new QHBoxLayout;
    editor->setSpacing(6);
    editor->addWidget(m_artifact, 1, Qt::AlignVCenter);
    editor->addWidget(m_require, 0, Qt::AlignVCenter);
    editor->addWidget(m_presets, 0, Qt::AlignVCenter);
    // The editor's line at the top of the height the controls need beyond the project's lines.
    grid->addLayout(editor, ++line, 1, Qt::AlignTop);
    // Only the editor's line stretches, so spare height collects below the project's texts instead
    // of spreading between them.
    grid->setRowStretch(line, 1);
    grid->addWidget(m_mark, 0, 0, line + 1, 1, Qt::AlignTop);

    // The row's own controls one below the other at its trailing edge: side by side they would leave the
    // artifact field too little of a narrow column.
    auto* controls = new QVBoxLayout;
    controls->setSpacing(4);
    controls->addWidget(m_spinner, 0, Qt::AlignRight);
    controls->addWidget(m_refresh);
    controls->addWidget(m_dependencies);
    controls->addWidget(m_remove);
    controls->addStretch(1);
    grid->addLayout(controls, 0, 2, line + 1, 1);

    // Each edit is passed on with the project's ID. The row stores no draft of its own; the text
    // comes back through showDraft.
    connect(m_artifact, &WorkbenchTextField::textEdited, this,
            [this](const QString& text) { m_actions.editArtifactDraft(m_project.id, text.toStdString()); });
    // Built as they open, from the roster and the record as they are then.
    connect(m_presetMenu, &QMenu::aboutToShow, this, &CrossProjectRosterRow::fillPresetMenu);
    connect(m_dependenciesMenu, &QMenu::aboutToShow, this, &CrossProjectRosterRow::fillDependenciesMenu);
}

// Defaulted here because GateRow, which m_gates works with, is a complete type only in this file.
CrossProjectRosterRow::~CrossProjectRosterRow() = default;

QSize CrossProjectRosterRow::sizeHint() const {
    return ownWidthHint(*this);
}

// Fills the row from the project's record, or does nothing when all it would show is unchanged.
// Any new input that affects the widgets has to join both the comparison and the stored members,
// or its changes would be skipped.
void CrossProjectRosterRow::show(const OrchestrationProject& project, bool inspecting, bool planRunning,
                                 std::size_t rosterSize) {
    // The names of what it waits for change with the other projects' records.
    const auto dependencies = project.dependencies();
    // Fetched before the comparison, since a dependency that gets a new name leaves this project's
    // own record equal to the stored one.
    std::string names = dependencies.empty() ? std::string() : m_actions.projectNames(dependencies);
    // m_shown keeps the first call from being skipped should its arguments happen to equal the
    // members' initial values.
    if (m_shown && project == m_project && inspecting == m_inspecting && planRunning == m_planRunning &&
        rosterSize == m_rosterSize && names == m_dependencyNames) {
        return;
    }
    // The members are set before the widgets, because showDependsOn composes its line from
    // m_dependencyNames.
    m_shown = true;
    m_dependencyNames = std::move(names);
    m_project = project;
    m_inspecting = inspecting;
    m_planRunning = planRunning;
    m_rosterSize = rosterSize;

    m_mark->setSymbol(project.available ? "checkmark.circle" : "exclamationmark.circle");
    m_mark->setTint(project.available ? Tint::green : Tint::orange);
    m_name->setSource(project.displayName, TextMode::verbatim);
    m_version->setSource(project.version.value_or(std::string()));
    // A project without a version hides the label, so the empty text set above is never seen.
    m_version->setVisible(project.version.has_value());
    m_path->setSource(project.path, TextMode::verbatim);
    m_message->setSource(project.message, TextMode::translated);
    // The two words of the interface's own are translated; what git said is shown as it said it.
    if (project.gitStatus.empty()) {
        m_gitStatus->setSource("clean", TextMode::translated);
    } else if (project.gitStatus == OrchestrationProject::notInspectedStatus) {
        m_gitStatus->setSource(project.gitStatus, TextMode::translated);
    } else {
        m_gitStatus->setSource(project.gitStatus, TextMode::verbatim);
    }
    m_dependsOn->setVisible(!dependencies.empty());
    showDependsOn();

    // Only a running plan locks the row. An inspection in progress drives the spinner and leaves
    // the controls as they are.
    const bool editable = !planRunning;
    const auto gates = project.gates();
    m_gates.show(
        gates, [](const CrossProjectCompletionGate& gate) { return gate.id.text(); },
        [this](const CrossProjectCompletionGate& gate) {
            auto* gateRow = new GateRow(this);
            // Connected once, when the gate's row is made. The gate's ID is captured by value and
            // is also the row's key, so the two stay together; the project's ID is read at the
            // click.
            connect(gateRow->removeButton(), &QToolButton::clicked, this,
                    [this, id = gate.id] { m_actions.removeGate(m_project.id, id); });
            return gateRow;
        },
        [&](GateRow& gateRow, const CrossProjectCompletionGate& gate) { gateRow.show(gate, editable); });

    SymbolButton::show(*m_presets, presetTitle(gates.size()), "checkmark.shield");
    SymbolButton::show(*m_dependencies, dependenciesTitle(dependencies.size()),
                       "point.bottomleft.forward.to.point.topright.scurvepath");
    m_spinner->setActive(inspecting);
    m_artifact->setEnabled(editable);
    m_require->setEnabled(editable);
    m_presets->setEnabled(editable);
    m_refresh->setEnabled(editable);
    // A dependency needs a second project to point at. With a roster of one the menu would be
    // empty, as it leaves out the project itself.
    m_dependencies->setEnabled(editable && rosterSize >= 2);
    m_remove->setEnabled(editable);
}

// Kept apart from show because the draft is not part of the record and is not covered by its
// comparison.
void CrossProjectRosterRow::showDraft(const std::string& draft) {
    FieldBinding::showText(*m_artifact, draft);
}

// In the order of the gate rows, which gateTexts uses too, so equal positions in both lists belong
// to the same gate.
std::vector<QToolButton*> CrossProjectRosterRow::gateRemoveButtons() const {
    std::vector<QToolButton*> buttons;
    for (auto* gate : m_gates.rows()) buttons.push_back(gate->removeButton());
    return buttons;
}

// These are the untranslated texts, whatever language the labels show.
std::vector<std::string> CrossProjectRosterRow::gateTexts() const {
    std::vector<std::string> texts;
    for (auto* gate : m_gates.rows()) texts.push_back(gate->text());
    return texts;
}

void CrossProjectRosterRow::changeEvent(QEvent* event) {
    // The children have the new language already: the lines composed of the interface's words and names
    // are composed again.
    if (event->type() == QEvent::LocaleChange && m_shown) {
        // Before the first show there is nothing composed to renew, hence the test of m_shown.
        // This goes around show on purpose: with an unchanged project its early return would leave
        // the old language standing.
        for (auto* gate : m_gates.rows()) gate->retranslate();
        showDependsOn();
    }
    // The base class gets every event, including the language change handled above.
    QWidget::changeEvent(event);
}

// Used by show and by changeEvent. Without dependencies the names are empty and show has hidden
// the label, so its text can stay as it is.
void CrossProjectRosterRow::showDependsOn() {
    // The names are the projects' own; only the words before them are the interface's.
    if (!m_dependencyNames.empty()) {
        m_dependsOn->setSource(translatedText(*this, "Depends on: ").toStdString() + m_dependencyNames,
                               TextMode::verbatim);
    }
}

void CrossProjectRosterRow::fillPresetMenu() {
    // Removes the entries of the previous opening together with their connections; otherwise each
    // opening would add the same kinds again.
    m_presetMenu->clear();
    const auto gates = m_project.gates();
    for (const auto kind : presetKinds()) {
        // Marked as soon as one gate of this kind exists, however many there are.
        const bool present = std::any_of(gates.begin(), gates.end(),
                                         [kind](const CrossProjectCompletionGate& gate) { return gate.kind == kind; });
        QAction* action = markedAction(*m_presetMenu, translatedText(*this, displayName(kind)), present);
        // The name is passed with its length, as a string view need not end in a zero byte.
        action->setObjectName(
            QString::fromLatin1(enumName(kind).data(), static_cast<qsizetype>(enumName(kind).size())));
        // Passes on the kind alone; whether the gate is added or removed is left to the callback.
        // The kind is captured by value because the loop variable is gone by the time of the
        // click.
        connect(action, &QAction::triggered, this, [this, kind] { m_actions.toggleGatePreset(m_project.id, kind); });
    }
}

void CrossProjectRosterRow::fillDependenciesMenu() {
    m_dependenciesMenu->clear();
    const auto dependencies = m_project.dependencies();
    for (const auto& other : m_actions.roster()) {
        // The project itself is skipped, so the menu offers no way to make it depend on itself.
        if (other.id == m_project.id) continue;
        const bool marked = std::find(dependencies.begin(), dependencies.end(), other.id) != dependencies.end();
        // A project's name is shown as it is; "&" stays a character.
        QAction* action =
            markedAction(*m_dependenciesMenu, withLiteralAmpersands(QString::fromStdString(other.displayName)), marked);
        action->setObjectName(QString::fromStdString(other.id.text()));
        // The other project's ID is copied into the handler: the reference to the roster entry is
        // good only inside this loop, while the click comes later.
        connect(action, &QAction::triggered, this,
                [this, id = other.id] { m_actions.toggleDependency(m_project.id, id); });
    }
}

}  // namespace tolvarine
