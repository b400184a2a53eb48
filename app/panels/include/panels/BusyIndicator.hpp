// A small indeterminate progress bar: shown while work the panel started or follows is going on.
#pragma once

#include <QProgressBar>

namespace tolvarine {

class BusyIndicator final : public QProgressBar {
    Q_OBJECT

public:
    explicit BusyIndicator(QWidget* parent = nullptr);

    QSize sizeHint() const override;
};

}  // namespace tolvarine
