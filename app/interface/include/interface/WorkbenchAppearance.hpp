// Applies the chosen appearance to the whole application. Qt 6.4 cannot ask the platform style for a
// colour scheme, so a forced light or dark appearance is the Fusion style with a light or dark palette;
// following the system puts back the style and palette the application started with. Fusion is drawn
// with the workbench's fields and prominent buttons (WorkbenchFusionStyle), the system's Fusion too.
#pragma once

#include "interface/UserInterfaceAppearance.hpp"

#include <QObject>
#include <QPalette>
#include <QString>

namespace tolvarine {

class UserInterfacePreferences;

class WorkbenchAppearance : public QObject {
    Q_OBJECT

public:
    /// Applies the preferences' appearance at once and again on every change. Requires a QApplication.
    explicit WorkbenchAppearance(UserInterfacePreferences& preferences, QObject* parent = nullptr);

    void apply(UserInterfaceAppearance appearance);

    static QPalette lightPalette();
    static QPalette darkPalette();

private:
    QString m_systemStyle;
    QPalette m_systemPalette;
};

}  // namespace tolvarine
