// The Settings window: the interface language and appearance form, in a window of its own that never
// blocks the main window. It belongs to the main window (the window manager keeps it over it) and opens over
// it, inside the screen that shows it, frame included. Escape closes it, unless a drop-down list is open: then it
// closes the list.
#pragma once

#include <QWidget>

namespace tolvarine {

class UserInterfacePreferences;
class UserInterfaceSettingsView;

class SettingsWindow : public QWidget {
    Q_OBJECT

public:
    /// A window of its own over `parent`, the main window.
    explicit SettingsWindow(UserInterfacePreferences& preferences, QWidget* parent = nullptr);

    UserInterfaceSettingsView* form() const { return m_form; }

    /// Shows the window, raised and active: when it was closed, over the middle of its main window.
    void open();
    /// Where a window of `size` (its client area) goes with the frame `frame` around it: its frame centred over
    /// `over` (the main window's frame) and moved inside `available`, no larger than that.
    static QRect placedOver(const QRect& over, const QRect& available, const QMargins& frame, const QSize& size);

protected:
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void retranslate();
    /// Over the main window with the frame `frame` (its own, or the main window's before it has one).
    void place(const QMargins& frame);

    /// Placed before the window manager framed it: placed again once its frame is known. First, as the events of
    /// the form's making reach the window before the form is in place.
    bool m_placeWhenFramed = false;
    UserInterfaceSettingsView* m_form;
};

}  // namespace tolvarine
