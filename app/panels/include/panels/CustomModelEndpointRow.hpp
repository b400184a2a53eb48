// One registered model endpoint in the routing panel: its name, provider and model, its back end and where
// its credential lives (never the credential), and a trash button that removes it at once: the removal
// refuses by itself, on the status line, an endpoint that a role, a plan or a locked agent session uses.
#pragma once

#include "models/UserModelEndpoint.hpp"
#include "panels/PanelCard.hpp"

#include <functional>
#include <string>

class QToolButton;

namespace tolvarine {

class ElidingLabel;
class WorkbenchText;

class CustomModelEndpointRow : public PanelCard {
    Q_OBJECT

public:
    /// `remove(endpoint)`: called with the endpoint the row shows when its trash button is pressed.
    CustomModelEndpointRow(std::function<void(const UserModelEndpoint&)> remove, QWidget* parent = nullptr);

    void show(const UserModelEndpoint& endpoint);

    /// The back end and the credential's place: "openAICompatible · env:OPENAI_API_KEY", "… · Keychain",
    /// "… · no auth".
    static std::string backendCaption(const UserModelEndpoint& endpoint);

    ElidingLabel* name() const { return m_name; }
    ElidingLabel* model() const { return m_model; }
    WorkbenchText* backend() const { return m_backend; }
    QToolButton* trashButton() const { return m_trash; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslate();

    UserModelEndpoint m_endpoint;
    ElidingLabel* m_name;
    ElidingLabel* m_model;
    WorkbenchText* m_backend;
    QToolButton* m_trash;
};

}  // namespace tolvarine
