// A label whose text can be selected and copied, but which builds what selection needs only once the user
// reaches for it (a click, or the focus). A selectable label carries a text document of its own from its first
// text on, which costs more to build and to draw than the rest of a row; a long list of rows that are mostly
// only read need not pay for it in every row.
#pragma once

#include <QEvent>
#include <QLabel>
#include <QObject>

namespace tolvarine {

class SelectionOnRequest final : public QObject {
public:
    /// Makes `label` selectable by mouse and keyboard from the moment it takes the focus (a click gives it),
    /// as a selectable label is reached: by a click, not by Tab.
    static void install(QLabel& label) {
        label.setTextInteractionFlags(Qt::NoTextInteraction);
        label.setFocusPolicy(Qt::ClickFocus);
        label.installEventFilter(new SelectionOnRequest(label));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        if (type == QEvent::FocusIn || type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
            // Before the label handles the event: the press that gave the focus starts the selection.
            m_label.removeEventFilter(this);
            m_label.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            deleteLater();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    explicit SelectionOnRequest(QLabel& label) : QObject(&label), m_label(label) {}

    QLabel& m_label;
};

}  // namespace tolvarine
