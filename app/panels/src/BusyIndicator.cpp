#include "panels/BusyIndicator.hpp"

namespace tolvarine {

BusyIndicator::BusyIndicator(QWidget* parent) : QProgressBar(parent) {
    setObjectName(QStringLiteral("progress"));
    setRange(0, 0);
    setTextVisible(false);
    setMaximumHeight(8);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("progress"));
    hide();
}

QSize BusyIndicator::sizeHint() const {
    return {72, 8};
}

}  // namespace tolvarine
