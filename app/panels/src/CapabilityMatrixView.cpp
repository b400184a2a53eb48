/*
 * Shows what is known of the Codex and Claude Code installations as labelled status rows in one
 * frame. The constructor builds both blocks once and keeps their rows in a shared list; refresh()
 * then only fills in values and switches visibility, driven by two optional manifests. row() finds
 * a status row by its label, so the labels written in the constructor and in refresh() have to
 * agree.
 */
#include "panels/CapabilityMatrixView.hpp"

#include "foundation/EnumNames.hpp"
#include "interface/SectionPanel.hpp"
#include "interface/StatusRow.hpp"
#include "panels/ElidingLabel.hpp"
#include "panels/PanelText.hpp"
#include "panels/PanelWidgets.hpp"

#include <QFrame>
#include <QVBoxLayout>

#include <algorithm>

namespace tolvarine {
namespace {

const char* availability(bool available) {
    return available ? "available" : "unavailable";
}

/// A probed version as the program printed it, or the interface's word for none.
void showVersion(StatusRow& row, const std::optional<std::string>& version, const char* absent) {
    row.value()->setSource(version.value_or(absent), version ? TextMode::verbatim : TextMode::translated);
}

}  // namespace

// Members are initialised in the order the class declares them, so m_frame has to be declared
// before the widgets built inside it, and m_codex before m_features and m_surfaces.
CapabilityMatrixView::CapabilityMatrixView(WorkbenchViewModel& viewModel, QWidget* parent)
    : PanelView(viewModel, {WorkbenchField::manifest, WorkbenchField::claudeCodeManifest}, parent),
      m_frame(PanelWidgets::frame(*this, "Capability Matrix", "square.grid.3x3")),
      m_hint(PanelWidgets::lines(0, TextStyle::body, m_frame)),
      m_codex(new QWidget(m_frame)),
      m_divider(PanelWidgets::divider(m_frame)),
      m_claude(new QWidget(m_frame)),
      m_features(PanelWidgets::lines(0, TextStyle::callout, m_codex)),
      m_surfaces(PanelWidgets::lines(0, TextStyle::caption, m_codex)) {
    m_hint->setObjectName(QStringLiteral("hint"));
    m_hint->setSource(
        "Refresh capabilities to collect Codex, Claude Code, app-server, local state, and harness surfaces.");
    WorkbenchStyle::setForeground(*m_hint, Tint::secondary);
    m_codex->setObjectName(QStringLiteral("codex"));
    m_claude->setObjectName(QStringLiteral("claudeCode"));
    m_divider->setObjectName(QStringLiteral("divider"));
    m_features->setObjectName(QStringLiteral("enabledFeatures"));
    m_surfaces->setObjectName(QStringLiteral("stateSurfaces"));
    WorkbenchStyle::setForeground(*m_surfaces, Tint::secondary);

    auto* codex = new QVBoxLayout(m_codex);
    codex->setContentsMargins(0, 0, 0, 0);
    codex->setSpacing(8);
    for (const char* label : {"Codex", "App server", "Schemas"}) {
        // Rows of both blocks go into the same list, so a label has to be unique across the two
        // loops for row() to find the right one.
        m_rows.push_back(PanelWidgets::statusRow(label, TextMode::translated, m_codex));
        codex->addWidget(m_rows.back());
    }
    codex->addWidget(m_features);
    codex->addWidget(m_surfaces);
    auto* claude = new QVBoxLayout(m_claude);
    claude->setContentsMargins(0, 0, 0, 0);
    claude->setSpacing(8);
    for (const char* label : {"Claude Code", "Claude auth", "Claude print", "Claude resume"}) {
        m_rows.push_back(PanelWidgets::statusRow(label, TextMode::translated, m_claude));
        claude->addWidget(m_rows.back());
    }
    auto* content = m_frame->contentLayout();
    content->setSpacing(8);
    for (QWidget* part : std::initializer_list<QWidget*>{m_hint, m_codex, m_divider, m_claude}) {
        content->addWidget(part);
    }
    // Kept last, since refresh() dereferences the rows and labels built above.
    refreshAll();
}

StatusRow* CapabilityMatrixView::row(std::string_view label) const {
    return PanelWidgets::rowLabelled(m_rows, label);
}

// The set of changed fields is ignored and both blocks are worked out anew. With neither manifest
// only the hint shows; with one, its block alone; with both, the two blocks and the divider
// between them. A hidden block keeps its old values until its manifest returns, when they are
// overwritten before anyone reads them.
void CapabilityMatrixView::refresh(const WorkbenchFieldSet&) {
    const auto& codex = value<WorkbenchField::manifest>();
    const auto& claude = value<WorkbenchField::claudeCodeManifest>();
    m_hint->setVisible(!codex && !claude);
    m_codex->setVisible(codex.has_value());
    m_claude->setVisible(claude.has_value());
    m_divider->setVisible(codex && claude);
    if (codex) {
        showVersion(*row("Codex"), codex->codexVersion, "unknown");
        row("App server")->setValue(availability(codex->appServerAvailable));
        row("Schemas")->setValue(codex->appServerSchemaGenerated ? "generated" : "not generated");
        // Counts the features switched on, not those listed: three features with two enabled give
        // 2.
        const auto enabled = std::count_if(codex->features.begin(), codex->features.end(),
                                           [](const auto& feature) { return feature.enabled; });
        m_features->setSource("Enabled features: " + PanelText::integer(enabled));
        std::string surfaces;
        for (const auto& surface : codex->localStateSurfaces) {
            // The separator goes in front of each surface after the first, so "a" and "b" become
            // "a, b" with nothing trailing.
            if (!surfaces.empty()) surfaces += ", ";
            surfaces += surface;
        }
        // Only the words before the list are translated; the list names places on this machine.
        m_surfaces->setFullText(translated("State surfaces: ") + PanelText::qt(surfaces));
    }
    if (claude) {
        showVersion(*row("Claude Code"), claude->version, "unavailable");
        row("Claude auth")->setValue(std::string(enumName(claude->authenticationStatus)));
        row("Claude print")->setValue(availability(claude->printModeAvailable));
        row("Claude resume")->setValue(availability(claude->resumeAvailable));
    }
}

}  // namespace tolvarine
