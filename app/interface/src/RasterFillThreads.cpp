#include "interface/RasterFillThreads.hpp"

#include <QThreadPool>

namespace tolvarine {

void keepRasterFillsOnOneHelper() {
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setMaxThreadCount(1);
    // Never expired, so that a frame after a pause does not start a thread first.
    pool->setExpiryTimeout(-1);
}

}  // namespace tolvarine
