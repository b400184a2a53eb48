/*
 * Uploads a summary of one task to a sync server, but only after checking that nothing newer or
 * different is stored there. syncTask validates the configuration, resolves the secret, builds the
 * envelope, looks the record up with a signed GET and, if the answer allows it, sends a signed PUT
 * to the same URL. Failures on the way, including exceptions thrown by a send, become a blocked or
 * conflict result with a message. The helpers decode answers, word errors and compare identities.
 */
#include "sync/GovernedCloudSyncClient.hpp"

#include "foundation/Crypto.hpp"
#include "foundation/Paths.hpp"
#include "foundation/SecretRedactor.hpp"
#include "foundation/Text.hpp"
#include "foundation/TolvarineError.hpp"
#include "foundation/Url.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

namespace tolvarine {

namespace {

constexpr std::size_t snapshotTitleLimit = 256;
constexpr std::size_t snapshotStatusLimit = 64;

/// The answer to a GET or PUT that carries a record: nothing when the body does not decode, an empty
/// optional inside when it decodes without a record.
std::optional<std::optional<CloudSyncRemoteRecord>> decodeRecordResponse(const std::string& body) {
    const auto document = json::tryParse(body);
    if (!document || !document->is_object()) return std::nullopt;
    try {
        // A body of {} gives an outer optional that holds an empty inner one, whereas [] or broken
        // JSON gives an empty outer one. Callers must therefore test both levels before
        // dereferencing twice.
        return json::optional<CloudSyncRemoteRecord>(*document, "record");
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

// Status 500 with {"error":"busy"} gives "Cloud sync blocked by remote status 500: busy."; without
// a string "error" member the sentence ends after the number.
std::string remoteError(const CloudSyncHTTPResponse& response) {
    std::string message = "Cloud sync blocked by remote status " + std::to_string(response.statusCode);
    const auto document = json::tryParse(response.data);
    if (document && document->is_object()) {
        if (auto error = json::stringMember(*document, "error")) return message + ": " + *error + ".";
    }
    return message + ".";
}

// A remote record without a project path hash counts as a mismatch, and that test has to precede
// the dereference. Used on both the lookup answer and the upload answer.
bool identityMatches(const CloudSyncRemoteRecord& remote, const CloudSyncRecordEnvelope& envelope) {
    return remote.id == envelope.id && remote.scope == envelope.scope && remote.kind == envelope.kind &&
           remote.projectPathHash && *remote.projectPathHash == envelope.projectPathHash;
}

// "%2F" becomes 2 * 16 + 15 = 47, which is "/". An incomplete or non-hexadecimal sequence such as
// "a%2" or "%zz" is copied unchanged. Decoded output is not scanned again, so "%2541" gives "%41".
std::string percentDecoded(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (text[index] == '%' && index + 2 < text.size() && hexDigitValue(text[index + 1]) >= 0 &&
            hexDigitValue(text[index + 2]) >= 0) {
            decoded += static_cast<char>(hexDigitValue(text[index + 1]) * 16 + hexDigitValue(text[index + 2]));
            index += 2;
        } else {
            decoded += text[index];
        }
    }
    return decoded;
}

std::int64_t millisecondsSince1970(Date date) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
}

/// Whatever a send throws, as the sentence the attempt reports.
std::string requestFailure(std::exception_ptr error) {
    // Rethrowing lets the catch clauses sort the error by type. TolvarineError stands first so
    // that its own description is used, and the last clause covers thrown values that are not
    // standard exceptions.
    try {
        std::rethrow_exception(std::move(error));
    } catch (const TolvarineError& failure) {
        return GovernedCloudSyncClient::requestFailedPrefix + failure.description();
    } catch (const std::exception& failure) {
        return GovernedCloudSyncClient::requestFailedPrefix + std::string(failure.what());
    } catch (...) {
        return GovernedCloudSyncClient::requestFailedPrefix + std::string("Unknown error.");
    }
}

}  // namespace

// An empty timestampProvider is replaced by currentDate, so syncTask can call it without a check.
// An empty secretResolver is kept and makes syncTask report the secret as unavailable.
GovernedCloudSyncClient::GovernedCloudSyncClient(CloudSyncConfiguration configuration_, std::string clientVersion_,
                                                 std::shared_ptr<const SecretResolving> secretResolver,
                                                 std::shared_ptr<CloudSyncHTTPTransport> transport,
                                                 TimestampProvider timestampProvider)
    : configuration(std::move(configuration_)),
      clientVersion(std::move(clientVersion_)),
      m_secretResolver(std::move(secretResolver)),
      m_transport(std::move(transport)),
      m_timestampProvider(timestampProvider ? std::move(timestampProvider) : TimestampProvider(currentDate)) {}

// The path is resolved before hashing, and only the digest goes into the envelope, not the path
// itself.
std::string GovernedCloudSyncClient::projectPathHash(std::string_view projectRoot) {
    return sha256Hex(resolvedPath(projectRoot));
}

std::string GovernedCloudSyncClient::normalizedGitStatus(std::string_view gitStatus) {
    // Lower-casing also turns the short status code " M " into " m ", so "## main\n M a.cpp" gives
    // "dirty". The first match wins; empty text gives "unknown", and text matching none of the
    // tests gives "recorded".
    const auto lower = lowercased(gitStatus);
    if (contains(lower, "clean")) return "clean";
    if (contains(lower, "dirty")) return "dirty";
    if (contains(lower, "\n m ")) return "dirty";
    if (contains(lower, "\n?? ")) return "dirty";
    if (contains(lower, "unknown") || gitStatus.empty()) return "unknown";
    return "recorded";
}

CloudTaskSnapshot GovernedCloudSyncClient::makeSnapshot(const TaskRun& task, const VerificationReport& verification,
                                                        const std::optional<ChiefDecisionLedger>& decisionLedger,
                                                        const RunControlSnapshot& runControl) {
    // The snapshot is dated by its most recent source: a task at second 5, a report at 9 and a
    // ledger at 7 give 9, stored as 9000 milliseconds. Whole seconds keep fractions from deciding
    // which side is newer.
    auto newest = std::max(wholeSeconds(task.updatedAt), wholeSeconds(verification.createdAt));
    if (decisionLedger) newest = std::max(newest, wholeSeconds(decisionLedger->createdAt));

    CloudTaskSnapshot snapshot;
    // Redaction comes before the cut, since cutting first could leave part of a secret that the
    // redactor no longer recognises.
    snapshot.title = graphemePrefix(SecretRedactor().redact(task.title).text, snapshotTitleLimit);
    snapshot.taskType = enumString(task.taskType);
    snapshot.taskState = enumString(task.state);
    snapshot.snapshotUpdatedAtMilliseconds = millisecondsSince1970(newest);
    snapshot.runControlStatus = enumString(runControl.status);
    snapshot.completedMilestones = runControl.completedMilestones;
    snapshot.totalMilestones = runControl.totalMilestones;
    snapshot.attentionCount = static_cast<std::int64_t>(runControl.attentionItems.size());
    snapshot.pendingApprovalCount =
        decisionLedger ? static_cast<std::int64_t>(decisionLedger->pendingApprovalCount()) : 0;
    snapshot.docsStatus = graphemePrefix(verification.docsStatus, snapshotStatusLimit);
    snapshot.versionStatus = graphemePrefix(verification.versionStatus, snapshotStatusLimit);
    snapshot.gitStatus = normalizedGitStatus(verification.gitStatus);
    snapshot.commandEvidenceCount = static_cast<std::int64_t>(verification.commands.size());
    return snapshot;
}

std::optional<std::string> GovernedCloudSyncClient::recordURL(std::string_view baseURL, std::string_view recordID) {
    const auto url = Url::parse(baseURL);
    if (!url) return std::nullopt;
    // Trailing slashes are dropped so that the joined path has no double slash: a base path of
    // "/v1/" and the id "ab" give "/v1/api/sync/records/ab".
    std::string path(url->path());
    while (!path.empty() && path.back() == '/') path.pop_back();
    // The three words and a lower-case id (hexadecimal digits and hyphens) need no escaping.
    path += "/api/sync/records/";
    path += recordID;
    return url->withPath(path);
}

HTTPRequest GovernedCloudSyncClient::signedRequest(std::string_view method, const std::string& url,
                                                   const std::string& body, std::string_view projectSecret,
                                                   Date attemptedAt) const {
    // Rounded down to whole seconds; this number is both signed and sent as the timestamp header.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(attemptedAt).time_since_epoch().count();
    const auto parsed = Url::parse(url);
    // The signature covers the percent-decoded path, while the request keeps the URL as written.
    // An empty path is signed as "/".
    auto path = parsed ? percentDecoded(parsed->path()) : std::string();
    if (path.empty()) path = "/";

    HTTPRequest request;
    request.method = std::string(method);
    request.url = url;
    for (auto& [name, value] :
         m_signer.headers(method, path, std::to_string(seconds), body, configuration.projectID, projectSecret)) {
        request.headers.emplace_back(name, std::move(value));
    }
    request.body = body;
    request.timeoutSeconds = requestTimeoutSeconds;
    request.responseSizeLimit = maximumResponseBytes;
    return request;
}

CloudSyncResult GovernedCloudSyncClient::syncTask(const TaskRun& task, std::string_view projectRoot,
                                                  const VerificationReport& verification,
                                                  const std::optional<ChiefDecisionLedger>& decisionLedger,
                                                  const RunControlSnapshot& runControl,
                                                  std::stop_token stopToken) const {
    CloudSyncResult result;
    // Held to the whole second, as the sync record stores it.
    result.attemptedAt = wholeSeconds(m_timestampProvider());
    // Lower case matters twice: the id goes into the URL unescaped, and identityMatches compares
    // it exactly with the id the server returns.
    result.recordID = lowercased(task.id.text());
    // Every exit after this point goes through finish, which completes the shared result and
    // returns a copy; the remote record is cleared unless one is passed.
    const auto finish = [&](CloudSyncDisposition disposition, std::string message,
                            std::optional<CloudSyncRemoteRecord> remote = std::nullopt) {
        result.disposition = disposition;
        result.message = std::move(message);
        result.remoteRecord = std::move(remote);
        return result;
    };

    // Checked before the secret is resolved, so a bad endpoint or project ID stops the attempt
    // without touching the secret or the network.
    if (auto issue = configuration.validationIssue()) return finish(CloudSyncDisposition::blocked, std::move(*issue));
    const auto secret = m_secretResolver ? m_secretResolver->resolve(configuration.secretReference) : std::nullopt;
    if (!secret) return finish(CloudSyncDisposition::blocked, secretUnavailableMessage);

    CloudSyncRecordEnvelope envelope;
    envelope.id = result.recordID;
    envelope.projectPathHash = projectPathHash(projectRoot);
    envelope.payload = makeSnapshot(task, verification, decisionLedger, runControl);
    envelope.clientVersion = clientVersion;

    // The validation parsed the base URL already.
    const auto url = recordURL(configuration.baseURL, result.recordID).value_or(configuration.baseURL);

    CloudSyncHTTPResponse lookup;
    try {
        lookup = m_transport->send(signedRequest("GET", url, {}, *secret, result.attemptedAt), stopToken);
    } catch (...) {
        return finish(CloudSyncDisposition::blocked, requestFailure(std::current_exception()));
    }

    // A 200 must carry a usable record that passes the checks below; a 404 means nothing is stored
    // yet and goes straight to the upload. Other statuses block the attempt.
    if (lookup.statusCode == 200) {
        const auto response = decodeRecordResponse(lookup.data);
        if (!response || !*response) return finish(CloudSyncDisposition::blocked, invalidLookupMessage);
        const auto& remote = **response;
        if (!identityMatches(remote, envelope)) {
            return finish(CloudSyncDisposition::conflict, identityConflictMessage, remote);
        }
        const auto remoteTime = remote.payload.snapshotUpdatedAtMilliseconds;
        const auto localTime = envelope.payload.snapshotUpdatedAtMilliseconds;
        // With a local time of 9000, a remote 10000 is a conflict and a remote 8000 is
        // overwritten. At equal times the payloads decide: different ones conflict, identical ones
        // are uploaded again.
        if (remoteTime > localTime) return finish(CloudSyncDisposition::conflict, remoteNewerMessage, remote);
        if (remoteTime == localTime && remote.payload != envelope.payload) {
            return finish(CloudSyncDisposition::conflict, divergedMessage, remote);
        }
    } else if (lookup.statusCode != 404) {
        return finish(CloudSyncDisposition::blocked, remoteError(lookup));
    }

    CloudSyncHTTPResponse upload;
    try {
        const auto body = envelope.body();
        // Reuses the attempt time of the lookup, so both requests carry the same timestamp.
        upload = m_transport->send(signedRequest("PUT", url, body, *secret, result.attemptedAt), stopToken);
    } catch (...) {
        return finish(CloudSyncDisposition::blocked, requestFailure(std::current_exception()));
    }

    if (upload.statusCode != 200 && upload.statusCode != 201) {
        return finish(CloudSyncDisposition::blocked, remoteError(upload));
    }
    const auto response = decodeRecordResponse(upload.data);
    if (!response || !*response) return finish(CloudSyncDisposition::blocked, invalidUploadMessage);
    // The server's answer must name the record just sent, otherwise the upload is not reported as
    // synced.
    if (!identityMatches(**response, envelope)) return finish(CloudSyncDisposition::blocked, mismatchedUploadMessage);
    return finish(CloudSyncDisposition::synced, syncedMessage, **response);
}

}  // namespace tolvarine
