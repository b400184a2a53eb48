// A group box whose title is an English interface text shown translated for the widget's locale.
#pragma once

#include <QGroupBox>

#include <string>

namespace tolvarine {

class WorkbenchGroupBox : public QGroupBox {
    Q_OBJECT

public:
    explicit WorkbenchGroupBox(std::string source, QWidget* parent = nullptr);

    const std::string& source() const { return m_source; }

protected:
    void changeEvent(QEvent* event) override;

private:
    std::string m_source;
};

}  // namespace tolvarine
