/*
 * Feeds a list view with the catalog's projects, narrowed by a search query. Callers hand the
 * whole state to show, which filters it into m_rows and tells the view either that marks changed
 * or that the rows were replaced. data and flags then answer from m_rows together with the
 * selected path, the busy flag and the unavailable text, so a change to one of these needs a
 * dataChanged signal even when the rows stay the same.
 */
#include "window/ProjectListModel.hpp"

#include "foundation/Text.hpp"
#include "interface/WorkbenchText.hpp"

namespace tolvarine {

ProjectListModel::ProjectListModel(QObject* parent) : QAbstractListModel(parent) {}

std::vector<ProjectCatalogEntry> ProjectListModel::filteredProjects(const std::vector<ProjectCatalogEntry>& catalog,
                                                                    const QString& query, const QLocale& locale) {
    const QString trimmed = query.trimmed();
    // A query of nothing but spaces counts as no query and keeps the whole catalog.
    if (trimmed.isEmpty()) return catalog;
    // Both sides lowered by the locale's rules (a Turkish "I" is a dotless "ı"), then a plain substring test.
    const QString needle = locale.toLower(trimmed);
    std::vector<ProjectCatalogEntry> kept;
    for (const auto& entry : catalog) {
        // A match in either the name or the path keeps the entry, and the catalog's order is
        // preserved.
        if (locale.toLower(QString::fromStdString(entry.displayName)).contains(needle) ||
            locale.toLower(QString::fromStdString(entry.path)).contains(needle)) {
            kept.push_back(entry);
        }
    }
    return kept;
}

// Labels follow the order of the sources given; two sources yield both names with " + " between
// them.
std::string ProjectListModel::sourceLabel(const std::vector<ProjectCatalogSource>& sources) {
    std::vector<std::string> labels;
    for (const auto source : sources) {
        switch (source) {
            case ProjectCatalogSource::tolvarine:
                labels.emplace_back("Tolvarine");
                break;
            case ProjectCatalogSource::codex:
                labels.emplace_back("Codex");
                break;
            case ProjectCatalogSource::claudeCode:
                labels.emplace_back("Claude Code");
                break;
        }
    }
    return join(labels, " + ");
}

void ProjectListModel::show(std::vector<ProjectCatalogEntry> catalog, std::string selectedPath, bool busy,
                            QString query, QLocale locale) {
    if (catalog == m_catalog && selectedPath == m_selectedPath && busy == m_busy && query == m_query &&
        locale == m_locale) {
        return;
    }
    // Filtering has to come before the moves below, which empty the arguments it reads.
    auto rows = filteredProjects(catalog, query, locale);
    const bool sameRows = rows == m_rows;
    m_catalog = std::move(catalog);
    m_selectedPath = std::move(selectedPath);
    m_busy = busy;
    m_query = std::move(query);
    m_locale = std::move(locale);
    if (sameRows) {
        // Marks and enabled states only: the selection and the scroll position stay.
        if (!m_rows.empty()) emit dataChanged(index(0), index(rowCount() - 1));
        return;
    }
    // A reset makes views drop their selection and current index, so it is kept for rows that
    // really differ.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

void ProjectListModel::setUnavailableText(QString text) {
    m_unavailableText = std::move(text);
    // The text is part of the accessible name of unavailable rows, so views must ask for it again.
    if (!m_rows.empty()) emit dataChanged(index(0), index(rowCount() - 1));
}

int ProjectListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant ProjectListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const auto& entry = m_rows[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
            return verbatimText(entry.displayName, false);
        case Qt::ToolTipRole:
            return verbatimText(entry.path, false);
        case PathRole:
            // The stored path, not put through verbatimText as the tooltip is: use this role to
            // identify a project.
            return QString::fromStdString(entry.path);
        case SourcesRole:
            return QString::fromStdString(sourceLabel(entry.sources));
        case AvailableRole:
            return entry.isAvailable;
        case SelectedRole:
            return entry.path == m_selectedPath;
        case Qt::AccessibleTextRole: {
            QString name = verbatimText(entry.displayName, false);
            if (!entry.isAvailable) name += QStringLiteral(", ") + m_unavailableText;
            return name;
        }
        case Qt::AccessibleDescriptionRole:
            return verbatimText(entry.path, false);
        default:
            return {};
    }
}

Qt::ItemFlags ProjectListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    const auto& entry = m_rows[static_cast<std::size_t>(index.row())];
    // While busy, every row loses its flags, so none can be selected until show is called with
    // busy false.
    if (!entry.isAvailable || m_busy) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

}  // namespace tolvarine
