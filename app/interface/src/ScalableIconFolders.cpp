#include "ScalableIconFolders.hpp"

#include <QDir>
#include <QFile>

#include <dirent.h>

#include <memory>

namespace tolvarine {
namespace {

// The folders an index lists as scalable ("[folder]" sections with "Type=Scalable"), in the order of its
// "Directories" line. Read by hand: the index of a large theme has hundreds of sections, most of them of no use here.
QStringList scalableFoldersOfIndex(const QString& indexFile) {
    QFile file(indexFile);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    QStringList listed;
    QStringList scalable;
    QString section;
    const QString text = QString::fromUtf8(file.readAll());
    for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            section = line.mid(1, line.size() - 2).toString();
            continue;
        }
        const auto equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0) continue;
        const QStringView key = line.left(equals).trimmed();
        const QStringView value = line.mid(equals + 1).trimmed();
        if (section == QLatin1String("Icon Theme") && key == QLatin1String("Directories")) {
            for (QStringView folder : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                listed.append(folder.trimmed().toString());
            }
        } else if (key == QLatin1String("Type") && value == QLatin1String("Scalable")) {
            scalable.append(section);
        }
    }
    QStringList ordered;
    for (const QString& folder : listed) {
        if (scalable.contains(folder)) ordered.append(folder);
    }
    return ordered;
}

}  // namespace

ScalableIconFolders ScalableIconFolders::read(const QString& theme, const QStringList& searchPaths) {
    ScalableIconFolders folders;
    QStringList themeFolders;
    QStringList scalable;
    for (const QString& searchPath : searchPaths) {
        const QDir themeFolder(searchPath + QLatin1Char('/') + theme);
        if (!themeFolder.exists()) continue;
        themeFolders.append(themeFolder.path());
        // The first index found describes the theme, as it does for the toolkit.
        const QString index = themeFolder.filePath(QStringLiteral("index.theme"));
        if (scalable.isEmpty() && QFile::exists(index)) scalable = scalableFoldersOfIndex(index);
    }
    for (const QString& folder : scalable) {
        for (const QString& themeFolder : themeFolders) folders.readFolder(themeFolder + QLatin1Char('/') + folder);
    }
    return folders;
}

void ScalableIconFolders::readFolder(const QString& folder) {
    // The folder's names as the system lists them: a listing that sorts and describes every file took ten times as
    // long, and a look for each symbol's file in each folder several times as long.
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(QFile::encodeName(folder).constData()), ::closedir);
    if (!listing) return;
    while (const dirent* entry = ::readdir(listing.get())) {
        const QString file = QFile::decodeName(entry->d_name);
        if (!file.endsWith(QLatin1String(".svg"))) continue;
        const QString name = file.chopped(4);
        if (!m_files.contains(name)) m_files.insert(name, folder + QLatin1Char('/') + file);
    }
}

std::optional<QString> ScalableIconFolders::file(const QString& name) const {
    const auto found = m_files.constFind(name);
    if (found == m_files.cend()) return std::nullopt;
    return *found;
}

}  // namespace tolvarine
