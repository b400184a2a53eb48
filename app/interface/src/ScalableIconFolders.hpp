// The folders where an icon theme keeps its scalable images, from the theme's index: the symbols of the window are
// drawn from these files directly. Through the toolkit's theme lookup each symbol's file was parsed twice (once to
// check it, once to draw it), which was most of what the first frame spent on its symbols.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace tolvarine {

class ScalableIconFolders {
public:
    /// The scalable folders of the theme `theme` under `searchPaths`, in the order the theme's index lists them.
    static ScalableIconFolders read(const QString& theme, const QStringList& searchPaths);

    /// The SVG file of the icon `name` in the first of those folders that has one; nothing when none has.
    std::optional<QString> file(const QString& name) const;

private:
    void readFolder(const QString& folder);

    // Each image's name (its file's without ".svg") and its file.
    QHash<QString, QString> m_files;
};

}  // namespace tolvarine
