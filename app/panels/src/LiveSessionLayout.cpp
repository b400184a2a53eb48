/*
 * Places the parts that a live session view hands over in one titled frame, top to bottom: status
 * rows, buttons with the busy indicator, a caption note, and the transcript list. It makes just
 * the frame, the layouts and the note; filling and enabling the other widgets stays with the
 * caller.
 */
#include "panels/LiveSessionLayout.hpp"

#include "interface/SectionPanel.hpp"
#include "interface/StatusRow.hpp"
#include "panels/AdaptiveGridLayout.hpp"
#include "panels/BusyIndicator.hpp"
#include "panels/FlowLayout.hpp"
#include "panels/PanelWidgets.hpp"
#include "panels/TranscriptEntryList.hpp"

#include <QVBoxLayout>

namespace tolvarine {

// Rows and buttons are added in the order of their lists, so the caller decides that order.
void LiveSessionLayout::build(QWidget& view, std::string title, std::string symbol,
                              std::initializer_list<StatusRow*> rows, std::initializer_list<QWidget*> buttons,
                              BusyIndicator* progress, std::string note, TranscriptEntryList* transcript) {
    SectionPanel* frame = PanelWidgets::frame(view, std::move(title), std::move(symbol));
    auto* content = frame->contentLayout();
    content->setSpacing(10);

    auto* rowGrid = PanelWidgets::statusGrid();
    for (StatusRow* row : rows) rowGrid->addWidget(row);
    content->addLayout(rowGrid);

    auto* buttonRow = new FlowLayout(8, 8);
    for (QWidget* button : buttons) buttonRow->addWidget(button);
    // The stretch stands between the buttons and the indicator to keep the two apart.
    buttonRow->addStretch(1);
    buttonRow->addWidget(progress);
    content->addLayout(buttonRow);

    auto* noteText = PanelWidgets::lines(0, TextStyle::caption, frame);
    noteText->setObjectName(QStringLiteral("note"));
    noteText->setSource(std::move(note));
    WorkbenchStyle::setForeground(*noteText, Tint::secondary);
    content->addWidget(noteText);
    content->addWidget(transcript);
}

}  // namespace tolvarine
