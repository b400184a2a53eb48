/*
 * Shows the model route of each agent role, a form for registering custom models, the registered
 * endpoints and the history retention controls. User input goes to workbench fields or to the
 * pipeline controller, and changes come back through refresh(), which updates the parts whose
 * fields changed. Route cards and endpoint rows go through row lists that take a key, a maker and
 * a filler, so a widget is built in one place and filled in another. The form block must exist
 * before the first refresh, which touches its widgets.
 */
#include "panels/ModelRoutingView.hpp"

#include "foundation/EnumNames.hpp"
#include "interface/SectionPanel.hpp"
#include "interface/WorkbenchPicker.hpp"
#include "interface/WorkbenchSecureField.hpp"
#include "interface/WorkbenchTextField.hpp"
#include "models/ModelBindingResolver.hpp"
#include "models/ModelRoute.hpp"
#include "panels/AdaptiveGridLayout.hpp"
#include "panels/CustomModelEndpointRow.hpp"
#include "panels/FieldBinding.hpp"
#include "panels/ModelHistoryRetention.hpp"
#include "panels/ModelPickerOptions.hpp"
#include "panels/PanelCard.hpp"
#include "panels/PanelStepper.hpp"
#include "panels/PanelText.hpp"
#include "panels/PanelWidgets.hpp"
#include "panels/SymbolButton.hpp"
#include "panels/SymbolLabel.hpp"
#include "state/TaskPipelineController.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tolvarine {
namespace {

// One route's card; its parts are kept for the refresh.
class RouteCard : public PanelCard {
public:
    // Builds the card for one role and decides here, once, whether it shows the locked lines or
    // the picker. That holds because showRoutes() keys the cards by role name, so a card is not
    // refilled for another role. The picker's handler keeps hub by reference, so hub must outlive
    // the card.
    RouteCard(AgentRole role, WorkbenchViewModel& hub, QWidget* parent)
        : PanelCard(10, 8, 6, parent),
          title(PanelWidgets::fixedText(std::string(enumName(role)), TextStyle::body, this)),
          effort(PanelWidgets::fixedText(std::string(), TextStyle::caption, this)),
          locked(PanelWidgets::lines(0, TextStyle::callout, this)),
          lockedCaption(PanelWidgets::lines(0, TextStyle::caption, this)),
          picker(new WorkbenchPicker("Model", this)),
          binding(PanelWidgets::lines(2, TextStyle::caption, this)),
          reason(PanelWidgets::lines(0, TextStyle::caption2, this)),
          provider(new SymbolLabel("server.rack", 1, TextStyle::caption, this)),
          toolPolicy(new SymbolLabel("wrench.and.screwdriver", 1, TextStyle::caption, this)) {
        // Passing data() alone makes Qt read up to a terminating null, so the text behind enumName
        // must be null-terminated.
        setObjectName(QString::fromLatin1(enumName(role).data()));
        PanelWidgets::setWeight(*title, QFont::DemiBold);
        WorkbenchStyle::setForeground(*effort, Tint::secondary);
        locked->setObjectName(QStringLiteral("locked"));
        lockedCaption->setObjectName(QStringLiteral("lockedCaption"));
        lockedCaption->setSource("Deterministic gate; model selection is disabled");
        WorkbenchStyle::setForeground(*lockedCaption, Tint::secondary);
        picker->setObjectName(QStringLiteral("roleModel"));
        picker->label()->hide();
        picker->comboBox()->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        binding->setObjectName(QStringLiteral("binding"));
        reason->setObjectName(QStringLiteral("reason"));
        WorkbenchStyle::setForeground(*reason, Tint::orange);
        provider->setObjectName(QStringLiteral("provider"));
        toolPolicy->setObjectName(QStringLiteral("toolPolicy"));
        provider->setTint(Tint::secondary);
        toolPolicy->setTint(Tint::secondary);

        auto* header = new QHBoxLayout();
        header->addWidget(title, 1);
        header->addWidget(effort);
        contentLayout()->addLayout(header);
        // Each card gets both the locked lines and the picker lines in its layout; the visibility
        // set below chooses between them.
        for (QWidget* part : std::initializer_list<QWidget*>{locked, lockedCaption, picker, binding, reason}) {
            contentLayout()->addWidget(part);
        }
        contentLayout()->addStretch(1);
        auto* footer = new QHBoxLayout();
        footer->addWidget(provider, 1);
        footer->addWidget(toolPolicy, 1);
        contentLayout()->addLayout(footer);

        // The reason line is not set here: show() hides it for a deterministic role, and otherwise
        // shows it when the resolved binding carries a reason.
        const bool deterministic = ModelBindingResolver::isDeterministic(role);
        locked->setVisible(deterministic);
        lockedCaption->setVisible(deterministic);
        picker->setVisible(!deterministic);
        binding->setVisible(!deterministic);
        // Only the user's pick saves a binding: a refill or a refresh says nothing.
        connect(picker, &WorkbenchPicker::selected, this, [&hub, role](const QVariant& chosen) {
            // targetID() turns the automatic option into nullopt, so picking Auto hands the
            // pipeline no target for this role.
            hub.pipeline().setRoleModelTarget(role, ModelPickerOptions::targetID(chosen));
        });
    }

