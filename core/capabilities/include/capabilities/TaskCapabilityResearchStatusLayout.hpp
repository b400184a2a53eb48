// How the capability research panel arranges its four status rows for the width it has.
#pragma once

#include "foundation/EnumNames.hpp"

#include <cstdint>

namespace tolvarine {

struct TaskCapabilityResearchStatusLayout {
    enum class Arrangement {
        /// One row under the other.
        stacked,
        /// Side by side ("inline"; the keyword takes the plain name).
        inline_,
    };

    /// The narrowest detail column the panel supports, in device-independent pixels.
    static constexpr double minimumDetailContentWidth = 640;
    /// From this width on the rows stand side by side.
    static constexpr double inlineContentWidth = 720;

    Arrangement arrangement = Arrangement::stacked;
    std::int64_t statusColumns = 1;
    /// The rows form one accessibility element that holds them.
    bool groupsAccessibilityChildren = true;

    /// Inline in four columns from `inlineContentWidth` on; stacked in one column below it and for a width
    /// that is not a number.
    static TaskCapabilityResearchStatusLayout forWidth(double availableContentWidth);
    /// The layout of `minimumDetailContentWidth`: stacked, one column, grouped.
    static TaskCapabilityResearchStatusLayout minimumSupported();

    friend bool operator==(const TaskCapabilityResearchStatusLayout&,
                           const TaskCapabilityResearchStatusLayout&) = default;
};

TOLVARINE_ENUM_NAMES(TaskCapabilityResearchStatusLayout::Arrangement, "stacked", "inline");

}  // namespace tolvarine
