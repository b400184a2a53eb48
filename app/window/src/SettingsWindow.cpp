#include "window/SettingsWindow.hpp"

#include "interface/UserInterfaceSettingsView.hpp"
#include "interface/WorkbenchText.hpp"
#include "interface/WorkbenchWindowEnvironment.hpp"

#include <QEvent>
#include <QShortcut>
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
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
    WorkbenchWindowEnvironment::follow(*this, preferences);
    retranslate();
}

void SettingsWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LocaleChange) retranslate();
    QWidget::changeEvent(event);
}

void SettingsWindow::retranslate() {
    setWindowTitle(translatedText(*this, "Settings"));
}

}  // namespace tolvarine
