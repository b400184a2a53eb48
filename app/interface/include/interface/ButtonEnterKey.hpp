// Enter, and the keypad's Enter, press the focused button, as Space does: the toolkit's push button answers Return
// only as a dialog's default, and a tool button not at all, so outside a dialog the keys did nothing. A dialog keeps
// its own rules (its default button and the focused one take Return as the dialog says). Check boxes and radio
// buttons are not pressed by Enter, and every other control (a text editor's line break, a picker's own use) keeps
// the keys. One filter on the application does this for every button, those made after it too.
#pragma once

#include <QObject>

namespace tolvarine {

class ButtonEnterKey final : public QObject {
    Q_OBJECT

public:
    /// Installs the filter on the application once; later calls do nothing.
    static void install();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit ButtonEnterKey(QObject* parent);
};

}  // namespace tolvarine
