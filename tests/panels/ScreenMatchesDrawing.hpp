// Whether what a window's screen holds, drawn part by part as it changed, is what drawing the whole window at once
// gives: a widget that kept what it drew while it grew left nothing stale behind.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

namespace tolvarine::test {

/// The pixels of `window` on its screen that differ from a fresh drawing of it; -1 when the two differ in size.
inline int pixelsUnlikeAFreshDrawing(QWidget& window) {
    const QImage screen = window.screen()->grabWindow(window.winId()).toImage();
    const QImage fresh = window.grab().toImage();
    if (screen.size() != fresh.size()) return -1;
    int pixels = 0;
    for (int y = 0; y < fresh.height(); ++y) {
        for (int x = 0; x < fresh.width(); ++x) pixels += screen.pixel(x, y) != fresh.pixel(x, y) ? 1 : 0;
    }
    return pixels;
}

}  // namespace tolvarine::test
