/*
 * Shows the language and appearance pickers in a centred form and ties them to the shared
 * preferences in both directions. A choice in a picker goes to the preferences, whose change
 * signal then brings both pickers up to date, so a change made elsewhere shows here as well. The
 * view keeps no copy of the values.
 */
#include "interface/UserInterfaceSettingsView.hpp"

#include "interface/PreferenceOptions.hpp"
#include "interface/UserInterfacePreferences.hpp"
#include "interface/WorkbenchPicker.hpp"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tolvarine {

// The pickers are children of the form, so m_form has to be initialised before them; the order of
// declaration in the class decides that, not the order of this list.
UserInterfaceSettingsView::UserInterfaceSettingsView(UserInterfacePreferences& preferences, QWidget* parent)
    : QWidget(parent),
      m_preferences(preferences),
      m_form(new QFrame(this)),
      m_languagePicker(new WorkbenchPicker("Language", m_form)),
      m_appearancePicker(new WorkbenchPicker("Appearance", m_form)) {
    setObjectName(QStringLiteral("userInterfaceSettings"));
    m_form->setObjectName(QStringLiteral("settingsForm"));
    m_languagePicker->setObjectName(QStringLiteral("languagePicker"));
    m_appearancePicker->setObjectName(QStringLiteral("appearancePicker"));
    // Each option carries its enum value as an int. The handlers below cast that int back, and
    // showPreferences() looks options up by the same form, so all three must change together.
    for (const auto& [language, title] : languageOptions) {
        m_languagePicker->addOption(std::string(title), QVariant::fromValue(static_cast<int>(language)));
    }
    for (const auto& [appearance, title] : appearanceOptions) {
        m_appearancePicker->addOption(std::string(title), QVariant::fromValue(static_cast<int>(appearance)));
    }

    // Both pickers as wide as the longest title in either language, so the rows line up.
    for (auto* picker : {m_languagePicker, m_appearancePicker}) {
        picker->comboBox()->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        picker->comboBox()->setMinimumContentsLength(18);
    }

    // The grouped form: one framed box of rows, a fixed width, its height from its rows.
    static_cast<QFrame*>(m_form)->setFrameShape(QFrame::StyledPanel);
    m_form->setFixedWidth(formWidth);
    auto* rows = new QVBoxLayout(m_form);
    rows->setContentsMargins(formPadding, formPadding, formPadding, formPadding);
    rows->addWidget(m_languagePicker);
    rows->addWidget(m_appearancePicker);

    // The stretches on both sides, and those above and below, share the spare room equally and
    // keep the form in the middle.
    auto* centred = new QHBoxLayout();
    centred->addStretch();
    centred->addWidget(m_form);
    centred->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    layout->addLayout(centred);
    layout->addStretch();

    // Comes after the options are added, so there is something to select, and before the
    // connections, so the first display cannot write back to the preferences.
    showPreferences();
    connect(m_languagePicker, &WorkbenchPicker::selected, this, [this](const QVariant& value) {
        m_preferences.setLanguage(static_cast<UserInterfaceLanguage>(value.toInt()));
    });
    connect(m_appearancePicker, &WorkbenchPicker::selected, this, [this](const QVariant& value) {
        m_preferences.setAppearance(static_cast<UserInterfaceAppearance>(value.toInt()));
    });
    connect(&m_preferences, &UserInterfacePreferences::languageChanged, this, [this] { showPreferences(); });
    connect(&m_preferences, &UserInterfacePreferences::appearanceChanged, this, [this] { showPreferences(); });
}

// Runs inside setLanguage() and setAppearance() too, through their change signals. Those setters
// announce even an unchanged value, so setting a picker here must not emit selected, or the two
// would call each other without end.
void UserInterfaceSettingsView::showPreferences() {
    m_languagePicker->setCurrentValue(QVariant::fromValue(static_cast<int>(m_preferences.language())));
    m_appearancePicker->setCurrentValue(QVariant::fromValue(static_cast<int>(m_preferences.appearance())));
}

}  // namespace tolvarine
