// The options of a model picker (a planned task's, a role's): the automatic choice first, then one option per
// compatible target, named verbatim with its back end. The automatic tag "__auto__" lives only between the
// picker and the hub: it stands for no target and is never stored.
#pragma once

#include "interface/WorkbenchPicker.hpp"
#include "models/ModelTarget.hpp"

#include <QVariant>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

struct ModelPickerOptions {
    ModelPickerOptions() = delete;

    static constexpr std::string_view automaticTag = "__auto__";

    /// `automaticTitle` (an interface text), then each target as "name · backend".
    static std::vector<WorkbenchPicker::Option> options(std::string automaticTitle,
                                                        const std::vector<ModelTarget>& targets);
    /// The option of a stored target id: the automatic tag for none.
    static QVariant value(const std::optional<std::string>& targetID);
    /// The target id an option stands for: none for the automatic tag.
    static std::optional<std::string> targetID(const QVariant& value);
};

}  // namespace tolvarine
