/*
 * A tool button that opens a menu for choosing the interface language and appearance and for
 * starting an update check. The constructor creates the entries without texts, and refresh() then
 * writes the titles, ticks and enabled state from the preferences and the update controller. A
 * choice goes only to the preferences, whose change signals lead back to refresh(), so the menu
 * shows the stored state. A change of the button's locale takes the same path.
 */
#include "interface/AccountPreferencesToolbar.hpp"

#include "interface/PreferenceOptions.hpp"
#include "interface/SoftwareUpdateController.hpp"
#include "interface/SystemSymbol.hpp"
#include "interface/UserInterfacePreferences.hpp"
#include "interface/WorkbenchText.hpp"

#include <QActionGroup>
#include <QEvent>
#include <QMenu>
#include <QStyleOptionToolButton>
#include <QStylePainter>

namespace tolvarine {

// Both submenus are made from m_menu in the initialisers, so m_menu has to be declared before them
// in the class.
AccountPreferencesToolbar::AccountPreferencesToolbar(UserInterfacePreferences& preferences,
                                                     SoftwareUpdateController& softwareUpdateController,
                                                     QWidget* parent)
    : QToolButton(parent),
      m_preferences(preferences),
      m_softwareUpdateController(softwareUpdateController),
      m_menu(new QMenu(this)),
      m_languageMenu(m_menu->addMenu(SystemSymbol::icon("character.bubble"), QString())),
      m_appearanceMenu(m_menu->addMenu(SystemSymbol::icon("circle.lefthalf.filled"), QString())),
      m_languageOptions(new QActionGroup(this)),
      m_appearanceOptions(new QActionGroup(this)),
      m_updateAction(nullptr) {
    setObjectName(QStringLiteral("accountPreferences"));
    m_menu->setObjectName(QStringLiteral("accountMenu"));
    m_languageMenu->setObjectName(QStringLiteral("languageMenu"));
    m_appearanceMenu->setObjectName(QStringLiteral("appearanceMenu"));
    setIcon(SystemSymbol::icon("person.crop.circle.fill"));
    // Decided once, after setIcon: where no icon was found, the title stands alone with no gap for
    // a picture.
    setToolButtonStyle(icon().isNull() ? Qt::ToolButtonTextOnly : Qt::ToolButtonTextBesideIcon);
    setPopupMode(QToolButton::InstantPopup);
    setMenu(m_menu);

    // Actions join the group in the table's order, and refresh() pairs the two by index, so
    // nothing else may be added to this group.
    for (const auto& [language, title] : languageOptions) {
        QAction* option = m_languageMenu->addAction(QString());
        option->setCheckable(true);
        option->setData(static_cast<int>(language));
        option->setObjectName(QString::fromLatin1(enumName(language).data(), enumName(language).size()));
        m_languageOptions->addAction(option);
        connect(option, &QAction::triggered, this, [this, value = language] { m_preferences.setLanguage(value); });
    }
    // A group of its own keeps the ticks apart: choosing an appearance unticks only other
    // appearances.
    for (const auto& [appearance, title] : appearanceOptions) {
        QAction* option = m_appearanceMenu->addAction(QString());
        option->setCheckable(true);
        option->setData(static_cast<int>(appearance));
        option->setObjectName(QString::fromLatin1(enumName(appearance).data(), enumName(appearance).size()));
        m_appearanceOptions->addAction(option);
        connect(option, &QAction::triggered, this, [this, value = appearance] { m_preferences.setAppearance(value); });
    }
    m_menu->addSeparator();
    m_updateAction = m_menu->addAction(SystemSymbol::icon("arrow.triangle.2.circlepath"), QString());
    m_updateAction->setObjectName(QStringLiteral("checkForUpdates"));
    connect(m_updateAction, &QAction::triggered, &m_softwareUpdateController,
            &SoftwareUpdateController::checkForUpdates);

    // These slots end with the button, but the preferences and the controller are held by
    // reference and must outlive its use.
    connect(&m_preferences, &UserInterfacePreferences::languageChanged, this, [this] { refresh(); });
    connect(&m_preferences, &UserInterfacePreferences::appearanceChanged, this, [this] { refresh(); });
    connect(&m_softwareUpdateController, &SoftwareUpdateController::isCheckingChanged, this, [this] { refresh(); });
    // Has to come last, since refresh() uses m_updateAction, which is null until the entry is made
    // above.
    refresh();
}

QSize AccountPreferencesToolbar::sizeHint() const {
    // The title is drawn centred: room for the arrow on both of its sides keeps it clear of the arrow.
    QSize size = QToolButton::sizeHint();
    // With an arrow of 8 and a margin of 4, the button grows by 2 * (8 + 8) = 32, 16 on each side.
    size.rwidth() += 2 * (arrowSize + 2 * arrowMargin);
    return size;
}

void AccountPreferencesToolbar::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    // Without this the style would draw its own menu indicator besides the arrow painted below.
    option.features &= ~QStyleOptionToolButton::HasMenu;
    painter.drawComplexControl(QStyle::CC_ToolButton, option);
    QStyleOption arrow;
    arrow.initFrom(this);
    // Laid out for left to right, then mirrored by visualRect: in a width of 100 with size 8 and
    // margin 4, x is 88, or 4 from right to left.
    const QRect place(width() - arrowMargin - arrowSize, (height() - arrowSize) / 2, arrowSize, arrowSize);
    arrow.rect = QStyle::visualRect(layoutDirection(), rect(), place);
    painter.drawPrimitive(QStyle::PE_IndicatorArrowDown, arrow);
}

void AccountPreferencesToolbar::changeEvent(QEvent* event) {
    // The menus are windows of their own and do not inherit the locale: their titles follow the button's.
    if (event->type() == QEvent::LocaleChange) refresh();
    QToolButton::changeEvent(event);
}

QString AccountPreferencesToolbar::entry(std::string_view source) const {
    // The mark makes the first character the access key, so a source has to begin with a letter.
    return menuText(*this, "&" + std::string(source));
}

void AccountPreferencesToolbar::refresh() {
    // With its access key, as the menu bar's menus have theirs: Alt+A opens it.
    setText(entry("Account"));
    // Set separately so that the accessible name carries no access key mark.
    setAccessibleName(translatedText(*this, "Account"));
    // The menu's entries with their access keys, as the menu bar's have.
    m_languageMenu->setTitle(entry("Language"));
    m_appearanceMenu->setTitle(entry("Appearance"));
    const auto languageActions = m_languageOptions->actions();
    for (std::size_t index = 0; index < languageOptions.size(); ++index) {
        const auto& [language, title] = languageOptions[index];
        QAction* option = languageActions[static_cast<qsizetype>(index)];
        option->setText(entry(title));
        // setChecked does not emit triggered, so showing the stored choice never writes it back to
        // the preferences.
        option->setChecked(language == m_preferences.language());
    }
    const auto appearanceActions = m_appearanceOptions->actions();
    for (std::size_t index = 0; index < appearanceOptions.size(); ++index) {
        const auto& [appearance, title] = appearanceOptions[index];
        QAction* option = appearanceActions[static_cast<qsizetype>(index)];
        option->setText(entry(title));
        option->setChecked(appearance == m_preferences.appearance());
    }
    const bool checking = m_softwareUpdateController.isChecking();
    m_updateAction->setText(menuText(*this, checking ? "&Checking for Updates…" : "&Check for Updates…"));
    // Disabled during a check, so this entry cannot start a second one.
    m_updateAction->setEnabled(!checking);
}

}  // namespace tolvarine
