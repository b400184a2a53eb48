// The sidebar's list of known projects: the hub's catalog filtered by the typed query (case ignored by
// the rules of the view's locale, the name first, then the path), rows keyed by path. A row is disabled
// while its folder is missing or the task flow is busy.
#pragma once

#include "foundation/ProjectCatalogEntry.hpp"

#include <QAbstractListModel>
#include <QLocale>

#include <string>
#include <vector>

namespace tolvarine {

class ProjectListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        PathRole = Qt::UserRole + 1,
        SourcesRole,
        AvailableRole,
        SelectedRole,
    };

    explicit ProjectListModel(QObject* parent = nullptr);

    /// The entries of `catalog` that `query` keeps, in catalog order: all of them for a query of blanks,
    /// else those whose name, or failing that whose path, contains the trimmed query, case ignored under
    /// `locale`'s rules.
    static std::vector<ProjectCatalogEntry> filteredProjects(const std::vector<ProjectCatalogEntry>& catalog,
                                                             const QString& query, const QLocale& locale);
    /// The sources' labels joined by " + ": "Tolvarine", "Codex", "Claude Code".
    static std::string sourceLabel(const std::vector<ProjectCatalogSource>& sources);

    /// Refills the rows; unchanged inputs change nothing.
    void show(std::vector<ProjectCatalogEntry> catalog, std::string selectedPath, bool busy, QString query,
              QLocale locale);
    const std::vector<ProjectCatalogEntry>& rows() const { return m_rows; }
    /// "unavailable" as the view's locale writes it, read out for the rows of missing folders.
    void setUnavailableText(QString text);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    std::vector<ProjectCatalogEntry> m_catalog;
    std::vector<ProjectCatalogEntry> m_rows;
    std::string m_selectedPath;
    bool m_busy = false;
    QString m_query;
    QLocale m_locale;
    QString m_unavailableText = QStringLiteral("unavailable");
};

}  // namespace tolvarine
