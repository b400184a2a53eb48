#include "window/BackingStorePrefault.hpp"

#include <QBackingStore>
#include <QGuiApplication>
#include <QImage>
#include <QWidget>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace tolvarine {

void prefaultBackingStore(QWidget& window) {
    if (!window.isWindow() || !window.isVisible() || window.size().isEmpty()) return;
    // Only where the store is known to hold its image from the moment it is sized: other platforms may make their
    // buffers at the frame's start.
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("xcb") && platform != QLatin1String("offscreen")) return;
    QBackingStore* store = window.backingStore();
    if (store == nullptr) return;
    // The size the first frame gives it, so that the frame keeps this image instead of making another.
    if (store->size() != window.size()) store->resize(window.size());
    const QPaintDevice* device = store->paintDevice();
    if (device == nullptr || device->devType() != QInternal::Image) return;
    const auto& image = static_cast<const QImage&>(*device);
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(image.constBits());
    const auto first = (start + page - 1) / page * page;
    const auto end = (start + static_cast<std::uintptr_t>(image.sizeInBytes())) / page * page;
    if (end <= first) return;
    // A kernel before 5.14 does not know the request and refuses it: the frame then faults the pages in itself.
    ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
}

}  // namespace tolvarine
