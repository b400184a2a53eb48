/*
 * Builds the cloud sync panel: a collapsible group of credential fields and actions above a list
 * of sync records. Typing in a field writes to the view model, and refresh brings its state, with
 * the words of a presentation, back to the widgets. The width of the content column, watched by an
 * event filter, decides whether fields and actions are stacked or side by side. Activating the
 * window asks again whether a credential is available before everything is refreshed.
 */
#include "panels/SyncStatusView.hpp"

#include "foundation/EnumNames.hpp"
#include "interface/SectionPanel.hpp"
#include "interface/StatusRow.hpp"
#include "interface/SystemSymbol.hpp"
#include "interface/WorkbenchSecureField.hpp"
#include "panels/ElidingLabel.hpp"
#include "panels/PanelText.hpp"
#include "panels/PanelWidgets.hpp"
#include "panels/SymbolLabel.hpp"
#include "state/WorkspaceController.hpp"
#include "sync/CloudAccessConfigurationPresentation.hpp"

#include <QEvent>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace tolvarine {
namespace {

/// The field's text when it shows something else, without a signal: the cursor stays where the user left it.
void showText(QLineEdit& field, const std::string& value) {
    const QString text = QString::fromStdString(value);
    // setText does not emit textEdited, the signal on which the fields write to the view model, so
    // showing a value does not send it back.
    if (field.text() != text) field.setText(text);
}

/// The presentation's words are in the panel's language already: shown as they are.
void showWord(WorkbenchText& label, const std::string& word) {
    // The mode is compared as well: the same word set in another mode must still be switched to
    // verbatim.
    if (label.source() != word || label.mode() != TextMode::verbatim) label.setSource(word, TextMode::verbatim);
}

}  // namespace

// ---- a sync row ----

