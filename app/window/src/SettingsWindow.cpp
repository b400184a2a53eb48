#include "window/SettingsWindow.hpp"

#include "interface/UserInterfaceSettingsView.hpp"
#include "interface/WorkbenchText.hpp"
#include "interface/WorkbenchWindowEnvironment.hpp"

#include <QEvent>
#include <QKeyEvent>
#include <QVBoxLayout>

namespace tolvarine {

SettingsWindow::SettingsWindow(UserInterfacePreferences& preferences, QWidget* parent)
    : QWidget(parent, Qt::Window), m_form(new UserInterfaceSettingsView(preferences, this)) {
    setObjectName(QStringLiteral("settingsWindow"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_form);
    setMinimumSize(UserInterfaceSettingsView::formWidth + 40, 180);
    resize(UserInterfaceSettingsView::formWidth + 80, 220);
    WorkbenchWindowEnvironment::follow(*this, preferences);
    retranslate();
}

void SettingsWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LocaleChange) retranslate();
    QWidget::changeEvent(event);
}

void SettingsWindow::keyPressEvent(QKeyEvent* event) {
    // Reached only by a key no control took: an open list takes its Escape itself and closes, alone. A
    // shortcut would be matched first and close the window under the list.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SettingsWindow::retranslate() {
    setWindowTitle(translatedText(*this, "Settings"));
}

}  // namespace tolvarine
