// A queued follow-up: construction with its fingerprint, its transitions and its stored form.
#include "sessions/SupervisorQueueItem.hpp"

#include "context/PromptPrivacy.hpp"
#include "foundation/Text.hpp"

namespace tolvarine {

// The fingerprint is taken from the trimmed member `text`, not from the parameter, so blanks at
// the ends do not change it. Members are initialised in the order of their declaration, so `text`
// must be declared before `textFingerprint`.
SupervisorQueueItem::SupervisorQueueItem(Uuid identifier, Uuid session, std::string_view followUp,
                                         SupervisorQueueItemState itemState,
                                         std::optional<SupervisorPauseReason> reason, Date created, Date updated)
    : id(identifier),
      sessionID(session),
      text(trimmed(followUp)),
      textFingerprint(PromptPrivacy::fingerprint(text)),
      state(itemState),
      pauseReason(reason),
      createdAt(created),
      updatedAt(updated) {}

// Neither this nor the two transitions below look at the current state; whether a change is
// allowed is for the caller to decide, as SupervisorCoordinator does.
void SupervisorQueueItem::pause(SupervisorPauseReason reason, Date at) {
    state = SupervisorQueueItemState::paused;
    pauseReason = reason;
    updatedAt = at;
}

void SupervisorQueueItem::requireAttention(SupervisorPauseReason reason, Date at) {
    state = SupervisorQueueItemState::needsAttention;
    pauseReason = reason;
    updatedAt = at;
}

// Clears the old reason, so a queued item does not carry one over. The text, its fingerprint and
// the creation time stay.
void SupervisorQueueItem::rearm(Date at) {
    state = SupervisorQueueItemState::queued;
    pauseReason.reset();
    updatedAt = at;
}

// The keys are the stored form and must match those in `from_json`; a renamed one would leave
// saved items unreadable.
void to_json(Json& out, const SupervisorQueueItem& item) {
    out = Json::object();
    out["id"] = item.id;
    out["sessionID"] = item.sessionID;
    out["text"] = item.text;
    out["textFingerprint"] = item.textFingerprint;
    out["state"] = item.state;
    json::setOptional(out, "pauseReason", item.pauseReason);
    out["createdAt"] = item.createdAt;
    out["updatedAt"] = item.updatedAt;
}

// Takes the text and fingerprint as stored, without trimming or computing them again.
void from_json(const Json& in, SupervisorQueueItem& item) {
    item.id = json::required<Uuid>(in, "id");
    item.sessionID = json::required<Uuid>(in, "sessionID");
    item.text = json::required<std::string>(in, "text");
    item.textFingerprint = json::required<std::string>(in, "textFingerprint");
    item.state = json::required<SupervisorQueueItemState>(in, "state");
    item.pauseReason = json::optional<SupervisorPauseReason>(in, "pauseReason");
    item.createdAt = json::required<Date>(in, "createdAt");
    item.updatedAt = json::required<Date>(in, "updatedAt");
}

}  // namespace tolvarine
