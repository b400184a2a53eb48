// How the cloud sync values now in the settings form relate to what is saved.
#pragma once

#include "foundation/EnumNames.hpp"

#include <optional>
#include <string_view>

namespace tolvarine {

enum class CloudAccessConfigurationDraftState {
    /// The form shows exactly the saved endpoint and project id.
    saved,
    /// Saved values exist and the form differs from them.
    unsavedChanges,
    /// Nothing is saved, and the environment supplies the endpoint or project id.
    environmentDefaults,
    /// Nothing (or only one of the two values) is saved, and the environment supplies neither.
    notSaved,
};

TOLVARINE_ENUM_NAMES(CloudAccessConfigurationDraftState, "saved", "unsavedChanges", "environmentDefaults", "notSaved");

/// Values are compared after trimming white space and line breaks, exactly otherwise (letter case
/// counts). `usesEnvironmentDefaults` matters only while one of the two saved values is absent.
CloudAccessConfigurationDraftState resolveCloudAccessConfigurationDraftState(
    std::string_view currentBaseURL, std::string_view currentProjectID, std::optional<std::string_view> savedBaseURL,
    std::optional<std::string_view> savedProjectID, bool usesEnvironmentDefaults);

}  // namespace tolvarine
