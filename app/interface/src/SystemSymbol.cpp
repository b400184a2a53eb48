#include "interface/SystemSymbol.hpp"

#include "ScalableIconFolders.hpp"

#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QPixmapCache>
#include <QStandardPaths>
#include <QStringList>
#include <QSvgRenderer>

#include <array>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace tolvarine {
namespace {

// Draws a symbolic theme icon in the text colour of the application's palette. The freedesktop theme
// paints its symbolic icons dark grey, for light backgrounds: on the dark palette they would all but
// vanish. The palette is read at every drawing, so the icons follow a change of appearance.
//
// The shape comes from the theme's SVG file where the theme has one, parsed once and only when first drawn, else
// from the toolkit's theme icon (a theme without scalable folders, or a file that cannot be read).
class SymbolIconEngine : public QIconEngine {
public:
    SymbolIconEngine(QString themeName, std::optional<QString> file, QIcon themeIcon = {})
        : m_themeName(std::move(themeName)), m_file(std::move(file)), m_themeIcon(std::move(themeIcon)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        const qreal ratio = painter->device()->devicePixelRatio();
        QPixmap shown = scaledPixmap(rect.size() * ratio, mode, state, ratio);
        shown.setDevicePixelRatio(ratio);
        painter->drawPixmap(rect, shown);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal) override {
        const QPalette palette = QGuiApplication::palette();
        const QColor colour = mode == QIcon::Disabled   ? palette.color(QPalette::Disabled, QPalette::WindowText)
                              : mode == QIcon::Selected ? palette.color(QPalette::Active, QPalette::HighlightedText)
                                                        : palette.color(QPalette::Active, QPalette::WindowText);
        // Keyed by where the shape comes from: after a change of the icon theme a symbol is drawn from the new one.
        const QString key = QStringLiteral("tolvarine-symbol:%1:%2x%3:%4:%5")
                                .arg(m_file ? *m_file : QIcon::themeName() + QLatin1Char('/') + m_themeName)
                                .arg(size.width())
                                .arg(size.height())
                                .arg(static_cast<int>(state))
                                .arg(colour.rgba());
        QPixmap tinted;
        if (QPixmapCache::find(key, &tinted)) return tinted;
        // The shape at exactly the pixel size asked for; its own colour is replaced by the palette's.
        tinted = SystemSymbol::tinted(shape(size, state), colour);
        if (!tinted.isNull()) QPixmapCache::insert(key, tinted);
        return tinted;
    }

    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        if (m_file) return size;
        return themeIcon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        if (m_file) return {};
        return themeIcon().availableSizes(mode, state);
    }
    QString iconName() override { return m_themeName; }
    bool isNull() override { return !m_file && themeIcon().isNull(); }
    QString key() const override { return QStringLiteral("tolvarine-symbol"); }
    QIconEngine* clone() const override {
        auto* copy = new SymbolIconEngine(m_themeName, m_file, m_themeIcon);
        copy->m_renderer = m_renderer;
        return copy;
    }

private:
    QPixmap shape(const QSize& size, QIcon::State state) {
        if (m_file) {
            if (!m_renderer) m_renderer = renderer(*m_file);
            if (m_renderer->isValid()) {
                // Fitted into the size asked for, its proportions kept, as the toolkit's SVG icons are.
                QSize fitted = m_renderer->defaultSize();
                fitted = fitted.isEmpty() ? size : fitted.scaled(size, Qt::KeepAspectRatio);
                QImage image(fitted, QImage::Format_ARGB32_Premultiplied);
                image.fill(Qt::transparent);
                QPainter painter(&image);
                m_renderer->render(&painter);
                painter.end();
                return QPixmap::fromImage(std::move(image));
            }
            m_file.reset();
        }
        return themeIcon().pixmap(size, 1.0, QIcon::Normal, state);
    }

