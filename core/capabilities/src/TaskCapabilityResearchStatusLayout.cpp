#include "capabilities/TaskCapabilityResearchStatusLayout.hpp"

namespace tolvarine {

TaskCapabilityResearchStatusLayout TaskCapabilityResearchStatusLayout::forWidth(double availableContentWidth) {
    // A NaN compares false, so it falls to the stacked layout.
    if (availableContentWidth >= inlineContentWidth) return {Arrangement::inline_, 4, true};
    return {Arrangement::stacked, 1, true};
}

TaskCapabilityResearchStatusLayout TaskCapabilityResearchStatusLayout::minimumSupported() {
    return forWidth(minimumDetailContentWidth);
}

}  // namespace tolvarine