    // Fills the card from the route and, for a role that has a choice, from the pipeline's current
    // binding. A deterministic role returns early, so neither targets nor a binding are asked for
    // it.
    void show(const ModelRoute& route, const PanelView& view) {
        effort->setSource(std::string(enumName(route.reasoningEffort)));
        provider->setText(std::string(enumName(route.provider)), TextMode::translated);
        toolPolicy->setText(std::string(enumName(route.toolPolicy)), TextMode::translated);
        if (ModelBindingResolver::isDeterministic(route.role)) {
            locked->setFullText(view.translated("Locked: ") + QString::fromStdString(route.displayName));
            reason->hide();
            return;
        }
        auto& pipeline = view.viewModel().pipeline();
        // The options are refilled before the value is set, so that the current value can be found
        // among them. The compatible targets can differ from the last refill once a custom model
        // is added or removed.
        picker->setOptions(ModelPickerOptions::options("Auto", pipeline.compatibleModelTargets(route.role)));
        picker->setCurrentValue(ModelPickerOptions::value(pipeline.roleModelTargetID(route.role)));
        const ResolvedModelBinding resolved = pipeline.resolvedModelBinding(route.role);
        const QString separator = PanelText::qt(PanelText::separator);
        // Reads as provider, " / ", model ID, the separator, then where the binding came from.
        // Without a target the first two become the translated "unresolved" and "none". The words
        // are translated one by one before joining, so a model ID in the middle stays as written.
        binding->setFullText(
            (resolved.target ? QString::fromStdString(std::string(enumName(resolved.target->provider)))
                             : view.translated("unresolved")) +
            QStringLiteral(" / ") +
            (resolved.target ? QString::fromStdString(resolved.target->modelID) : view.translated("none")) + separator +
            view.translated(enumName(resolved.source)));
        WorkbenchStyle::setForeground(*binding, resolved.isReady() ? Tint::secondary : Tint::orange);
        reason->setVisible(resolved.reason.has_value());
        // Without a reason the text is emptied as well, so the hidden label keeps no old sentence.
        reason->setSource(resolved.reason.value_or(std::string()), TextMode::verbatim);
    }

    WorkbenchText* title;
    WorkbenchText* effort;
    ElidingLabel* locked;
    ElidingLabel* lockedCaption;
    WorkbenchPicker* picker;
    ElidingLabel* binding;
    ElidingLabel* reason;
    SymbolLabel* provider;
    SymbolLabel* toolPolicy;
};

}  // namespace

