/*
 * Builds the panel's texts from two constant tables, one per language, with the same fields in the
 * same order. The constructor first lets the locale pick a table, then the draft state picks the
 * status, guidance, symbol and tone, and last come the labels that are the same in every state.
 * The tables hold views of string literals, and the constructor copies them into owned strings, so
 * a presentation depends on neither the tables nor the locale text passed in.
 */
#include "sync/CloudAccessConfigurationPresentation.hpp"

#include "foundation/Text.hpp"

#include <algorithm>
#include <array>

namespace tolvarine {
namespace {

// The sixteen texts of one language.
struct CloudAccessConfigurationPresentationCopy {
    std::string_view savedStatus;
    std::string_view unsavedChangesStatus;
    std::string_view environmentDefaultsStatus;
    std::string_view notSavedStatus;
    std::string_view unsavedChangesGuidance;
    std::string_view environmentDefaultsGuidance;
    std::string_view notSavedGuidance;
    std::string_view workerEndpointLabel;
    std::string_view projectIDLabel;
    std::string_view projectSecretLabel;
    std::string_view configurationLabel;
    std::string_view credentialLabel;
    std::string_view credentialAvailableValue;
    std::string_view credentialMissingValue;
    std::string_view saveConfigAction;
    std::string_view syncSnapshotAction;
};

// The texts are matched to the fields by position. As all fields have one type, a swapped pair
// still compiles and shows the wrong text, and a missing last entry becomes an empty one. Change
// the struct and both tables together.
constexpr CloudAccessConfigurationPresentationCopy englishCopy{
    "saved",
    "unsaved changes",
    "environment defaults",
    "not saved",
    "Unsaved sync endpoint or client-ID changes affect only manual project snapshot sync. Save Config to persist "
    "this draft.",
    "Cloud Access is supplied by environment defaults and is not stored in preferences.",
    "The advanced sync endpoint and client ID are a local draft; save them before relying on a later app launch.",
    "Sync Worker endpoint",
    "Sync client ID (advanced)",
    "Sync access key (saved to Keychain)",
    "Configuration",
    "Credential",
    "available",
    "missing",
    "Save Config",
    "Sync Snapshot",
};

constexpr CloudAccessConfigurationPresentationCopy simplifiedChineseCopy{
    "已保存",
    "有未保存的更改",
    "环境默认值",
    "尚未保存",
    "同步端点或客户端 ID 的未保存更改只影响手动项目快照同步。请选择 Save Config（保存配置）以持久化当前草稿。",
    "Cloud Access 由环境默认值提供，且未存储在偏好设置中。",
    "高级同步端点和客户端 ID 仍是本地草稿；请先保存，再依赖后续启动时的配置。",
    "同步 Worker 端点",
    "同步客户端 ID（高级）",
    "同步访问密钥（保存到钥匙串）",
    "配置",
    "凭据",
    "可用",
    "缺失",
    "Save Config（保存配置）",
    "Sync Snapshot（同步快照）",
};

// Changes only the bytes A to Z, whatever the process locale, so the bytes of multi-byte UTF-8
// characters pass through unchanged.
std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

}  // namespace

bool CloudAccessConfigurationPresentation::usesSimplifiedChinese(std::string_view localeIdentifier) {
    std::string identifier = asciiLowercased(localeIdentifier);
    std::replace(identifier.begin(), identifier.end(), '_', '-');
    // Bare "zh" must match in full: as a prefix it would also take in "zh-hant" and "zh-tw".
    if (identifier == "zh") return true;
    // Prefixes let further subtags follow: "zh_Hans_HK" becomes "zh-hans-hk" and matches
    // "zh-hans", while "zh-Hant-CN" matches none, since the script comes before the region.
    constexpr std::array<std::string_view, 4> prefixes{"zh-hans", "zh-cn", "zh-sg", "zh-my"};
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](std::string_view prefix) { return startsWith(identifier, prefix); });
}

CloudAccessConfigurationPresentation::CloudAccessConfigurationPresentation(CloudAccessConfigurationDraftState state,
                                                                           std::string_view localeIdentifier) {
    const auto& copy = usesSimplifiedChinese(localeIdentifier) ? simplifiedChineseCopy : englishCopy;
    using State = CloudAccessConfigurationDraftState;
    // There is no default case, so a new state needs its own branch here; without one its status
    // label would stay empty.
    switch (state) {
        case State::saved:
            // Guidance and symbol are left unset here, which is how the panel learns that there is
            // nothing to show.
            statusLabel = copy.savedStatus;
            tone = Tone::secondary;
            break;
        case State::unsavedChanges:
            statusLabel = copy.unsavedChangesStatus;
            guidance = std::string(copy.unsavedChangesGuidance);
            systemImage = "exclamationmark.triangle";
            tone = Tone::warning;
            break;
        case State::environmentDefaults:
            statusLabel = copy.environmentDefaultsStatus;
            guidance = std::string(copy.environmentDefaultsGuidance);
            systemImage = "terminal";
            tone = Tone::secondary;
            break;
        case State::notSaved:
            statusLabel = copy.notSavedStatus;
            guidance = std::string(copy.notSavedGuidance);
            systemImage = "square.and.pencil";
            tone = Tone::secondary;
            break;
    }
    workerEndpointLabel = copy.workerEndpointLabel;
    projectIDLabel = copy.projectIDLabel;
    projectSecretLabel = copy.projectSecretLabel;
    configurationLabel = copy.configurationLabel;
    credentialLabel = copy.credentialLabel;
    credentialAvailableValue = copy.credentialAvailableValue;
    credentialMissingValue = copy.credentialMissingValue;
    saveConfigAction = copy.saveConfigAction;
    syncSnapshotAction = copy.syncSnapshotAction;
}

}  // namespace tolvarine