SyncRecordBlock::SyncRecordBlock(QWidget* parent)
    : QWidget(parent),
      m_status(PanelWidgets::statusRow(std::string(), TextMode::translated, this)),
      m_destination(PanelWidgets::lines(0, TextStyle::caption, this)),
      m_lastAttempt(PanelWidgets::lines(0, TextStyle::caption, this)),
      m_notes(PanelWidgets::lines(0, TextStyle::caption, this)) {
    m_status->setObjectName(QStringLiteral("status"));
    m_destination->setObjectName(QStringLiteral("destination"));
    m_lastAttempt->setObjectName(QStringLiteral("lastAttempt"));
    m_notes->setObjectName(QStringLiteral("notes"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    for (QWidget* line : std::initializer_list<QWidget*>{m_status, m_destination, m_lastAttempt, m_notes}) {
        layout->addWidget(line);
    }
    for (QWidget* line : std::initializer_list<QWidget*>{m_destination, m_lastAttempt, m_notes}) {
        WorkbenchStyle::setForeground(*line, Tint::secondary);
    }
}

void SyncRecordBlock::show(const SyncRecord& record) {
    m_status->label()->setSource(record.entityType);
    m_status->setValue(std::string(enumName(record.status)));
    // The service's address as the user typed it.
    m_destination->setSource(record.destination, TextMode::verbatim);
    // Kept apart from the record, so that the line can be written again when the locale changes.
    m_attempt = record.lastAttemptAt;
    showLastAttempt();
    m_notes->setSource(record.notes);
}

// The line joins a translated prefix to a date formatted for the system locale, so it is composed
// as a whole here and not left to the label. Without an attempt it is hidden.
void SyncRecordBlock::showLastAttempt() {
    m_lastAttempt->setVisible(m_attempt.has_value());
    if (m_attempt)
        m_lastAttempt->setFullText(translatedText(*this, "Last attempt: ") +
                                   PanelText::dateAndTime(*m_attempt, QLocale::system()));
}

void SyncRecordBlock::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A composed text does not follow the locale by itself, so it is built again from the kept
    // time.
    if (event->type() == QEvent::LocaleChange) showLastAttempt();
}

// ---- the panel ----

SyncStatusView::SyncStatusView(WorkbenchViewModel& viewModel, QWidget* parent)
    : PanelView(viewModel,
                {WorkbenchField::syncBaseURL, WorkbenchField::syncProjectID, WorkbenchField::syncSecretInput,
                 WorkbenchField::syncRecords, WorkbenchField::isBusy, WorkbenchField::statusMessage},
                parent),
      m_frame(PanelWidgets::frame(*this, "Advanced Cloud Sync", "person.2.wave.2")),
      m_column(new QWidget(m_frame)),
      m_caption(PanelWidgets::lines(0, TextStyle::caption, m_column)),
      m_disclosure(new QToolButton(m_column)),
      m_group(new QWidget(m_column)),
      m_fields(new QWidget(m_group)),
      m_endpoint(new QLineEdit(m_fields)),
      m_project(new QLineEdit(m_fields)),
      // The presentation's English label, so that the table gives its Chinese like the other fields'.
      m_secret(new WorkbenchSecureField(
          CloudAccessConfigurationPresentation(CloudAccessConfigurationDraftState::saved, "en").projectSecretLabel,
          m_group)),
      m_actions(new QWidget(m_group)),
      m_configuration(PanelWidgets::statusRow(std::string(), TextMode::verbatim, m_actions)),
      m_credential(PanelWidgets::statusRow(std::string(), TextMode::verbatim, m_actions)),
      m_save(new QPushButton(m_actions)),
      m_sync(new QPushButton(m_actions)),
      m_guidance(new SymbolLabel(std::string(), 0, TextStyle::caption, m_group)),
      m_note(PanelWidgets::lines(0, TextStyle::caption, m_group)),
      m_recordSection(new QWidget(m_column)),
      m_recordList(new QVBoxLayout()),
      m_records(
          *m_recordList, *this, [this] { showRecords(); }, RowPace::panelCards()) {
    m_frame->contentLayout()->addWidget(m_column);
    m_column->setObjectName(QStringLiteral("contentColumn"));
    // Its width is the one the frame gives it: that is what chooses the arrangement.
    m_column->installEventFilter(this);
    auto* column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    m_caption->setObjectName(QStringLiteral("caption"));
    m_caption->setSource("Optional project-admin settings for manual task snapshot sync.");
    WorkbenchStyle::setForeground(*m_caption, Tint::secondary);
    column->addWidget(m_caption);

    m_disclosure->setObjectName(QStringLiteral("projectCredentialSettings"));
    m_disclosure->setCheckable(true);
    m_disclosure->setChecked(false);
    m_disclosure->setAutoRaise(true);
    m_disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_disclosure->setIcon(SystemSymbol::icon("key.horizontal"));
    // The button's checked state drives the flag, and showDisclosure then brings the arrow and the
    // group into line with it.
    connect(m_disclosure, &QToolButton::toggled, this, [this](bool expanded) {
        m_showingProjectCredentials = expanded;
        showDisclosure();
    });
    column->addWidget(m_disclosure);

    m_group->setObjectName(QStringLiteral("credentialGroup"));
    auto* group = new QVBoxLayout(m_group);
    group->setContentsMargins(0, 6, 0, 0);
    group->setSpacing(10);
    m_endpoint->setObjectName(QStringLiteral("syncBaseURL"));
    m_project->setObjectName(QStringLiteral("syncProjectID"));
    m_project->setMaximumWidth(240);
    m_secret->setObjectName(QStringLiteral("syncSecretInput"));
    // What is typed goes to the hub as typed: the operations trim and check it.
    connect(m_endpoint, &QLineEdit::textEdited, this,
            [this](const QString& text) { this->viewModel().set<WorkbenchField::syncBaseURL>(text.toStdString()); });
    connect(m_project, &QLineEdit::textEdited, this,
            [this](const QString& text) { this->viewModel().set<WorkbenchField::syncProjectID>(text.toStdString()); });
    connect(m_secret, &QLineEdit::textEdited, this, [this](const QString& text) {
        this->viewModel().set<WorkbenchField::syncSecretInput>(text.toStdString());
    });
    // The direction is only a starting value: showArrangement turns this layout and that of the
    // actions to suit the width.
    auto* fields = new QBoxLayout(QBoxLayout::TopToBottom, m_fields);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->addWidget(m_endpoint, 1);
    fields->addWidget(m_project, 1);
    group->addWidget(m_fields);
    group->addWidget(m_secret);

    m_configuration->setObjectName(QStringLiteral("configuration"));
    m_credential->setObjectName(QStringLiteral("credential"));
    m_save->setObjectName(QStringLiteral("saveCloudSyncConfiguration"));
    m_save->setIcon(SystemSymbol::icon("key"));
    m_sync->setObjectName(QStringLiteral("syncCurrentTask"));
    m_sync->setIcon(SystemSymbol::icon("arrow.triangle.2.circlepath"));
    auto& workspace = viewModel.workspace();
    // The workspace is captured by reference and has to outlive this view; the connection itself
    // ends with the view, which is its context object.
    connect(m_save, &QPushButton::clicked, this, [&workspace] { workspace.saveCloudSyncConfiguration(); });
    connect(m_sync, &QPushButton::clicked, this, [&workspace] { workspace.syncCurrentTask(); });
    auto* actions = new QBoxLayout(QBoxLayout::TopToBottom, m_actions);
    actions->setContentsMargins(0, 0, 0, 0);
    // The list's type is written out because a braced list of rows and buttons has no common
    // pointer type to deduce.
    for (QWidget* item : std::initializer_list<QWidget*>{m_configuration, m_credential, m_save, m_sync}) {
        actions->addWidget(item);
    }
    group->addWidget(m_actions);

    m_guidance->setObjectName(QStringLiteral("guidance"));
    group->addWidget(m_guidance);
    m_note->setObjectName(QStringLiteral("note"));
    m_note->setSource(
        "Manual push only. Tolvarine hashes the local project path, sends a minimal task snapshot, checks for a "
        "newer remote copy first, and keeps local SQLite authoritative.");
    WorkbenchStyle::setForeground(*m_note, Tint::secondary);
    group->addWidget(m_note);
    column->addWidget(m_group);

    m_recordSection->setObjectName(QStringLiteral("syncRecords"));
    auto* records = new QVBoxLayout(m_recordSection);
    records->setContentsMargins(0, 0, 0, 0);
    records->setSpacing(10);
    // The divider belongs to the section and not to the list, so it comes and goes with the
    // section as a whole.
    records->addWidget(PanelWidgets::divider(m_recordSection));
    m_recordList->setContentsMargins(0, 0, 0, 0);
    m_recordList->setSpacing(10);
    // m_recordList is created without a parent, and this call gives it one.
    records->addLayout(m_recordList);
    column->addWidget(m_recordSection);

    showDisclosure();
    // Called outright, because setAvailableContentWidth arranges only on a change from one
    // arrangement to the other and would never apply the first one.
    showArrangement();
    // Last, once each widget that refresh fills has been created and placed.
    refreshAll();
}

void SyncStatusView::setAvailableContentWidth(double width) {
    if (width == m_availableContentWidth) return;
    // The arrangement is read before and after the new width is stored, so a resize that does not
    // change it leaves the layouts alone. This matters because the filter calls here on every
    // resize of the column.
    const auto before = layout().arrangement;
    m_availableContentWidth = width;
    if (layout().arrangement != before) showArrangement();
}

bool SyncStatusView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_column && event->type() == QEvent::Resize) {
        // The event carries the new size. It is only observed: the call below passes it on, so the
        // column still handles its own resize.
        setAvailableContentWidth(static_cast<QResizeEvent*>(event)->size().width());
    }
    return PanelView::eventFilter(watched, event);
}