// The row lists take *m_routeGrid and *m_endpointList, so both layouts must be initialized before
// them. C++ initializes members in the order the class declares them, not in the order written
// here, so keep the declarations in step.
ModelRoutingView::ModelRoutingView(WorkbenchViewModel& viewModel, QWidget* parent)
    : PanelView(viewModel,
                {WorkbenchField::modelRoutes, WorkbenchField::customModels, WorkbenchField::roleModelBindings}, parent),
      m_frame(PanelWidgets::frame(*this, "Model Routing", "cpu")),
      m_routeGrid(new AdaptiveGridLayout(230, std::nullopt, 10, 10)),
      m_routes(
          *m_routeGrid, *this, [this] { showRoutes(); }, RowPace::panelCards()),
      m_endpointList(new QVBoxLayout()),
      m_endpoints(
          *m_endpointList, *this, [this] { showEndpoints(); }, RowPace::panelCards()) {
    m_frame->contentLayout()->setSpacing(12);
    m_frame->contentLayout()->addLayout(m_routeGrid);
    m_frame->contentLayout()->addWidget(makeCustomModelBlock());
    // Comes after makeCustomModelBlock(), which sets the form widgets that refresh() dereferences.
    refreshAll();
}

// Builds the form, the endpoint list and the retention controls in one block. Besides returning
// the block it sets members that refresh() and showEndpoints() use, such as m_secret,
// m_contextWindow, m_endpointBlock and m_retention, and names the extra fields they need. The
// constructor calls it once, before the first refresh; a second call would replace those pointers.
QWidget* ModelRoutingView::makeCustomModelBlock() {
    auto* block = new QWidget(this);
    block->setObjectName(QStringLiteral("customModels"));
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* title = PanelWidgets::fixedText("Custom Models", TextStyle::subheadline, block);
    PanelWidgets::setWeight(*title, QFont::Medium);
    layout->addWidget(title);

    // The fields wrap onto more lines in a narrow column.
    auto* identity = new AdaptiveGridLayout(200, std::nullopt, 8, 6);
    auto* provider = new WorkbenchPicker("Provider", block);
    provider->setObjectName(QStringLiteral("customModelProvider"));
    provider->setOptions(FieldBinding::caseOptions<ModelProvider>());
    bindPicker<WorkbenchField::customModelProvider>(*provider);
    auto* backend = new WorkbenchPicker("Backend", block);
    backend->setObjectName(QStringLiteral("customModelExecutionBackend"));
    backend->setOptions(FieldBinding::caseOptions<ModelExecutionBackend>());
    bindPicker<WorkbenchField::customModelExecutionBackend>(*backend);
    auto* name = new WorkbenchTextField("Name", WorkbenchTextField::Axis::horizontal, block);
    name->setObjectName(QStringLiteral("customModelDisplayName"));
    bindText<WorkbenchField::customModelDisplayName>(*name);
    auto* modelID = new WorkbenchTextField("Model ID", WorkbenchTextField::Axis::horizontal, block);
    modelID->setObjectName(QStringLiteral("customModelID"));
    bindText<WorkbenchField::customModelID>(*modelID);
    for (QWidget* part : std::initializer_list<QWidget*>{provider, backend, name, modelID}) identity->addWidget(part);
    layout->addLayout(identity);

    auto* endpoint = new AdaptiveGridLayout(200, std::nullopt, 8, 6);
    auto* url = new WorkbenchTextField("Exact /chat/completions URL", WorkbenchTextField::Axis::horizontal, block);
    url->setObjectName(QStringLiteral("customModelBaseURL"));
    bindText<WorkbenchField::customModelBaseURL>(*url);
    m_credential = new WorkbenchPicker("Credential", block);
    m_credential->setObjectName(QStringLiteral("customModelCredentialStorage"));
    m_credential->setOptions(FieldBinding::caseOptions<ModelCredentialStorage>());
    bindPicker<WorkbenchField::customModelCredentialStorage>(*m_credential);
    m_credentialEnvironment = new WorkbenchTextField("Credential env", WorkbenchTextField::Axis::horizontal, block);
    m_credentialEnvironment->setObjectName(QStringLiteral("customModelCredentialEnv"));
    bindText<WorkbenchField::customModelCredentialEnv>(*m_credentialEnvironment);
    m_secret = new WorkbenchSecureField("API key (saved once)", block);
    m_secret->setObjectName(QStringLiteral("customModelSecretInput"));
    // textEdited fires for the user's typing but not for setText(), so the text that refresh()
    // writes does not come back here as an edit.
    connect(m_secret, &QLineEdit::textEdited, this, [this](const QString& text) {
        viewModel().set<WorkbenchField::customModelSecretInput>(text.toStdString());
    });
    // Never disabled: the registration says on the status line what is missing.
    m_add = SymbolButton::make(
        "addCustomModel", "Add", "plus", WorkbenchButton::Role::normal,
        [this] { viewModel().pipeline().registerCustomModel(); }, block);
    for (QWidget* part : std::initializer_list<QWidget*>{url, m_credential, m_credentialEnvironment, m_secret, m_add}) {
        endpoint->addWidget(part);
    }
    layout->addLayout(endpoint);
    // refresh() handles these two itself: the storage decides which credential field is visible,
    // and the secret is copied back into its field, which has no bindText() of its own.
    showFields({WorkbenchField::customModelCredentialStorage, WorkbenchField::customModelSecretInput});

    auto* tiers = new AdaptiveGridLayout(170, std::nullopt, 8, 6);
    auto* reasoning = new WorkbenchPicker("Reasoning", block);
    reasoning->setObjectName(QStringLiteral("customModelReasoningEffort"));
    reasoning->setOptions(FieldBinding::caseOptions<ReasoningEffort>());
    bindPicker<WorkbenchField::customModelReasoningEffort>(*reasoning);
    // The upper bound is not a multiple of the step: 1,953 steps of 1,024 make 1,999,872, which is
    // 128 short of 2,000,000.
    m_contextWindow = new PanelStepper(
        1'024, 2'000'000, 1'024, "Context", [](int value) { return PanelText::integer(value); }, block);
    m_contextWindow->setObjectName(QStringLiteral("customModelContextWindowTokens"));
    connect(m_contextWindow, &PanelStepper::stepped, this,
            [this](int value) { viewModel().set<WorkbenchField::customModelContextWindowTokens>(value); });
    showFields({WorkbenchField::customModelContextWindowTokens});
    auto* cost = new WorkbenchPicker("Cost", block);
    cost->setObjectName(QStringLiteral("customModelCostTier"));
    cost->setOptions(FieldBinding::caseOptions<ModelCostTier>());
    bindPicker<WorkbenchField::customModelCostTier>(*cost);
    auto* latency = new WorkbenchPicker("Latency", block);
    latency->setObjectName(QStringLiteral("customModelLatencyTier"));
    latency->setOptions(FieldBinding::caseOptions<ModelLatencyTier>());
    bindPicker<WorkbenchField::customModelLatencyTier>(*latency);
    for (QWidget* part : std::initializer_list<QWidget*>{reasoning, m_contextWindow, cost, latency}) {
        tiers->addWidget(part);
    }
    layout->addLayout(tiers);

    auto* notes = new WorkbenchTextField("Notes", WorkbenchTextField::Axis::horizontal, block);
    notes->setObjectName(QStringLiteral("customModelNotes"));
    bindText<WorkbenchField::customModelNotes>(*notes);
    layout->addWidget(notes);

    m_endpointBlock = new QWidget(block);
    m_endpointBlock->setObjectName(QStringLiteral("registeredEndpoints"));
    m_endpointList->setContentsMargins(0, 0, 0, 0);
    m_endpointList->setSpacing(6);
    // The constructor made m_endpointList without a parent; setLayout() gives it to this block,
    // which owns it from then on. showEndpoints() gives its rows the same block as parent.
    m_endpointBlock->setLayout(m_endpointList);
    layout->addWidget(m_endpointBlock);

    layout->addWidget(PanelWidgets::divider(block));
    auto* history = PanelWidgets::fixedText("Encrypted Compatible API History", TextStyle::subheadline, block);
    PanelWidgets::setWeight(*history, QFont::Medium);
    layout->addWidget(history);
    m_retention = new ModelHistoryRetention(viewModel(), block);
    layout->addWidget(m_retention);
    // The retention widget has to be told of changes, so this view asks for both fields and calls
    // its show() from refresh().
    showFields({WorkbenchField::projectModelSettings, WorkbenchField::projectModelSettingsDraft});
    return block;
}

