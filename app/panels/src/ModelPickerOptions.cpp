/*
 * Builds the model picker's options and turns an optional target ID into a picker value and back,
 * with automaticTag standing for no chosen target.
 */
#include "panels/ModelPickerOptions.hpp"

#include "foundation/EnumNames.hpp"
#include "panels/PanelText.hpp"

namespace tolvarine {

std::vector<WorkbenchPicker::Option> ModelPickerOptions::options(std::string automaticTitle,
                                                                 const std::vector<ModelTarget>& targets) {
    std::vector<WorkbenchPicker::Option> options;
    options.reserve(targets.size() + 1);
    // The automatic choice comes first and is present even when targets is empty.
    options.push_back({std::move(automaticTitle), value(std::nullopt), TextMode::translated});
    for (const auto& target : targets) {
        // A model's name is its maker's or the user's, never translated.
        options.push_back(
            {target.displayName + std::string(PanelText::separator) + std::string(enumName(target.backend)),
             QString::fromStdString(target.id), TextMode::verbatim});
    }
    return options;
}

QVariant ModelPickerOptions::value(const std::optional<std::string>& targetID) {
    return QString::fromStdString(targetID ? *targetID : std::string(automaticTag));
}

// Undoes value(): automaticTag gives nullopt and other text is returned as the ID, so no target
// may use that tag as its ID.
std::optional<std::string> ModelPickerOptions::targetID(const QVariant& value) {
    const std::string chosen = value.toString().toStdString();
    if (chosen == automaticTag) return std::nullopt;
    return chosen;
}

}  // namespace tolvarine
