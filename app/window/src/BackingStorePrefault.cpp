#include "window/BackingStorePrefault.hpp"

#include <QBackingStore>
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QWidget>
#include <QWindow>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace tolvarine {
namespace {

void writeEachPage(std::uintptr_t first, std::uintptr_t end, std::uintptr_t page) {
    // Mapped in one request (a kernel before 5.14 refuses it), then written: on some virtual machines the first
    // write to a mapped page still costs as much again.
    ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
    for (std::uintptr_t address = first; address < end; address += page) {
        auto* byte = reinterpret_cast<volatile unsigned char*>(address);
        *byte = *byte;
    }
}

}  // namespace

BackingStorePrefault::BackingStorePrefault(QWidget& window) {
    if (!window.isWindow() || window.isVisible() || window.size().isEmpty()) return;
    // Only where the store is known to hold its image from the moment it is sized: other platforms may make their
    // buffers at the frame's start.
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("xcb") && platform != QLatin1String("offscreen")) return;
    window.winId();
    QWindow* handle = window.windowHandle();
    QBackingStore* store = window.backingStore();
    if (handle == nullptr || store == nullptr || handle->devicePixelRatio() != 1.0) return;
    // The size the first frame gives it, so that the frame keeps this image instead of making another.
    store->resize(window.size());
    const QPaintDevice* device = store->paintDevice();
    if (device == nullptr || device->devType() != QInternal::Image) return;
    const auto& image = static_cast<const QImage&>(*device);
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(image.constBits());
    const auto first = (start + page - 1) / page * page;
    const auto end = (start + static_cast<std::uintptr_t>(image.sizeInBytes())) / page * page;
    if (end <= first) return;
    handle->installEventFilter(this);
    m_worker = std::thread(writeEachPage, first, end, page);
}

BackingStorePrefault::~BackingStorePrefault() {
    wait();
}

void BackingStorePrefault::wait() {
    if (m_worker.joinable()) m_worker.join();
}

bool BackingStorePrefault::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        // Before anything can draw into the store or replace it.
        case QEvent::Show:
        case QEvent::Resize:
        case QEvent::Expose:
        case QEvent::UpdateRequest:
        case QEvent::Hide:
        case QEvent::PlatformSurface:
            wait();
            watched->removeEventFilter(this);
            break;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace tolvarine