// Returns the picker value as text, so a role without a chosen target yields automaticTag, the
// same value its picker is set to.
std::string ModelRoutingView::roleSelection(WorkbenchViewModel& viewModel, AgentRole role) {
    return ModelPickerOptions::value(viewModel.pipeline().roleModelTargetID(role)).toString().toStdString();
}

// The key must be built as in showRoutes(), from the role's enumName, or the lookup will not match
// the card.
PanelCard* ModelRoutingView::routeCard(AgentRole role) const {
    return m_routes.row(std::string(enumName(role)));
}

void ModelRoutingView::refresh(const WorkbenchFieldSet& changed) {
    if (changed.contains(WorkbenchField::customModelCredentialStorage)) {
        const auto storage = value<WorkbenchField::customModelCredentialStorage>();
        // At most one of the two fields is shown, and a storage that is neither environment nor
        // keychain hides both. Hiding a field does not clear its text.
        m_credentialEnvironment->setVisible(storage == ModelCredentialStorage::environment);
        m_secret->setVisible(storage == ModelCredentialStorage::keychain);
        m_secret->setAccessibleName(translated(m_secret->source()));
    }
    if (changed.contains(WorkbenchField::customModelSecretInput)) {
        const QString secret = QString::fromStdString(value<WorkbenchField::customModelSecretInput>());
        // setText() moves the cursor to the end, so it is called only when the text differs. After
        // the user's own typing the two are already equal and the cursor stays put, while a change
        // made elsewhere, such as emptying the field, still reaches the widget.
        if (m_secret->text() != secret) m_secret->setText(secret);
    }
    if (changed.contains(WorkbenchField::customModelContextWindowTokens)) {
        m_contextWindow->showValue(value<WorkbenchField::customModelContextWindowTokens>());
    }
    if (changed.intersects({WorkbenchField::projectModelSettings, WorkbenchField::projectModelSettingsDraft})) {
        m_retention->show();
    }
    if (changed.contains(WorkbenchField::customModels)) showEndpoints();
    // customModels counts here too, because adding or removing a model can change the targets that
    // the route cards offer.
    if (changed.intersects(
            {WorkbenchField::modelRoutes, WorkbenchField::customModels, WorkbenchField::roleModelBindings})) {
        showRoutes();
    }
}

