// One manual, pull-before-push upload of one task's governed status to the cloud record service: a signed
// GET of the service's copy, the conflict rules, and only when they allow it a signed PUT of the envelope.
#pragma once

#include "foundation/CloudSyncHTTPTransport.hpp"
#include "foundation/Dates.hpp"
#include "foundation/HTTPRequest.hpp"
#include "foundation/SecretResolving.hpp"
#include "foundation/TaskRun.hpp"
#include "oversight/ChiefDecisionLedger.hpp"
#include "oversight/RunControlSnapshot.hpp"
#include "sync/CloudSyncConfiguration.hpp"
#include "sync/CloudSyncRecordEnvelope.hpp"
#include "sync/CloudSyncRequestSigner.hpp"
#include "sync/CloudSyncResult.hpp"
#include "sync/CloudTaskSnapshot.hpp"
#include "workflow/VerificationReport.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tolvarine {

class GovernedCloudSyncClient {
public:
    using TimestampProvider = std::function<Date()>;

    /// Largest answer read from the service; a longer one ends the attempt as a failed request.
    static constexpr std::size_t maximumResponseBytes = 1'048'576;
    /// Each request's time-out, from connecting to the last byte of the answer.
    static constexpr double defaultRequestTimeoutSeconds = 60.0;

    static constexpr const char* secretUnavailableMessage =
        "Cloud sync secret is unavailable from the configured Keychain or environment reference.";
    static constexpr const char* requestFailedPrefix = "Cloud sync request failed: ";
    static constexpr const char* invalidLookupMessage = "Cloud sync lookup returned an invalid record.";
    static constexpr const char* identityConflictMessage =
        "Remote record identity or project hash does not match. Tolvarine did not overwrite it.";
    static constexpr const char* remoteNewerMessage =
        "Remote task state is newer. Tolvarine preserved local state and did not overwrite the remote record.";
    static constexpr const char* divergedMessage =
        "Remote and local snapshots diverge at the same evidence timestamp. Tolvarine did not overwrite either copy.";
    static constexpr const char* syncedMessage =
        "Governed task snapshot synced. Local SQLite remains the source of truth.";
    static constexpr const char* mismatchedUploadMessage = "Cloud sync upload returned a mismatched record identity.";
    static constexpr const char* invalidUploadMessage = "Cloud sync upload succeeded but returned an invalid record.";

    /// `timestampProvider` defaults to the system clock and may be called from any thread.
    GovernedCloudSyncClient(CloudSyncConfiguration configuration, std::string clientVersion,
                            std::shared_ptr<const SecretResolving> secretResolver,
                            std::shared_ptr<CloudSyncHTTPTransport> transport,
                            TimestampProvider timestampProvider = nullptr);

    CloudSyncConfiguration configuration;
    /// Copied into every envelope.
    std::string clientVersion;
    double requestTimeoutSeconds = defaultRequestTimeoutSeconds;

    /// Never throws: every outcome is a result with its disposition and message, and at most two requests
    /// (one GET, at most one PUT after it) are sent. A stop request ends the running request, and the
    /// attempt then reports a failed request; nothing is sent after it.
    CloudSyncResult syncTask(const TaskRun& task, std::string_view projectRoot, const VerificationReport& verification,
                             const std::optional<ChiefDecisionLedger>& decisionLedger,
                             const RunControlSnapshot& runControl, std::stop_token stopToken = {}) const;

    /// The SHA-256, in lower-case hexadecimal, of the project folder's path once standardised and its
    /// symbolic links resolved: the same value as the store's project identifier.
    static std::string projectPathHash(std::string_view projectRoot);

    /// The snapshot the service receives. The candidate times (the task's update, the report's and the
    /// ledger's creation) count to the whole second, the precision they are stored with, so a task read
    /// back from the store gives the same snapshot time as before.
    static CloudTaskSnapshot makeSnapshot(const TaskRun& task, const VerificationReport& verification,
                                          const std::optional<ChiefDecisionLedger>& decisionLedger,
                                          const RunControlSnapshot& runControl);

    /// "clean", "dirty", "unknown" or "recorded" from a free git status text.
    static std::string normalizedGitStatus(std::string_view gitStatus);

    /// `<base>/api/sync/records/<recordID>`, the base keeping its own path (without a trailing slash);
    /// nothing when the base URL does not parse.
    static std::optional<std::string> recordURL(std::string_view baseURL, std::string_view recordID);

    /// The request with the four signed headers, the time-out and the response cap; the path signed is
    /// the URL's path, percent-decoded, and the timestamp the attempt time's whole seconds since 1970. A
    /// body is attached only when it has bytes.
    HTTPRequest signedRequest(std::string_view method, const std::string& url, const std::string& body,
                              std::string_view projectSecret, Date attemptedAt) const;

private:
    std::shared_ptr<const SecretResolving> m_secretResolver;
    std::shared_ptr<CloudSyncHTTPTransport> m_transport;
    TimestampProvider m_timestampProvider;
    CloudSyncRequestSigner m_signer;
};

}  // namespace tolvarine
