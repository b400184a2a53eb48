// Every text, symbol and tone of the cloud access settings panel for one draft state, in English or
// Simplified Chinese; the panel picks the language from its locale, without the translation table.
#pragma once

#include "foundation/EnumNames.hpp"
#include "sync/CloudAccessConfigurationDraftState.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tolvarine {

struct CloudAccessConfigurationPresentation {
    enum class Tone {
        /// The guidance line is drawn in the secondary colour.
        secondary,
        /// Drawn in orange.
        warning,
    };

    std::string statusLabel;
    /// Absent when the configuration is saved.
    std::optional<std::string> guidance;
    /// The system symbol shown with the status; absent when saved.
    std::optional<std::string> systemImage;
    Tone tone = Tone::secondary;
    std::string workerEndpointLabel;
    std::string projectIDLabel;
    std::string projectSecretLabel;
    std::string configurationLabel;
    std::string credentialLabel;
    std::string credentialAvailableValue;
    std::string credentialMissingValue;
    std::string saveConfigAction;
    std::string syncSnapshotAction;

    CloudAccessConfigurationPresentation() = default;
    /// `localeIdentifier` is read case-insensitively, "_" as "-": "zh" and the zh-Hans, zh-CN, zh-SG and
    /// zh-MY families get Chinese; everything else (zh-Hant and zh-TW included) gets English.
    CloudAccessConfigurationPresentation(CloudAccessConfigurationDraftState state, std::string_view localeIdentifier);

    /// True when the presentation for this locale is in Simplified Chinese.
    static bool usesSimplifiedChinese(std::string_view localeIdentifier);

    friend bool operator==(const CloudAccessConfigurationPresentation&,
                           const CloudAccessConfigurationPresentation&) = default;
};

TOLVARINE_ENUM_NAMES(CloudAccessConfigurationPresentation::Tone, "secondary", "warning");

}  // namespace tolvarine
