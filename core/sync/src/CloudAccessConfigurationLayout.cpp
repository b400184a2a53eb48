#include "sync/CloudAccessConfigurationLayout.hpp"

namespace tolvarine {

CloudAccessConfigurationLayout::CloudAccessConfigurationLayout(double availableContentWidth) {
    // A NaN fails the comparison and so stays stacked.
    if (availableContentWidth >= inlineContentWidth) {
        arrangement = Arrangement::inline_;
        fieldColumns = 2;
        statusAndActionColumns = 4;
    }
}

}  // namespace tolvarine
