/*
 * Presents the chief brief: four status rows on top, then a grid with one section for each list of
 * strings in the brief. The table briefSections ties a heading to the brief's member that fills
 * it, and the constructor and refresh() walk it with the same index, so a section and its items
 * stay paired. Until there is a brief, a hint takes the place of the whole content.
 */
#include "panels/ChiefAgentBriefView.hpp"

#include "foundation/EnumNames.hpp"
#include "interface/SectionPanel.hpp"
#include "interface/StatusRow.hpp"
#include "oversight/ProjectChiefBrief.hpp"
#include "panels/AdaptiveGridLayout.hpp"
#include "panels/ChiefBriefSection.hpp"
#include "panels/PanelText.hpp"
#include "panels/PanelWidgets.hpp"

#include <QVBoxLayout>

#include <variant>

namespace tolvarine {
namespace {

// A heading with a pointer to the ProjectChiefBrief member holding its items, so one loop can fill
// all sections.
struct BriefSection {
    const char* title;
    std::vector<std::string> ProjectChiefBrief::*items;
};

// The order here is the order in the grid. More entries than sectionCount fail to compile, but
// fewer do not: the rest would hold a null title and a null member pointer, which the constructor
// and refresh() would then use. Change the count and the table together.
constexpr std::array<BriefSection, ChiefAgentBriefView::sectionCount> briefSections{{
    {"Background", &ProjectChiefBrief::background},
    {"Goals", &ProjectChiefBrief::goals},
    {"Constraints", &ProjectChiefBrief::constraints},
    {"Resources", &ProjectChiefBrief::resources},
    {"Complete Plan", &ProjectChiefBrief::completePlan},
    {"MVP", &ProjectChiefBrief::mvp},
    {"Roadmap", &ProjectChiefBrief::roadmap},
    {"Business Decoupling", &ProjectChiefBrief::businessDecoupling},
    {"System Decoupling", &ProjectChiefBrief::systemDecoupling},
    {"Business Architecture", &ProjectChiefBrief::businessArchitecture},
    {"System Architecture", &ProjectChiefBrief::systemArchitecture},
    {"PDCA", &ProjectChiefBrief::pdcaLoop},
    {"STAR", &ProjectChiefBrief::starFrame},
    {"Rovero", &ProjectChiefBrief::roveroCapabilities},
}};

}  // namespace

// Describes where the secret is kept and looks nothing up: an environment reference gives the
// variable's name, a keychain one "service/account", such as "mail/anna" for service "mail" and
// account "anna".
std::string ChiefAgentBriefView::secretText(const SecretReference& reference) {
    if (const auto* environment = std::get_if<SecretReference::Environment>(&reference.value)) {
        return environment->name;
    }
    if (const auto* keychain = std::get_if<SecretReference::Keychain>(&reference.value)) {
        return keychain->service + "/" + keychain->account;
    }
    // Reached by whatever is neither of the two above, SecretReference::None included.
    return "not required";
}

ChiefAgentBriefView::ChiefAgentBriefView(WorkbenchViewModel& viewModel, QWidget* parent)
    : PanelView(viewModel, {WorkbenchField::chiefBrief}, parent),
      m_frame(PanelWidgets::frame(*this, "Chief Agent", "person.crop.circle.badge.checkmark")),
      m_hint(PanelWidgets::lines(0, TextStyle::body, this)),
      m_content(new QWidget(this)) {
    m_hint->setObjectName(QStringLiteral("hint"));
    m_hint->setSource(
        "Use Context or Chief to generate a project-control brief with model routing, MVP, roadmap, architecture, "
        "PDCA, STAR, and Rovero coordination.");
    WorkbenchStyle::setForeground(*m_hint, Tint::secondary);
    m_frame->contentLayout()->addWidget(m_hint);
    m_frame->contentLayout()->addWidget(m_content);

    auto* layout = new QVBoxLayout(m_content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto* rows = PanelWidgets::statusGrid();
    // Route and model names are the routes' own words; the count and the reference are shown as they are.
    for (const char* label : {"Route", "Evidence", "Model", "Secret"}) {
        // refresh() addresses these rows by index (0 Route, 1 Evidence, 2 Model, 3 Secret), so a
        // label added or moved here has to be matched there.
        m_rows.push_back(PanelWidgets::statusRow(label, TextMode::verbatim, m_content));
        rows->addWidget(m_rows.back());
    }
    layout->addLayout(rows);
    auto* grid = new AdaptiveGridLayout(250, std::nullopt, 10, 10);
    grid->setColumnAlignment(AdaptiveGridLayout::Alignment::centred);
    for (std::size_t index = 0; index < sectionCount; ++index) {
        m_sections[index] = new ChiefBriefSection(briefSections[index].title, m_content);
        grid->addWidget(m_sections[index]);
    }
    layout->addLayout(grid);
    refreshAll();
}

StatusRow* ChiefAgentBriefView::row(std::string_view label) const {
    return PanelWidgets::rowLabelled(m_rows, label);
}

void ChiefAgentBriefView::refresh(const WorkbenchFieldSet&) {
    const auto& brief = value<WorkbenchField::chiefBrief>();
    m_hint->setVisible(!brief);
    m_content->setVisible(brief.has_value());
    // The hidden content keeps the former brief's values; the next brief overwrites them all.
    if (!brief) return;
    m_rows[0]->setValue(brief->route.displayName + " / " + brief->route.modelID);
    m_rows[1]->setValue(PanelText::integer(static_cast<std::int64_t>(brief->evidenceTitles.size())));
    // The model's identifier already stands in the Route row; this one names the provider.
    m_rows[2]->setValue(std::string(enumName(brief->modelInvocation.provider)));
    // "not required" is the interface's own word; a reference is shown as written.
    const auto& reference = brief->modelInvocation.secretReference;
    m_rows[3]->value()->setSource(secretText(reference), std::holds_alternative<SecretReference::None>(reference.value)
                                                             ? TextMode::translated
                                                             : TextMode::verbatim);
    for (std::size_t index = 0; index < sectionCount; ++index) {
        // The subscript and the member access bind before ".*": index 1 picks
        // &ProjectChiefBrief::goals, and the brief's goals go to m_sections[1], which the
        // constructor titled "Goals".
        m_sections[index]->setItems(brief.value().*briefSections[index].items);
    }
}

}  // namespace tolvarine
