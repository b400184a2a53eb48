#include "interface/WorkbenchDialogs.hpp"

#include "interface/WorkbenchText.hpp"

#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>

#include <memory>

namespace tolvarine {

void WorkbenchDialogs::show(QWidget* parent, WorkbenchAlert alert, AnswerHandler handler) {
    m_shownAlerts.push_back(alert);
    if (m_nextAnswer) {
        const auto answer = *m_nextAnswer;
        m_nextAnswer.reset();
        QMetaObject::invokeMethod(
            this, [handler = std::move(handler), answer] { handler(answer); }, Qt::QueuedConnection);
        return;
    }
    auto* box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setObjectName(QStringLiteral("workbenchAlert"));
    box->setTextFormat(Qt::PlainText);
    box->setIcon(alert.icon == WorkbenchAlert::Icon::warning ? QMessageBox::Warning : QMessageBox::Information);
    box->setWindowTitle(alert.title);
    // One plain-text label: the message box would read an informative text as rich text when it looks
    // like markup.
    box->setText(alert.message.isEmpty() ? alert.title : alert.title + QStringLiteral("\n\n") + alert.message);
    auto buttons = std::make_shared<std::vector<QAbstractButton*>>();
    for (std::size_t index = 0; index < alert.buttons.size(); ++index) {
        const auto role = index == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole;
        QPushButton* button = box->addButton(withLiteralAmpersands(alert.buttons[index]), role);
        if (index == 0) box->setDefaultButton(button);
        buttons->push_back(button);
    }
    connect(box, &QMessageBox::finished, this, [box, buttons, handler = std::move(handler)](int) {
        std::optional<int> answer;
        for (std::size_t index = 0; index < buttons->size(); ++index) {
            if (box->clickedButton() == (*buttons)[index]) answer = static_cast<int>(index);
        }
        handler(answer);
    });
    box->open();
}

void WorkbenchDialogs::setNextAnswer(std::optional<int> answer) {
    m_nextAnswer = answer;
}

}  // namespace tolvarine