    // One parsed file for every symbol drawn from it: the labels of a long list each hold an icon of their own.
    static std::shared_ptr<QSvgRenderer> renderer(const QString& file) {
        static QHash<QString, std::shared_ptr<QSvgRenderer>> parsed;
        auto& kept = parsed[file];
        if (!kept) kept = std::make_shared<QSvgRenderer>(file);
        return kept;
    }

    const QIcon& themeIcon() {
        if (m_themeIcon.isNull()) m_themeIcon = QIcon::fromTheme(m_themeName);
        return m_themeIcon;
    }

    QString m_themeName;
    std::optional<QString> m_file;
    QIcon m_themeIcon;
    // The file, parsed at the first drawing of any symbol drawn from it.
    std::shared_ptr<QSvgRenderer> m_renderer;
};

// The scalable images of an icon theme, listed once per theme and search path (a desktop may change its theme). The
// start's theme is listed on a worker from the moment it is set up, while the hub starts and before the window's
// first symbol.
std::shared_future<ScalableIconFolders> listing(const QString& theme, const QStringList& searchPaths,
                                                std::launch launch) {
    static QHash<QString, std::shared_future<ScalableIconFolders>> listings;
    const QString key = theme + QLatin1Char('\n') + searchPaths.join(QLatin1Char('\n'));
    auto found = listings.find(key);
    if (found == listings.end()) {
        found = listings.insert(
            key, std::async(launch, [theme, searchPaths] { return ScalableIconFolders::read(theme, searchPaths); }));
    }
    return *found;
}

std::optional<QString> scalableFile(const QString& iconName) {
    return listing(QIcon::themeName(), QIcon::themeSearchPaths(), std::launch::deferred).get().file(iconName);
}

struct Symbol {
    std::string_view name;
    const char* themeName;
    const char* fallback;
};

