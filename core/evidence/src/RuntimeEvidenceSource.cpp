/*
 * Makes evidence from what surrounds the code: the harness scripts found for a project and, for a
 * release, the answers of its live health addresses. The addresses come from the project's
 * metadata file, are filtered and freed of repeats, and are then probed one after another through
 * curl. The command runs with the address as configured; afterwards the title, label and command
 * text of the item are rewritten to a masked form.
 */
#include "evidence/RuntimeEvidenceSource.hpp"

#include "evidence/EvidenceItem.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "foundation/Url.hpp"

#include <algorithm>
#include <utility>
#include <variant>

namespace tolvarine {

namespace {

// Admits http and https addresses with a host. A leading dash is refused first, as a command line
// would take such a word for an option.
bool isProbeAddress(const std::string& text) {
    if (text.starts_with('-')) return false;
    const auto url = Url::parse(text);
    if (!url || (url->scheme() != "http" && url->scheme() != "https") || url->host().empty()) return false;
    // The host must be written where the text puts it: curl reads "https:///name" as the host "name".
    const auto authority = text.substr(url->scheme().size() + 3);
    return !authority.empty() && authority.find_first_of("/?#") != 0;
}

// The address as titles and commands show it: a password in it masked, then the usual redaction.
std::string shownAddress(const std::string& address, const SecretRedactor& redactor) {
    std::string shown = address;
    // An empty password is left as written, since there is nothing to mask.
    if (const auto url = Url::parse(address); url && url->password() && !url->password()->empty()) {
        // Searched together with its colon and at sign, so that a short password such as "a" does
        // not match the same letter in the host or path.
        const std::string written = ":" + *url->password() + "@";
        if (const auto at = shown.find(written); at != std::string::npos) {
            shown.replace(at, written.size(), ":" + std::string(SecretRedactor::marker) + "@");
        }
    }
    return redactor.redact(shown).text;
}

}  // namespace

RuntimeEvidenceSource::RuntimeEvidenceSource(CommandEvidenceSource commands) : m_commands(std::move(commands)) {}

// Needs no command source: it puts the manifest into text, one line per kind of entry, and gives
// an item even when nothing was found, so that the absence is stated too.
ContextEvidence RuntimeEvidenceSource::harnessEvidence(const HarnessManifest& manifest,
                                                       const std::filesystem::path& projectRoot) {
    std::vector<std::string> lines;
    // A value the manifest lacks leaves no line, which is how the list can end up empty.
    const auto add = [&](std::string_view prefix, const std::optional<std::string>& value) {
        if (value) lines.push_back(std::string(prefix) + *value);
    };
    add("Skill: ", manifest.skillPath);
    add("Task contract: ", manifest.taskContractScript);
    add("Verification: ", manifest.verificationScript);
    add("Skill checker: ", manifest.skillCheckerScript);
    if (!manifest.reviewReferences.empty()) lines.push_back("References: " + join(manifest.reviewReferences, ", "));
    if (!manifest.projectVerificationCommands.empty()) {
        lines.push_back("Commands: " + join(manifest.projectVerificationCommands, ", "));
    }
    std::string excerpt = lines.empty()
                              ? "No local or shared harness scripts detected for " + projectRoot.string() + "."
                              : join(lines, "\n");
    // Only paths the harness detection found and the project's command names: nothing to redact.
    return EvidenceItem::make("Harness detection", "HarnessAdapter", std::nullopt, std::nullopt,
                              Redaction{std::move(excerpt), RedactionStatus::clean}, TrustTier::gitDiffOrRuntime,
                              false);
}

// Reads the single and the list form, first at the top level and then under "deployment", and
// keeps that order. Entries that are not strings are passed over. If the single form names A and
// the list holds A and B, the result is A, B.
std::vector<std::string> RuntimeEvidenceSource::liveHealthURLs(const Json& metadata) {
    std::vector<std::string> found;
    const auto collect = [&](const Json& object) {
        if (const auto* single = json::member(object, "liveHealthURL"); single && single->is_string()) {
            found.push_back(single->get<std::string>());
        }
        if (const auto* list = json::member(object, "liveHealthURLs"); list && list->is_array()) {
            for (const auto& entry : *list) {
                if (entry.is_string()) found.push_back(entry.get<std::string>());
            }
        }
    };
    if (!metadata.is_object()) return {};
    collect(metadata);
    // Just this one nested object is looked into; addresses placed elsewhere in the metadata are
    // not found.
    if (const auto* deployment = json::objectMember(metadata, "deployment")) collect(*deployment);

    std::vector<std::string> addresses;
    for (auto& address : found) {
        if (!isProbeAddress(address)) continue;
        // Compared as written, so two spellings of one address count as two. The search is linear,
        // which suits a short list, and the move comes after the comparison.
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
            addresses.push_back(std::move(address));
        }
    }
    return addresses;
}

std::vector<std::string> RuntimeEvidenceSource::probeCommand(const std::string& address) {
    // "-q" must come first to keep curl from reading ~/.curlrc; "--url" takes the address as a value
    // whatever it looks like.
    return {"curl", "-q", "-fsS", "--url", address};
}

// Has three outcomes: no items when the metadata cannot be read or is no object, one item saying
// that nothing is configured, or one item per address probed.
std::vector<ContextEvidence> RuntimeEvidenceSource::releaseEvidence(const std::filesystem::path& projectRoot,
                                                                    std::stop_token stop) const {
    const auto metadataFile = appendingPathComponent(projectRoot.string(), metadataPath);
    // Beneath the project without following a link: the repository could point the name at any file.
    const auto text = readRegularFileBeneath(projectRoot, metadataPath, maximumMetadataBytes);
    // The read yields either the text or another alternative that stands for no text; the latter
    // ends here without an item.
    if (!std::holds_alternative<std::string>(text)) return {};
    const auto metadata = json::tryParseOverflowAsNull(std::get<std::string>(text));
    if (!metadata || !metadata->is_object()) return {};

    const auto addresses = liveHealthURLs(*metadata);
    // Also reached when values are present but none passes the address check.
    if (addresses.empty()) {
        auto item = EvidenceItem::make(
            "Live health probe", "release probe", metadataFile, std::nullopt,
            Redaction{"No liveHealthURL/liveHealthURLs value is configured in docs/project-metadata.json.",
                      RedactionStatus::clean},
            TrustTier::gitDiffOrRuntime, false);
        item.tokenEstimate = 28;
        return {std::move(item)};
    }

    std::vector<ContextEvidence> items;
    // Addresses beyond the maximum are not probed, so their order in the metadata decides which
    // are.
    for (std::size_t index = 0; index < std::min(addresses.size(), maximumProbes); ++index) {
        // Tested between probes; the items of those already done are still returned.
        if (stop.stop_requested()) break;
        const auto& address = addresses[index];
        const auto command = probeCommand(address);
        // The probe needs the real address, so masking has to wait until the command has run.
        // Until the lines below are done the item still carries the address unmasked.
        auto item = m_commands.commandEvidence("Live health: " + address, command, projectRoot,
                                               "Live health returned an empty response.", stop);
        const auto shown = shownAddress(address, m_commands.redactor());
        item.title = "Live health: " + shown;
        // The label repeats the title and would otherwise keep the address as configured.
        item.source.label = item.title;
        // The address is the command's last word.
        if (auto& shownCommand = item.source.command; shownCommand && shownCommand->ends_with(address)) {
            shownCommand->replace(shownCommand->size() - address.size(), address.size(), shown);
        }
        items.push_back(std::move(item));
    }
    return items;
}

}  // namespace tolvarine
