/*
 * Presents one user-defined model endpoint as a card: its name above provider and model id, then a
 * backend and credential caption, then a remove button. show() copies the endpoint into
 * m_endpoint, and both the click handler and retranslate() read that copy, so the row can be given
 * another endpoint without reconnecting anything.
 */
#include "panels/CustomModelEndpointRow.hpp"

#include "foundation/EnumNames.hpp"
#include "interface/SystemSymbol.hpp"
#include "interface/WorkbenchStyle.hpp"
#include "interface/WorkbenchText.hpp"
#include "panels/ElidingLabel.hpp"
#include "panels/PanelText.hpp"
#include "panels/PanelWidgets.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace tolvarine {

CustomModelEndpointRow::CustomModelEndpointRow(std::function<void(const UserModelEndpoint&)> remove, QWidget* parent)
    : PanelCard(8, 8, 0, parent),
      m_name(PanelWidgets::lines(1, TextStyle::body, this)),
      m_model(new ElidingLabel(1, ElidingLabel::Elision::middle, this)),
      m_backend(new WorkbenchText(std::string(), this)),
      m_trash(new QToolButton(this)) {
    m_name->setObjectName(QStringLiteral("name"));
    PanelWidgets::setWeight(*m_name, QFont::Medium);
    m_model->setObjectName(QStringLiteral("model"));
    WorkbenchStyle::apply(*m_model, TextStyle::caption);
    WorkbenchStyle::setForeground(*m_model, Tint::secondary);
    m_backend->setObjectName(QStringLiteral("backend"));
    WorkbenchStyle::apply(*m_backend, TextStyle::caption);
    WorkbenchStyle::setForeground(*m_backend, Tint::secondary);
    m_trash->setObjectName(QStringLiteral("removeCustomModel"));
    m_trash->setAutoRaise(true);
    m_trash->setIcon(SystemSymbol::icon("trash"));
    if (m_trash->icon().isNull()) m_trash->setText(QStringLiteral("\u2715"));
    // The endpoint is read at the moment of the click, so the callback gets the one last passed to
    // show(). It receives a reference to this row's member, valid only as long as the row exists.
    connect(m_trash, &QToolButton::clicked, this, [this, remove = std::move(remove)] { remove(m_endpoint); });

    auto* names = new QVBoxLayout();
    names->setSpacing(2);
    names->addWidget(m_name);
    names->addWidget(m_model);
    auto* row = new QHBoxLayout();
    // The stretch of 1 gives spare width to the names, while the caption and button take none of
    // it.
    row->addLayout(names, 1);
    row->addWidget(m_backend, 0, Qt::AlignVCenter);
    row->addWidget(m_trash, 0, Qt::AlignVCenter);
    contentLayout()->addLayout(row);
    retranslate();
}

// An environment reference named MY_KEY ends the caption with "env:MY_KEY"; a reference that is
// neither environment nor keychain keeps "no auth".
std::string CustomModelEndpointRow::backendCaption(const UserModelEndpoint& endpoint) {
    const auto& reference = endpoint.credentialReference;
    std::string credential = "no auth";
    if (const auto* environment = reference.asEnvironment()) credential = "env:" + environment->name;
    if (reference.asKeychain() != nullptr) credential = "Keychain";
    return std::string(enumName(endpoint.executionBackend)) + std::string(PanelText::separator) + credential;
}

void CustomModelEndpointRow::show(const UserModelEndpoint& endpoint) {
    m_endpoint = endpoint;
    // The user's own words: the name, the model id and the variable's name are shown as typed.
    m_name->setSource(endpoint.displayName, TextMode::verbatim);
    m_model->setSource(std::string(enumName(endpoint.provider)) + " / " + endpoint.modelID, TextMode::verbatim);
    // A variable's name is the user's; "Keychain" and "no auth" are the interface's words.
    const bool named = endpoint.credentialReference.asEnvironment() != nullptr;
    // The mode covers the whole caption, so with a named variable the backend's name stays
    // untranslated too.
    m_backend->setSource(backendCaption(endpoint), named ? TextMode::verbatim : TextMode::translated);
    retranslate();
}

void CustomModelEndpointRow::changeEvent(QEvent* event) {
    PanelCard::changeEvent(event);
    // The button's texts join a translated phrase to the user's name, so a new locale means
    // composing them again.
    if (event->type() == QEvent::LocaleChange) retranslate();
}

void CustomModelEndpointRow::retranslate() {
    const QString name =
        translatedText(*this, "Remove custom model") + QStringLiteral(" ") + PanelText::qt(m_endpoint.displayName);
    // Before the first show() the display name is still empty, and trimming drops the space left
    // after the phrase.
    m_trash->setAccessibleName(name.trimmed());
    m_trash->setToolTip(name.trimmed());
}

}  // namespace tolvarine