constexpr std::array symbols{
    Symbol{"person.crop.circle.fill", "avatar-default-symbolic", "\u25CF"},
    Symbol{"character.bubble", "preferences-desktop-locale-symbolic", "\u6587"},
    // Not preferences-desktop-appearance-symbolic: its masks are beyond Qt's SVG renderer, which draws a
    // filled square.
    Symbol{"circle.lefthalf.filled", "display-brightness-symbolic", "\u25D0"},
    Symbol{"arrow.triangle.2.circlepath", "view-refresh-symbolic", "\u21BB"},
    Symbol{"checkmark", "object-select-symbolic", "\u2713"},
    Symbol{"exclamationmark.triangle", "dialog-warning-symbolic", "\u26A0"},
    Symbol{"terminal", "utilities-terminal-symbolic", ">_"},
    Symbol{"square.and.pencil", "document-edit-symbolic", "\u270E"},
    // The main window: header, sidebar and the task-flow stages.
    Symbol{"folder", "folder-symbolic", "\u25A1"},
    Symbol{"folder.fill", "folder-symbolic", "\u25A0"},
    Symbol{"arrow.clockwise", "view-refresh-symbolic", "\u21BB"},
    Symbol{"checklist", "tools-check-spelling-symbolic", "\u2611"},
    Symbol{"desktopcomputer", "computer-symbolic", "\u2395"},
    Symbol{"person.2", "system-users-symbolic", "\u263A"},
    Symbol{"icloud.and.arrow.up", "send-to-symbolic", "\u2601"},
    Symbol{"tray", "folder-download-symbolic", "\u2193"},
    Symbol{"doc.text.magnifyingglass", "edit-find-symbolic", "\u2315"},
    Symbol{"list.bullet.clipboard", "view-list-bullet-symbolic", "\u2630"},
    Symbol{"hand.raised", "changes-prevent-symbolic", "\u270B"},
    Symbol{"hammer", "applications-engineering-symbolic", "\u2692"},
    Symbol{"eye", "view-reveal-symbolic", "\u25C9"},
    Symbol{"doc.badge.gearshape", "document-properties-symbolic", "\u2699"},
    Symbol{"checkmark.seal", "emblem-ok-symbolic", "\u2714"},
    Symbol{"flag.checkered", "starred-symbolic", "\u2691"},
    Symbol{"circle.inset.filled", "media-record-symbolic", "\u25C9"},
    // The panels' frames.
    Symbol{"network", "network-workgroup-symbolic", "\u2637"},
    Symbol{"scope", "find-location-symbolic", "\u2316"},
    Symbol{"text.magnifyingglass", "system-search-symbolic", "\u2315"},
    Symbol{"waveform.path.ecg", "network-transmit-symbolic", "\u223F"},
    Symbol{"bolt.horizontal.circle", "system-run-symbolic", "\u26A1"},
    Symbol{"arrow.triangle.branch", "view-dual-symbolic", "\u2442"},
    Symbol{"person.3.sequence", "system-users-symbolic", "\u263A"},
    Symbol{"square.grid.3x3.topleft.filled", "view-app-grid-symbolic", "\u25A6"},
    Symbol{"rectangle.3.group", "view-grid-symbolic", "\u25A4"},
    Symbol{"person.crop.circle.badge.checkmark", "user-info-symbolic", "\u263B"},
    Symbol{"list.clipboard", "view-list-symbolic", "\u2630"},
    Symbol{"point.3.connected.trianglepath.dotted", "emblem-shared-symbolic", "\u2234"},
    Symbol{"cpu", "preferences-system-symbolic", "\u2699"},
    Symbol{"square.stack.3d.up", "view-paged-symbolic", "\u25A4"},
    Symbol{"rectangle.split.3x1", "format-justify-fill-symbolic", "\u2261"},
    Symbol{"tray.full", "emblem-documents-symbolic", "\u25A4"},
    Symbol{"text.badge.checkmark", "accessories-text-editor-symbolic", "\u270E"},
    Symbol{"checkmark.shield", "security-high-symbolic", "\u2713"},
    Symbol{"slider.horizontal.3", "preferences-other-symbolic", "\u2261"},
    Symbol{"square.grid.3x3", "view-grid-symbolic", "\u25A6"},
    Symbol{"person.2.wave.2", "emblem-synchronizing-symbolic", "\u21C5"},
    // The knowledge, routing, capability and chief panels.
    Symbol{"xmark.circle", "window-close-symbolic", "\u2715"},
    // The cross-project roster, schedule and plan.
    Symbol{"xmark.circle.fill", "window-close-symbolic", "\u2715"},
    Symbol{"exclamationmark.circle", "dialog-warning-symbolic", "!"},
    Symbol{"doc.badge.checkmark", "emblem-documents-symbolic", "\u2713"},
    Symbol{"circle", "radio-symbolic", "\u25CB"},
    Symbol{"point.bottomleft.forward.to.point.topright.scurvepath", "media-playlist-consecutive-symbolic", "\u2933"},
    Symbol{"folder.badge.plus", "folder-new-symbolic", "+"},
    Symbol{"play.square.stack", "media-playback-start-symbolic", "\u25B6"},
    Symbol{"wave.3.right", "network-wireless-symbolic", "\u2248"},
    Symbol{"clock", "alarm-symbolic", "\u231A"},
    Symbol{"progress.indicator", "content-loading-symbolic", "\u25CC"},
    Symbol{"checkmark.circle.fill", "emblem-ok-symbolic", "\u2714"},
    Symbol{"nosign", "action-unavailable-symbolic", "\u2298"},
    Symbol{"xmark.octagon", "dialog-error-symbolic", "\u2716"},
    Symbol{"text.badge.plus", "document-edit-symbolic", "+"},
    Symbol{"checkmark.circle", "emblem-ok-symbolic", "\u2713"},
    Symbol{"circle.fill", "media-record-symbolic", "\u2022"},
    Symbol{"lock.shield", "security-medium-symbolic", "\u26BF"},
    Symbol{"hand.raised.fill", "process-stop-symbolic", "\u270B"},
    Symbol{"exclamationmark.octagon", "dialog-error-symbolic", "\u2297"},
    Symbol{"externaldrive.badge.exclamationmark", "drive-harddisk-symbolic", "\u26A0"},
    Symbol{"server.rack", "network-server-symbolic", "\u2630"},
    Symbol{"wrench.and.screwdriver", "preferences-system-symbolic", "\u2692"},
    Symbol{"checklist.checked", "checkbox-checked-symbolic", "\u2611"},
    Symbol{"square.and.arrow.up", "document-send-symbolic", "\u21EA"},
    Symbol{"arrow.clockwise.shield", "view-refresh-symbolic", "\u21BB"},
    Symbol{"plus", "list-add-symbolic", "+"},
    Symbol{"point.topleft.down.curvedto.point.bottomright.up", "mail-send-receive-symbolic", "\u21C4"},
    Symbol{"map", "find-location-symbolic", "\u2316"},
    Symbol{"chevron.left.forwardslash.chevron.right", "text-x-generic-symbolic", "</>"},
    Symbol{"magnifyingglass", "system-search-symbolic", "\u2315"},
    Symbol{"doc.text", "x-office-document-symbolic", "\u2630"},
    Symbol{"shippingbox", "package-x-generic-symbolic", "\u25A3"},
    Symbol{"sparkles", "starred-symbolic", "\u2726"},
    // The diff review: comment states, anchor badges, the feedback row and the pull request.
    Symbol{"note.text", "text-x-generic-symbolic", "\u270E"},
    Symbol{"exclamationmark.triangle.fill", "dialog-warning-symbolic", "\u26A0"},
    Symbol{"xmark.octagon.fill", "dialog-error-symbolic", "\u2716"},
    Symbol{"doc", "text-x-generic-symbolic", "\u2630"},
    Symbol{"arrow.right", "go-next-symbolic", "\u2192"},
    Symbol{"exclamationmark.arrow.triangle.2.circlepath", "emblem-synchronizing-symbolic", "\u21BB"},
    Symbol{"clock.arrow.circlepath", "document-open-recent-symbolic", "\u231A"},
    Symbol{"questionmark.circle", "dialog-question-symbolic", "?"},
    Symbol{"plus.bubble", "list-add-symbolic", "+"},
    Symbol{"paperplane", "mail-send-symbolic", "\u2708"},
    Symbol{"paperplane.fill", "mail-send-symbolic", "\u2708"},
    Symbol{"paperplane.circle", "mail-send-symbolic", "\u2708"},
    Symbol{"arrow.triangle.pull", "mail-replied-symbolic", "\u2934"},
    Symbol{"xmark.shield", "security-low-symbolic", "\u2715"},
    Symbol{"bubble.left.and.bubble.right", "mail-message-new-symbolic", "\u2709"},
    Symbol{"checkmark.circle.badge.questionmark", "emblem-ok-symbolic", "\u2713"},
    Symbol{"exclamationmark.bubble", "dialog-information-symbolic", "!"},
    // Run control's lenses and attention rows, the agents' cards and the run buttons.
    Symbol{"link", "insert-link-symbolic", "\u221E"},
    Symbol{"text.bubble.fill", "chat-message-new-symbolic", "\u2709"},
    Symbol{"person.badge.key", "dialog-password-symbolic", "\u26BF"},
    Symbol{"minus.circle", "list-remove-symbolic", "\u2212"},
    Symbol{"arrow.right.circle.fill", "go-next-symbolic", "\u2192"},
    Symbol{"play.fill", "media-playback-start-symbolic", "\u25B6"},
    Symbol{"play.circle", "media-playback-start-symbolic", "\u25B6"},
    Symbol{"play.rectangle.on.rectangle", "media-playlist-consecutive-symbolic", "\u25B6"},
    Symbol{"stop.fill", "media-playback-stop-symbolic", "\u25A0"},
    Symbol{"dot.radiowaves.left.and.right", "network-wireless-symbolic", "\u2248"},
    Symbol{"list.number", "view-list-ordered-symbolic", "#"},
    // The capability preflight, the sync keys, the endpoints and the worktrees.
    Symbol{"book.pages", "accessories-dictionary-symbolic", "\u2630"},
    Symbol{"puzzlepiece.extension", "application-x-addon-symbolic", "\u2756"},
    Symbol{"key", "dialog-password-symbolic", "\u26BF"},
    Symbol{"key.horizontal", "dialog-password-symbolic", "\u26BF"},
    Symbol{"trash", "user-trash-symbolic", "\u2715"},
    Symbol{"trash.circle", "user-trash-symbolic", "\u2715"},
    Symbol{"plus.rectangle.on.folder", "folder-new-symbolic", "+"},
    Symbol{"arrow.triangle.merge", "emblem-shared-symbolic", "\u2A5B"},
    Symbol{"checkmark.magnifyingglass", "edit-find-symbolic", "\u2315"},
    Symbol{"checkmark.seal.fill", "emblem-ok-symbolic", "\u2714"},
};

