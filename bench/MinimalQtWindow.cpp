// The reference of the start-up benchmark: the least a Qt Widgets program does to show a window on the
// same platform. One QMainWindow is shown; once it is first exposed the program prints the line the
// workbench prints with --quit-after-expose ("tolvarine: shown ...") and quits.
#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QTimer>
#include <QWindow>

#include <cstdio>

namespace {

// Waits for the first expose of a window, as the workbench does, and closes the window after it.
class FirstExpose final : public QObject {
public:
    explicit FirstExpose(QMainWindow& window) : m_window(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && !m_exposed) {
            auto* window = qobject_cast<QWindow*>(watched);
            if (window != nullptr && window->isExposed()) {
                m_exposed = true;
                QTimer::singleShot(0, this, [this] {
                    std::fprintf(stdout, "tolvarine: shown minimal window\n");
                    std::fflush(stdout);
                    m_window.close();
                });
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QMainWindow& m_window;
    bool m_exposed = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QMainWindow window;
    window.resize(1100, 760);
    FirstExpose watcher(window);
    application.installEventFilter(&watcher);
    window.show();
    return QApplication::exec();
}
