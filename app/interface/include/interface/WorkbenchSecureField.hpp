// A masked text field for secrets whose placeholder title is an English interface text shown translated.
#pragma once

#include <QLineEdit>

#include <string>

namespace tolvarine {

class WorkbenchSecureField : public QLineEdit {
    Q_OBJECT

public:
    explicit WorkbenchSecureField(std::string source, QWidget* parent = nullptr);

    const std::string& source() const { return m_source; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslate();

    std::string m_source;
};

}  // namespace tolvarine