const Symbol* find(std::string_view name) {
    for (const auto& symbol : symbols) {
        if (symbol.name == name) return &symbol;
    }
    if (name.empty()) return nullptr;  // no symbol asked for
    // A name missing here draws neither an image nor a text, only a gap beside its title: said once a name, so a
    // developer sees it and the tests fail on it.
    static std::mutex reportedMutex;
    static std::set<std::string, std::less<>> reported;
    const std::lock_guard lock(reportedMutex);
    if (reported.insert(std::string(name)).second) {
        qWarning("%s%.*s\"", SystemSymbol::unknownNameWarning, static_cast<int>(name.size()), name.data());
    }
    return nullptr;
}

}  // namespace

QIcon SystemSymbol::icon(std::string_view symbolName) {
    const Symbol* symbol = find(symbolName);
    if (symbol == nullptr) return {};
    const QString themeName = QString::fromLatin1(symbol->themeName);
    if (auto file = scalableFile(themeName)) return QIcon(new SymbolIconEngine(themeName, std::move(file)));
    QIcon themeIcon = QIcon::fromTheme(themeName);
    if (themeIcon.isNull()) return {};
    return QIcon(new SymbolIconEngine(themeName, std::nullopt, std::move(themeIcon)));
}

QPixmap SystemSymbol::tinted(const QPixmap& shape, const QColor& colour) {
    if (shape.isNull()) return shape;
    QPixmap painted(shape.size());
    // Drawn at the shape's own scale: a scaled shape on an unscaled pixmap would fill a corner of it.
    painted.setDevicePixelRatio(shape.devicePixelRatio());
    painted.fill(Qt::transparent);
    QPainter painter(&painted);
    painter.drawPixmap(0, 0, shape);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(painted.rect(), colour);
    painter.end();
    return painted;
}

QString SystemSymbol::fallbackText(std::string_view symbolName) {
    const Symbol* symbol = find(symbolName);
    return symbol == nullptr ? QString() : QString::fromUtf8(symbol->fallback);
}

void SystemSymbol::ensureIconTheme() {
    // Without a desktop's platform theme Qt searches only its own resources: add the freedesktop icon
    // folders of the XDG data directories.
    QStringList searchPaths = QIcon::themeSearchPaths();
    for (const QString& folder : QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"),
                                                           QStandardPaths::LocateDirectory)) {
        if (!searchPaths.contains(folder)) searchPaths.append(folder);
    }
    QIcon::setThemeSearchPaths(searchPaths);
    // Without a desktop theme Qt names "hicolor", the base that every theme inherits and that holds no symbolic
    // icons: searched first, its large index was read and missed at every start. Adwaita inherits it, so its
    // icons are still found.
    const QString named = QIcon::themeName();
    if (named.isEmpty() || named == QLatin1String("hicolor")) QIcon::setThemeName(QStringLiteral("Adwaita"));
    if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == QLatin1String("hicolor")) {
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
    }
    listing(QIcon::themeName(), QIcon::themeSearchPaths(), std::launch::async);
}

}  // namespace tolvarine
