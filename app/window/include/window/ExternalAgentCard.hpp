// One persistent external agent as a card: its name, status and turns, its folder, the model it is locked to,
// its thread, what it waits for, the last four entries of its transcript, its commands, the composer of its
// next follow-up with the draft's count, and its follow-up queue. The card keeps the record's id and what it
// last showed: a refresh that brings the same record touches nothing, so a streaming agent changes only its own
// card; the draft's editor stays the same widget, and the hub's draft is written back into it only where it
// differs from what the editor holds.
#pragma once

// Before the rest: moc cannot read <compare> (through the id) until a Qt header came first.
#include <QObject>

#include "foundation/Uuid.hpp"
#include "models/ResolvedModelBinding.hpp"
#include "panels/PanelCard.hpp"
#include "sessions/SupervisorQueueItem.hpp"

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

class ElidingLabel;
class ExternalAgentQueueBox;
class SymbolLabel;
class WorkbenchButton;
class WorkbenchText;
class WorkbenchTextField;
struct ExternalAgentSession;

class ExternalAgentCard : public PanelCard {
    Q_OBJECT

public:
    /// The card's buttons; `send` queues while the agent runs and sends otherwise.
    enum class Button { continueTask, cancel, forget, send, restoreNext };

    struct Actions {
        std::function<void(Button, const Uuid& sessionID, bool drawnRunning)> pressed;
        std::function<void(const Uuid& sessionID, const QString& draft)> draftEdited;
        std::function<void(const Uuid& sessionID, const Uuid& followUpID)> removeQueued;
    };

    /// The follow-up limits the card states and checks: the queue's length and a draft's characters.
    static constexpr std::size_t maximumQueuedItems = 5;
    static constexpr std::size_t maximumDraftCharacters = 4000;
    /// Transcript entries shown: the last ones.
    static constexpr std::size_t shownEntries = 4;

    struct Enabled {
        bool continueTask = false;
        bool cancel = false;
        bool forget = false;
        bool send = false;
        friend bool operator==(const Enabled&, const Enabled&) = default;
    };

    explicit ExternalAgentCard(Actions actions, QWidget* parent = nullptr);

    /// What the buttons offer for the session as drawn, with approval, the draft and the queue's length.
    static Enabled enabledButtons(const ExternalAgentSession& session, bool approved, std::string_view draft,
                                  std::size_t queued);
    /// The composer is offered while the agent runs, can resume, or still has queued items.
    static bool offersComposer(const ExternalAgentSession& session, std::size_t queued);
    /// "codexAppServer · delegatedCodex · runtime-default · legacyDefault": backend, provider, model and source.
    static std::string bindingText(const ResolvedModelBinding& binding);
    /// The draft's user-perceived characters, untrimmed, over the limit: "12/4000".
    static std::string counterText(std::string_view draft);
    /// An entry's text as far as three lines can show it: its beginning, with "…" where it was cut.
    static std::string excerpt(std::string_view text);

    /// Shows the session with its queue and approval; nothing is touched when all of them are as last shown.
    void show(const ExternalAgentSession& session, const std::vector<SupervisorQueueItem>& queue, bool approved);
    /// Shows the session's draft: into the editor only where it differs, and the counter and send button.
    void showDraft(const std::string& draft);

    const Uuid& sessionID() const { return m_id; }
    /// How often the card's content changed since it was made: a refresh that changed nothing adds nothing.
    int contentUpdates() const { return m_contentUpdates; }

    ElidingLabel* nameLabel() const { return m_name; }
    WorkbenchText* statusText() const { return m_status; }
    WorkbenchText* turnsText() const { return m_turns; }
    ElidingLabel* bindingLabel() const { return m_binding; }
    ElidingLabel* threadLabel() const { return m_thread; }
    SymbolLabel* needsInputLabel() const { return m_needsInput; }
    /// The transcript's excerpt rows, the shown ones first.
    std::vector<ElidingLabel*> entryLabels() const;
    WorkbenchButton* button(Button button) const;
    QWidget* composer() const { return m_composer; }
    WorkbenchTextField* draftField() const { return m_draft; }
    WorkbenchText* queueCaption() const { return m_queueCaption; }
    WorkbenchText* counter() const { return m_counter; }
    ExternalAgentQueueBox* queueBox() const { return m_queueBox; }

    /// Its height at its own width (see OwnWidthHint).
    QSize sizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;

private:
    /// What the card shows of a session, compared as a whole before anything is touched.
    struct Shown {
        std::string name;
        std::string status;
        std::int64_t runCount = 0;
        std::string projectPath;
        ResolvedModelBinding binding;
        std::optional<std::string> threadID;
        std::optional<std::string> pendingRequestMethod;
        bool needsInput = false;
        bool running = false;
        bool canResume = false;
        std::vector<std::pair<std::string, std::string>> entries;
        std::vector<SupervisorQueueItem> queue;
        bool approved = false;
        friend bool operator==(const Shown&, const Shown&) = default;
    };

    static Enabled enabledFor(bool running, bool needsInput, bool canResume, bool approved, std::string_view draft,
                              std::size_t queued);
    void showLockedBinding();
    void showEntries();
    void showSendButton();

    Actions m_actions;
    Uuid m_id;
    std::optional<Shown> m_shown;
    std::string m_draftShown;
    int m_contentUpdates = 0;

    ElidingLabel* m_name;
    WorkbenchText* m_status;
    WorkbenchText* m_turns;
    ElidingLabel* m_path;
    ElidingLabel* m_binding;
    ElidingLabel* m_thread;
    SymbolLabel* m_needsInput;
    std::array<ElidingLabel*, shownEntries> m_entries{};
    WorkbenchButton* m_continue;
    WorkbenchButton* m_cancel;
    WorkbenchButton* m_forget;
    QWidget* m_composer;
    WorkbenchTextField* m_draft;
    WorkbenchButton* m_send;
    WorkbenchText* m_queueCaption;
    WorkbenchText* m_counter;
    ExternalAgentQueueBox* m_queueBox;
};

}  // namespace tolvarine