void SyncStatusView::changeEvent(QEvent* event) {
    PanelView::changeEvent(event);
    // The title is set as finished text with an arrow in front, so a new language needs it
    // composed again.
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LocaleChange) showDisclosure();
}

bool SyncStatusView::event(QEvent* event) {
    // The keyring may have changed while another window had the focus: its answer is asked again, once. The
    // window passes its activation on to every widget inside it.
    if (event->type() == QEvent::WindowActivate) {
        // Asked before refreshAll, which shows the answer the workspace keeps; the other way round
        // the panel would show the earlier one.
        viewModel().workspace().refreshSyncCredentialAvailability();
        refreshAll();
    }
    return PanelView::event(event);
}

// Brings the arrow, the title and the group's visibility into line with the flag. It is safe to
// repeat, and the constructor, the toggle and a change of language all use it.
void SyncStatusView::showDisclosure() {
    const QString arrow = m_showingProjectCredentials ? QStringLiteral("\u25BE ") : QStringLiteral("\u25B8 ");
    const QString title = translated("Project credential settings");
    m_disclosure->setText(arrow + title);
    // Without the arrow, so that a screen reader reads the title alone.
    m_disclosure->setAccessibleName(title);
    m_group->setVisible(m_showingProjectCredentials);
}

void SyncStatusView::showArrangement() {
    const bool compact = layout().arrangement == CloudAccessConfigurationLayout::Arrangement::stacked;
    for (QWidget* group : {m_fields, m_actions}) {
        // The cast relies on the constructor, which gives both groups a QBoxLayout; another kind
        // of layout there would make it invalid.
        auto* box = static_cast<QBoxLayout*>(group->layout());
        box->setDirection(compact ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
        // A spacing of -1 hands the choice back to the widget style.
        box->setSpacing(compact ? 8 : -1);
        box->setAlignment(compact ? Qt::AlignLeft : Qt::AlignVCenter);
    }
    // Stacked, the buttons take the column's width with their titles at the leading edge.
    for (QPushButton* button : {m_save, m_sync}) {
        button->setSizePolicy(compact ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
        // An empty style sheet drops the stacked look, so the button returns to its usual
        // alignment and padding.
        button->setStyleSheet(compact ? QStringLiteral("text-align: left; padding: 4px 10px;") : QString());
    }
    // Every layout from the groups up to the column hears of the new height at once. Left to the turned layouts,
    // the news climbs one layout a turn of the event loop, and the panel is painted meanwhile at the height of
    // the arrangement before, with gaps around the rows.
    m_fields->updateGeometry();
    m_actions->updateGeometry();
    // The walk starts at the group holding both turned layouts and ends with this view, whose own
    // updateGeometry tells the layout around the panel.
    for (QWidget* widget = m_group; widget != nullptr && widget != parentWidget(); widget = widget->parentWidget()) {
        widget->updateGeometry();
    }
}

// Writes the words and field values on each call, whichever field changed; showText and showWord
// skip those already shown. Only the record list depends on the changed set.
void SyncStatusView::refresh(const WorkbenchFieldSet& changed) {
    const auto& state = viewModel().state();
    auto& workspace = viewModel().workspace();
    // Built anew each time from the draft's state and this widget's locale, so a change in either
    // shows at the next refresh.
    const CloudAccessConfigurationPresentation presentation(workspace.cloudAccessConfigurationDraftState(),
                                                            locale().bcp47Name().toStdString());
    m_endpoint->setPlaceholderText(QString::fromStdString(presentation.workerEndpointLabel));
    // The fields have no label beside them, and a placeholder vanishes once there is text, so the
    // same words serve as the accessible name.
    m_endpoint->setAccessibleName(m_endpoint->placeholderText());
    m_project->setPlaceholderText(QString::fromStdString(presentation.projectIDLabel));
    m_project->setAccessibleName(m_project->placeholderText());
    m_secret->setAccessibleName(translated(m_secret->source()));
    showText(*m_endpoint, state.syncBaseURL);
    showText(*m_project, state.syncProjectID);
    showText(*m_secret, state.syncSecretInput);

    showWord(*m_configuration->label(), presentation.configurationLabel);
    showWord(*m_configuration->value(), presentation.statusLabel);
    showWord(*m_credential->label(), presentation.credentialLabel);
    // The kept answer: asked of the keyring once per project id, a save or an activation of the window.
    showWord(*m_credential->value(), workspace.syncCredentialAvailable() ? presentation.credentialAvailableValue
                                                                         : presentation.credentialMissingValue);
    m_save->setText(withLiteralAmpersands(QString::fromStdString(presentation.saveConfigAction)));
    m_save->setAccessibleName(m_save->text());
    // Saving waits only for the busy flag, while syncing asks the workspace whether an attempt can
    // be made at all.
    m_save->setEnabled(!state.isBusy);
    m_sync->setText(withLiteralAmpersands(QString::fromStdString(presentation.syncSnapshotAction)));
    m_sync->setAccessibleName(m_sync->text());
    m_sync->setEnabled(workspace.cloudSyncCanAttempt());

    // Both the words and the symbol must be present before either is read. Otherwise the row is
    // hidden and keeps its last content, which is replaced before it shows again.
    const bool guided = presentation.guidance && presentation.systemImage;
    m_guidance->setVisible(guided);
    if (guided) {
        m_guidance->setSymbol(*presentation.systemImage);
        m_guidance->setText(*presentation.guidance, TextMode::verbatim);
        m_guidance->setTint(presentation.tone == CloudAccessConfigurationPresentation::Tone::warning ? Tint::orange
                                                                                                     : Tint::secondary);
    }

    // The fields above are cheap to compare, but the list is gone through only when the records
    // themselves changed.
    if (changed.contains(WorkbenchField::syncRecords)) showRecords();
}

// Also handed to m_records as a callback in the constructor, so it reads the current records
// itself and takes no argument.
void SyncStatusView::showRecords() {
    const auto& records = value<WorkbenchField::syncRecords>();
    // Hides the divider along with the list, so no line is left standing over nothing.
    m_recordSection->setVisible(!records.empty());
    // The first function gives a record's id as its key, the second makes an empty block and the
    // third fills it. Whatever differs between records therefore belongs in SyncRecordBlock::show
    // and not in its constructor.
    m_records.show(
        records, [](const SyncRecord& record) { return record.id.text(); },
        [this](const SyncRecord&) { return new SyncRecordBlock(m_recordSection); },
        [](SyncRecordBlock& block, const SyncRecord& record) { block.show(record); });
}

}  // namespace tolvarine
