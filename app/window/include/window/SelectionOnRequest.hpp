// A label whose text can be selected and copied, but which builds what selection needs only once the user
// reaches for it with the mouse. A selectable label carries a text document of its own from its first
// text on, which costs more to build and to draw than the rest of a row; a long list of rows that are mostly
// only read need not pay for it in every row.
#pragma once

#include <QEvent>
#include <QLabel>
#include <QObject>

namespace tolvarine {

class SelectionOnRequest final : public QObject {
public:
    /// Makes `label` selectable by mouse and keyboard from the first press on it, which also gives it the focus
    /// (as a click gives it to a selectable label), so that the keyboard copies what the mouse selected. A
    /// label that can take the focus carries the document too, so until then it takes none.
    static void install(QLabel& label) {
        label.setTextInteractionFlags(Qt::NoTextInteraction);
        label.installEventFilter(new SelectionOnRequest(label));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick || type == QEvent::FocusIn) {
            // Before the label handles the event: the press that reaches it starts the selection.
            m_label.removeEventFilter(this);
            m_label.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            if (type != QEvent::FocusIn) m_label.setFocus(Qt::MouseFocusReason);
            deleteLater();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    explicit SelectionOnRequest(QLabel& label) : QObject(&label), m_label(label) {}

    QLabel& m_label;
};

}  // namespace tolvarine
