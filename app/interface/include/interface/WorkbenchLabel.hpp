// A translated title with a system symbol before it (the symbol's fallback text where the icon theme has
// no icon for it).
#pragma once

#include <QWidget>

#include <string>

namespace tolvarine {

class SymbolImage;
class WorkbenchText;

class WorkbenchLabel : public QWidget {
    Q_OBJECT

public:
    WorkbenchLabel(std::string source, std::string systemImage, QWidget* parent = nullptr);

    const std::string& source() const;
    const std::string& systemImage() const { return m_systemImage; }
    void setSource(std::string source);
    WorkbenchText* title() const { return m_title; }
    SymbolImage* icon() const { return m_icon; }

private:
    std::string m_systemImage;
    SymbolImage* m_icon;
    WorkbenchText* m_title;
};

}  // namespace tolvarine
