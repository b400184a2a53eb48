/*
 * Classifies the settings form in two steps: whether both values are saved, then whether the form
 * still matches them.
 */
#include "sync/CloudAccessConfigurationDraftState.hpp"

#include "foundation/Text.hpp"

namespace tolvarine {

CloudAccessConfigurationDraftState resolveCloudAccessConfigurationDraftState(
    std::string_view currentBaseURL, std::string_view currentProjectID, std::optional<std::string_view> savedBaseURL,
    std::optional<std::string_view> savedProjectID, bool usesEnvironmentDefaults) {
    using State = CloudAccessConfigurationDraftState;
    // This return also guards the dereferences below. With one value missing, the form's text is
    // not compared at all.
    if (!savedBaseURL || !savedProjectID) return usesEnvironmentDefaults ? State::environmentDefaults : State::notSaved;
    const bool unchanged =
        trimmed(*savedBaseURL) == trimmed(currentBaseURL) && trimmed(*savedProjectID) == trimmed(currentProjectID);
    return unchanged ? State::saved : State::unsavedChanges;
}

}  // namespace tolvarine