void ModelRoutingView::showEndpoints() {
    const auto& endpoints = value<WorkbenchField::customModels>();
    // Rows are keyed by endpoint ID. The maker ignores its endpoint because the filler hands it to
    // the row, and the removal handler receives the endpoint as an argument instead of capturing
    // one that could go stale.
    m_endpoints.show(
        endpoints, [](const UserModelEndpoint& endpoint) { return endpoint.id.text(); },
        [this](const UserModelEndpoint&) {
            // At once and without a question: the removal itself refuses an endpoint in use.
            return new CustomModelEndpointRow(
                [this](const UserModelEndpoint& endpoint) { viewModel().pipeline().removeCustomModel(endpoint); },
                m_endpointBlock);
        },
        [](CustomModelEndpointRow& row, const UserModelEndpoint& endpoint) { row.show(endpoint); });
    // A hidden widget takes no room in a Qt layout, so an empty list leaves no gap above the
    // divider.
    m_endpointBlock->setVisible(!endpoints.empty());
}

void ModelRoutingView::showRoutes() {
    // Keying by role name keeps the role fixed in RouteCard's constructor right for later refills.
    // The filler's static_cast is valid because the maker passed here creates nothing but
    // RouteCard; a different card type would break it.
    m_routes.show(
        value<WorkbenchField::modelRoutes>(), [](const ModelRoute& route) { return std::string(enumName(route.role)); },
        [this](const ModelRoute& route) { return new RouteCard(route.role, viewModel(), this); },
        [this](PanelCard& card, const ModelRoute& route) { static_cast<RouteCard&>(card).show(route, *this); });
}

}  // namespace tolvarine
