/*
 * Turns one external agent session into a card of labels, buttons and a follow-up composer, and
 * turns presses and typing into callbacks that carry the session's id. Content enters through
 * show, which copies what the card needs into a snapshot and stops early when nothing differs from
 * the last one. The draft enters separately through showDraft. Both paths end in showSendButton,
 * which derives the enabled buttons from the snapshot and the last draft together. The helpers
 * that write the binding and the entries read the snapshot without a test, so it has to be set
 * before they run.
 */
#include "window/ExternalAgentCard.hpp"

#include "foundation/EnumNames.hpp"
#include "foundation/Text.hpp"
#include "interface/WorkbenchButton.hpp"
#include "interface/WorkbenchText.hpp"
#include "interface/WorkbenchTextField.hpp"
#include "panels/ElidingLabel.hpp"
#include "panels/FieldBinding.hpp"
#include "panels/OwnWidthHint.hpp"
#include "panels/PanelText.hpp"
#include "panels/PanelWidgets.hpp"
#include "panels/SymbolButton.hpp"
#include "panels/SymbolLabel.hpp"
#include "sessions/ExternalAgentSession.hpp"
#include "window/ExternalAgentQueueBox.hpp"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>

#include <initializer_list>

#include <algorithm>

namespace tolvarine {
namespace {

using TranscriptStatus = CodexAppServerTranscriptStatus;

/// Bytes of an entry's text that three lines of the widest card can show, and more.
constexpr std::size_t excerptBytes = 640;

// The part is a plain function pointer, so the lambdas passed here must capture nothing. A missing
// target gives the word "unknown" and the part is not called.
std::string unknownOr(const std::optional<ModelTarget>& target, std::string (*part)(const ModelTarget&)) {
    return target ? part(*target) : std::string("unknown");
}

}  // namespace

// Reads the flags off a live session and leaves the decision to enabledFor, the same function the
// drawn card uses with its snapshot, so both answers follow one set of rules.
ExternalAgentCard::Enabled ExternalAgentCard::enabledButtons(const ExternalAgentSession& session, bool approved,
                                                             std::string_view draft, std::size_t queued) {
    return enabledFor(session.status() == TranscriptStatus::running, session.status() == TranscriptStatus::needsInput,
                      session.canResume(), approved, draft, queued);
}

// Running and needing input arrive as separate flags, yet come from one status and so are not both
// true for a session. A session that needs input can therefore be forgotten but not cancelled.
// Example: approved, running, with a good draft and a full queue, cancel is on while forget and
// send are off.
ExternalAgentCard::Enabled ExternalAgentCard::enabledFor(bool running, bool needsInput, bool canResume, bool approved,
                                                         std::string_view draft, std::size_t queued) {
    // Trimming serves the test for emptiness alone. The length is taken from the draft as typed,
    // so spaces around it count towards the limit, just as they do in the counter. A draft of
    // exactly the maximum still fits.
    const bool draftFits = !trimmed(draft).empty() && graphemeCount(draft) <= maximumDraftCharacters;
    Enabled enabled;
    enabled.continueTask = approved && canResume && !needsInput;
    enabled.cancel = running;
    enabled.forget = !running;
    // The queue's limit matters while the agent runs, because a follow-up then joins the queue.
    // When it is not running, the same button starts a turn, and a full queue does not stop it.
    enabled.send = approved && draftFits && (!running || queued < maximumQueuedItems);
    return enabled;
}

// Queued items alone keep the composer in view: a stopped session that cannot resume shows it with
// one item waiting and hides it with none.
bool ExternalAgentCard::offersComposer(const ExternalAgentSession& session, std::size_t queued) {
    return session.status() == TranscriptStatus::running || session.canResume() || queued > 0;
}

// The source belongs to the binding itself, not to its target. A binding without a target thus
// reads as "unknown" three times, followed by its real source.
std::string ExternalAgentCard::bindingText(const ResolvedModelBinding& binding) {
    const std::vector<std::string> parts{
        unknownOr(binding.target, [](const ModelTarget& target) { return enumString(target.backend); }),
        unknownOr(binding.target, [](const ModelTarget& target) { return enumString(target.provider); }),
        unknownOr(binding.target, [](const ModelTarget& target) { return target.modelID; }),
        enumString(binding.source)};
    return PanelText::joined(parts);
}

// Counts graphemes, the unit enabledFor checks, so the number shown and the limit on sending
// agree: a letter typed with a combining accent adds one, not two or three for its bytes.
std::string ExternalAgentCard::counterText(std::string_view draft) {
    return PanelText::fraction(static_cast<std::int64_t>(graphemeCount(draft)),
                               static_cast<std::int64_t>(maximumDraftCharacters));
}

std::string ExternalAgentCard::excerpt(std::string_view text) {
    // A streamed entry may hold tens of thousands of characters; the card shows its first three lines.
    if (text.size() <= excerptBytes) return std::string(text);
    // The text is longer than the limit here, so text[end] is a valid read of the first byte to be
    // cut. While that byte is a UTF-8 continuation byte, the cut moves back to the start of its
    // character, which is then left out whole. Example: a three-byte character at bytes 639 to 641
    // moves the cut from 640 to 639.
    std::size_t end = excerptBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    // The ellipsis is added after the cut, so the result can be a little longer than the byte
    // limit.
    return std::string(text.substr(0, end)) + std::string(PanelText::ellipsis);
}

// The button callbacks read m_id when pressed, not when made, so a card handed another session
// acts on the new one. They call the actions without testing them, so the owner must supply every
// action. The composer is created ahead of the field, button and captions that take it as their
// parent.
ExternalAgentCard::ExternalAgentCard(Actions actions, QWidget* parent)
    : PanelCard(10, 8, 7, parent),
      m_actions(std::move(actions)),
      m_name(PanelWidgets::lines(1, TextStyle::body, this)),
      m_status(new WorkbenchText(std::string(), this)),
      m_turns(new WorkbenchText(std::string(), this)),
      m_path(new ElidingLabel(1, ElidingLabel::Elision::middle, this)),
      m_binding(PanelWidgets::lines(2, TextStyle::caption2, this, TextDesign::monospaced)),
      m_thread(PanelWidgets::lines(1, TextStyle::caption2, this, TextDesign::monospaced)),
      m_needsInput(new SymbolLabel("text.bubble.fill", 2, TextStyle::caption, this)),
      m_continue(new WorkbenchButton(
          "Continue Current Task", [this] { m_actions.pressed(Button::continueTask, m_id, false); }, this)),
      m_cancel(new WorkbenchButton(
          "Cancel", [this] { m_actions.pressed(Button::cancel, m_id, false); }, this)),
      m_forget(new WorkbenchButton(
          "Forget Agent", [this] { m_actions.pressed(Button::forget, m_id, false); }, this)),
      m_composer(new QWidget(this)),
      m_draft(new WorkbenchTextField("Explicit follow-up; this never auto-approves a request",
                                     WorkbenchTextField::Axis::vertical, m_composer)),
      m_send(SymbolButton::make(
          "sendFollowUp", "Send Follow-up", "paperplane", WorkbenchButton::Role::normal,
          // The button acts on the status the card was drawn with, whatever came since.
          [this] { m_actions.pressed(Button::send, m_id, m_shown && m_shown->running); }, m_composer)),
      m_queueCaption(new WorkbenchText(std::string(), m_composer)),
      m_counter(new WorkbenchText(std::string(), TextMode::verbatim, m_composer)),
      m_queueBox(new ExternalAgentQueueBox(
          {.restoreNext = [this] { m_actions.pressed(Button::restoreNext, m_id, false); },
           .remove = [this](const Uuid& followUpID) { m_actions.removeQueued(m_id, followUpID); }},
          this)) {
    m_name->setObjectName(QStringLiteral("agentName"));
    PanelWidgets::setWeight(*m_name, QFont::DemiBold);
    m_status->setObjectName(QStringLiteral("agentStatus"));
    WorkbenchStyle::apply(*m_status, TextStyle::caption);
    m_turns->setObjectName(QStringLiteral("agentTurns"));
    WorkbenchStyle::apply(*m_turns, TextStyle::caption);
    WorkbenchStyle::setForeground(*m_turns, Tint::secondary);
    // One grid for the whole card: the header's three cells on its first row, every other part across it.
    // Nested box layouts each asked their labels for their height at every width again.
    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    // The parts sit in one grid instead of directly in the card's content layout, so the grid
    // takes over that layout's spacing between rows.
    grid->setVerticalSpacing(contentLayout()->spacing());
    // The name's column takes the spare width, which keeps the status and the turn count at the
    // right edge.
    grid->setColumnStretch(0, 1);
    int row = 0;
    grid->addWidget(m_name, row, 0, Qt::AlignVCenter);
    grid->addWidget(m_status, row, 1, Qt::AlignVCenter);
    grid->addWidget(m_turns, row, 2, Qt::AlignVCenter);
    // Moves to the next row before placing, so the header keeps row 0 and the order of the calls
    // is the order from top to bottom. The row of commands below advances the same counter.
    const auto across = [&](QWidget* widget) { grid->addWidget(widget, ++row, 0, 1, 3); };

    m_path->setObjectName(QStringLiteral("agentPath"));
    WorkbenchStyle::apply(*m_path, TextStyle::caption2);
    WorkbenchStyle::setForeground(*m_path, Tint::secondary);
    m_binding->setObjectName(QStringLiteral("agentBinding"));
    m_thread->setObjectName(QStringLiteral("agentThread"));
    WorkbenchStyle::setForeground(*m_thread, Tint::secondary);
    m_needsInput->setObjectName(QStringLiteral("agentNeedsInput"));
    m_needsInput->setTint(Tint::orange);
    for (QWidget* label : std::initializer_list<QWidget*>{m_path, m_binding, m_thread, m_needsInput}) across(label);
    // The entry labels are made once, hidden, and reused for whatever entries come later;
    // showEntries fills and shows them but creates none.
    for (std::size_t index = 0; index < shownEntries; ++index) {
        auto* entry = PanelWidgets::lines(3, TextStyle::caption, this);
        entry->setObjectName(QStringLiteral("agentEntry"));
        entry->hide();
        m_entries[index] = entry;
        across(entry);
    }

    // Buttons only: a row of them asks nothing per width.
    auto* commands = new QHBoxLayout;
    commands->setSpacing(8);
    const std::pair<WorkbenchButton*, const char*> named[] = {
        {m_continue, "continueAgentTask"}, {m_cancel, "cancelAgent"}, {m_forget, "forgetAgent"}};
    for (const auto& [button, name] : named) {
        button->setObjectName(QString::fromLatin1(name));
        WorkbenchStyle::apply(*button, TextStyle::caption);
        commands->addWidget(button);
    }
    commands->addStretch(1);
    grid->addLayout(commands, ++row, 0, 1, 3);

    // The composer: the draft beside its button, the caption beside the counter.
    m_composer->setObjectName(QStringLiteral("followUpComposer"));
    auto* composer = new QGridLayout(m_composer);
    composer->setContentsMargins(0, 0, 0, 0);
    composer->setHorizontalSpacing(8);
    composer->setVerticalSpacing(4);
    composer->setColumnStretch(0, 1);
    m_draft->setObjectName(QStringLiteral("followUpDraft"));
    m_draft->setLineRange(2, 4);
    WorkbenchStyle::apply(*m_draft, TextStyle::caption);
    WorkbenchStyle::apply(*m_send, TextStyle::caption);
    composer->addWidget(m_draft, 0, 0, Qt::AlignTop);
    composer->addWidget(m_send, 0, 1, Qt::AlignTop);
    m_queueCaption->setObjectName(QStringLiteral("followUpCaption"));
    m_counter->setObjectName(QStringLiteral("followUpCounter"));
    for (auto* caption : {m_queueCaption, m_counter}) {
        WorkbenchStyle::apply(*caption, TextStyle::caption2);
        WorkbenchStyle::setForeground(*caption, Tint::secondary);
    }
    composer->addWidget(m_queueCaption, 1, 0);
    composer->addWidget(m_counter, 1, 1, Qt::AlignRight);
    across(m_composer);
    m_queueBox->setObjectName(QStringLiteral("followUpQueue"));
    across(m_queueBox);
    // Stays hidden until show is given a queue with at least one item.
    m_queueBox->hide();
    contentLayout()->addLayout(grid);

    // What the user types is the hub's draft at once; the card shows it back only where it differs.
    connect(m_draft, &WorkbenchTextField::textEdited, this,
            [this](const QString& text) { m_actions.draftEdited(m_id, text); });
    // The counter needs its first text here: showDraft returns early for a draft equal to the last
    // one, so an empty first draft would leave it blank.
    m_counter->setSource(counterText({}));
    // Nothing can be sent before a session is shown, and showSendButton does nothing until then.
    m_send->setEnabled(false);
}

QSize ExternalAgentCard::sizeHint() const {
    return ownWidthHint(*this);
}

// Asks isHidden instead of isVisible, so entries set to show are returned even while the card or
// its window is not on screen.
std::vector<ElidingLabel*> ExternalAgentCard::entryLabels() const {
    std::vector<ElidingLabel*> shown;
    for (auto* entry : m_entries) {
        if (!entry->isHidden()) shown.push_back(entry);
    }
    return shown;
}

// The restore button lives in the queue box, so that case leaves the switch and is answered after
// it.
WorkbenchButton* ExternalAgentCard::button(Button button) const {
    switch (button) {
        case Button::continueTask:
            return m_continue;
        case Button::cancel:
            return m_cancel;
        case Button::forget:
            return m_forget;
        case Button::send:
            return m_send;
        case Button::restoreNext:
            break;
    }
    return m_queueBox->restoreButton();
}

// Builds the new snapshot in full before touching a widget, so an unchanged session costs a
// comparison and no layout. The draft is not part of it: after a card moves to another session,
// showDraft must follow, or the send button is judged by the previous session's draft.
void ExternalAgentCard::show(const ExternalAgentSession& session, const std::vector<SupervisorQueueItem>& queue,
                             bool approved) {
    const auto& transcript = session.transcript;
    Shown next;
    next.name = session.name;
    next.status = enumString(transcript.status);
    next.runCount = session.runCount;
    next.projectPath = session.projectPath;
    next.binding = session.effectiveModelBinding();
    next.threadID = session.persistentThreadID();
    next.pendingRequestMethod = transcript.pendingRequestMethod;
    next.needsInput = transcript.status == TranscriptStatus::needsInput;
    next.running = transcript.status == TranscriptStatus::running;
    next.canResume = session.canResume();
    // Index of the first of the latest entries. Taking the smaller count keeps the unsigned
    // subtraction from wrapping when there are fewer entries than labels; the start is then 0.
    const std::size_t first = transcript.entries.size() - std::min(transcript.entries.size(), shownEntries);
    for (std::size_t index = first; index < transcript.entries.size(); ++index) {
        const auto& entry = transcript.entries[index];
        // Entries are compared by their excerpt, so text streamed onto an entry already past the
        // excerpt's limit leaves the snapshot equal and redraws nothing.
        next.entries.emplace_back(enumString(entry.kind), excerpt(entry.text));
    }
    next.queue = queue;
    next.approved = approved;
    // The id is not in the snapshot and is compared beside it, since two sessions may look alike.
    // An empty m_shown equals no snapshot, so the first call always goes on to draw.
    if (m_id == session.id && m_shown == next) return;
    m_id = session.id;
    m_shown = std::move(next);
    ++m_contentUpdates;
    const Shown& shown = *m_shown;

    // The agent's name, folder, model and thread are data: shown as they are.
    m_name->setSource(shown.name, TextMode::verbatim);
    m_status->setSource(shown.status, TextMode::translated);
    WorkbenchStyle::setForeground(*m_status,
                                  transcript.status == TranscriptStatus::completed ? Tint::green : Tint::secondary);
    m_turns->setSource("turns " + PanelText::integer(shown.runCount), TextMode::translated);
    m_path->setSource(shown.projectPath, TextMode::verbatim);
    WorkbenchStyle::setForeground(*m_binding,
                                  shown.binding.state == ModelBindingState::ready ? Tint::secondary : Tint::orange);
    m_thread->setVisible(shown.threadID.has_value());
    if (shown.threadID) m_thread->setSource("thread " + *shown.threadID, TextMode::translated);
    m_needsInput->setVisible(shown.needsInput);
    if (shown.needsInput) {
        m_needsInput->setText("Needs input: " + shown.pendingRequestMethod.value_or("interactive request"),
                              TextMode::translated);
    }
    showLockedBinding();
    showEntries();

    const std::size_t queued = shown.queue.size();
    m_composer->setVisible(offersComposer(session, queued));
    SymbolButton::show(*m_send, shown.running ? "Queue Follow-up" : "Send Follow-up",
                       shown.running ? "text.badge.plus" : "paperplane");
    m_queueCaption->setSource(shown.running ? "Durable local Supervisor queue; maximum 5 items."
                                            : "Transient new turn; sending remains explicit.");
    m_queueBox->setVisible(queued > 0);
    if (queued > 0) m_queueBox->show(session, shown.queue);
    showSendButton();
}

// The field is offered the draft on every call, because typing may have changed it since the last
// one. The early return spares just the counter and the buttons.
void ExternalAgentCard::showDraft(const std::string& draft) {
    FieldBinding::showText(*m_draft, draft);
    if (draft == m_draftShown) return;
    m_draftShown = draft;
    m_counter->setSource(counterText(draft));
    showSendButton();
}

// Sets all four buttons, not the send button alone. It depends on both the snapshot and the draft,
// which is why show and showDraft each call it.
void ExternalAgentCard::showSendButton() {
    if (!m_shown) return;
    const auto enabled = enabledFor(m_shown->running, m_shown->needsInput, m_shown->canResume, m_shown->approved,
                                    m_draftShown, m_shown->queue.size());
    m_continue->setEnabled(enabled.continueTask);
    m_cancel->setEnabled(enabled.cancel);
    m_forget->setEnabled(enabled.forget);
    m_send->setEnabled(enabled.send);
}

void ExternalAgentCard::showLockedBinding() {
    // The backend, provider, model and source are names, never translated; the note is the interface's.
    m_binding->setFullText(PanelText::qt(bindingText(m_shown->binding) + std::string(PanelText::separator)) +
                           translatedText(*this, "locked for this session"));
}

void ExternalAgentCard::showEntries() {
    for (std::size_t index = 0; index < shownEntries; ++index) {
        auto* label = m_entries[index];
        // Labels left over from a longer list are hidden, so no old entry stays below the current
        // ones.
        if (index >= m_shown->entries.size()) {
            label->hide();
            continue;
        }
        // The kind is the interface's word; the text is the agent's, verbatim.
        const auto& [kind, text] = m_shown->entries[index];
        // A hidden row has no place yet: at the width of the rows across the card, so that its text is broken
        // into lines once, not first at a widget's default width.
        if (label->isHidden()) label->resize(m_path->width(), label->height());
        label->setFullText(translatedText(*this, kind) + QStringLiteral(": ") + PanelText::qt(text));
        label->show();
    }
}

// The binding and entry lines are handed over as finished strings with translated words mixed into
// verbatim text, so a new language means building them again. Before the first show there is no
// snapshot to build them from.
void ExternalAgentCard::changeEvent(QEvent* event) {
    PanelCard::changeEvent(event);
    if (event->type() != QEvent::LocaleChange || !m_shown) return;
    showLockedBinding();
    showEntries();
}

}  // namespace tolvarine
