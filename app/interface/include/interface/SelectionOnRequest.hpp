// A label whose text can be selected and copied, but which builds what selection needs only once the user
// reaches for it: the pointer entering it, a press on it, or the focus. A selectable label carries a text document
// of its own, which costs more to build and to draw than the rest of a row; the many labels that are only read need
// not pay for it. A label of plain text is drawn alike before and after.
#pragma once

#include <QEvent>
#include <QLabel>
#include <QObject>

namespace tolvarine {

class SelectionOnRequest final : public QObject {
public:
    /// Makes `label` selectable with `flags` from the first time the user reaches for it. A press also gives it
    /// the focus (as a click gives it to a selectable label), so that the keyboard copies what the mouse selected.
    static void install(QLabel& label,
                        Qt::TextInteractionFlags flags = Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard) {
        if (pending(label)) return;
        label.setTextInteractionFlags(Qt::NoTextInteraction);
        label.installEventFilter(new SelectionOnRequest(label, flags));
    }

    /// Makes `label` not selectable, whether it was already or would have become.
    static void remove(QLabel& label) {
        delete label.findChild<SelectionOnRequest*>(QString(), Qt::FindDirectChildrenOnly);
        label.setTextInteractionFlags(Qt::NoTextInteraction);
    }

    /// Whether `label` becomes selectable once the user reaches for it.
    static bool pending(const QLabel& label) {
        return label.findChild<SelectionOnRequest*>(QString(), Qt::FindDirectChildrenOnly) != nullptr;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        const bool pressed = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick;
        if (pressed || type == QEvent::Enter || type == QEvent::FocusIn) {
            // Before the label handles the event: the press that reaches it starts the selection.
            m_label.removeEventFilter(this);
            m_label.setTextInteractionFlags(m_flags);
            if (pressed) m_label.setFocus(Qt::MouseFocusReason);
            deleteLater();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    SelectionOnRequest(QLabel& label, Qt::TextInteractionFlags flags)
        : QObject(&label), m_label(label), m_flags(flags) {}

    QLabel& m_label;
    Qt::TextInteractionFlags m_flags;
};

}  // namespace tolvarine
