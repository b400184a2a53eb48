// Whether the cloud access panel puts its fields and its status-and-action controls side by side or
// stacked, from the content width the panel measured.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

struct CloudAccessConfigurationLayout {
    enum class Arrangement { stacked, inline_ };

    /// Points: the main window's minimum width, the narrowest detail column, and the width from which
    /// the panel is laid out inline.
    static constexpr double minimumSupportedWorkbenchWidth = 1180;
    static constexpr double minimumDetailContentWidth = 640;
    static constexpr double inlineContentWidth = 760;

    Arrangement arrangement = Arrangement::stacked;
    int fieldColumns = 1;
    int statusAndActionColumns = 1;
    bool groupsAccessibilityChildren = true;

    CloudAccessConfigurationLayout() = default;
    /// Inline (2 field and 4 status-and-action columns) from 760 points on; stacked (1 and 1) below,
    /// and for a width that is not a number.
    explicit CloudAccessConfigurationLayout(double availableContentWidth);

    static CloudAccessConfigurationLayout minimumSupported() { return {}; }

    friend bool operator==(const CloudAccessConfigurationLayout&, const CloudAccessConfigurationLayout&) = default;
};

// `inline` is a keyword here; its case name stays the text "inline".
TOLVARINE_ENUM_NAMES(CloudAccessConfigurationLayout::Arrangement, "stacked", "inline");

}  // namespace tolvarine
