#include "panels/TranscriptEntryList.hpp"

#include "interface/WorkbenchStyle.hpp"
#include "interface/WorkbenchText.hpp"
#include "panels/PanelText.hpp"
#include "panels/PanelWidgets.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>
#include <vector>

namespace tolvarine {
namespace {

// A wrapped plain-text label that keeps the heights it measured until its text or font changes: every layout
// pass of the column asks each row again, and a wrapped text laid out anew each time costs more than a frame
// for a screenful of rows.
class MeasuredTextLabel final : public QLabel {
public:
    explicit MeasuredTextLabel(QWidget* parent) : QLabel(parent) {}

    void showText(const QString& text) {
        m_heights.clear();
        setText(text);
    }
    int heightForWidth(int width) const override {
        for (const auto& [measured, height] : m_heights) {
            if (measured == width) return height;
        }
        const int height = QLabel::heightForWidth(width);
        if (m_heights.size() == 4) m_heights.erase(m_heights.begin());
        m_heights.emplace_back(width, height);
        return height;
    }

protected:
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) m_heights.clear();
        QLabel::changeEvent(event);
    }

private:
    mutable std::vector<std::pair<int, int>> m_heights;
};

}  // namespace

TranscriptEntryList::TranscriptEntryList(std::string emptyText, QWidget* parent)
    : QWidget(parent),
      m_emptyText(PanelWidgets::lines(0, TextStyle::caption, this)),
      m_divider(PanelWidgets::divider(this)),
      m_layout(new QVBoxLayout()),
      m_rows(*m_layout, KeyedRows<TranscriptEntryRow>::Spare::reused) {
    setObjectName(QStringLiteral("transcript"));
    m_emptyText->setObjectName(QStringLiteral("emptyTranscript"));
    m_emptyText->setSource(std::move(emptyText));
    WorkbenchStyle::setForeground(*m_emptyText, Tint::secondary);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(6);
    outer->addWidget(m_emptyText);
    outer->addWidget(m_divider);
    outer->addLayout(m_layout);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(6);
    m_divider->hide();
}

void TranscriptEntryList::show(std::span<const Entry> entries) {
    const auto shown = entries.subspan(entries.size() - std::min(entries.size(), shownEntries));
    m_emptyText->setVisible(shown.empty());
    m_divider->setVisible(!shown.empty());
    m_rows.show(
        shown, [](const Entry& entry) { return entry.id.text(); },
        [this](const Entry&) { return new TranscriptEntryRow(this); },
        [](TranscriptEntryRow& row, const Entry& entry) { row.show(entry); });
}

void TranscriptEntryList::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LocaleChange) {
        for (TranscriptEntryRow* row : m_rows.rows()) row->showTime();
    }
    QWidget::changeEvent(event);
}

TranscriptEntryRow::TranscriptEntryRow(QWidget* parent)
    : QWidget(parent),
      m_kind(new WorkbenchText(std::string(), this)),
      m_time(new QLabel(this)),
      m_text(new MeasuredTextLabel(this)) {
    m_kind->setObjectName(QStringLiteral("kind"));
    m_time->setObjectName(QStringLiteral("time"));
    m_text->setObjectName(QStringLiteral("text"));
    WorkbenchStyle::apply(*m_kind, TextStyle::caption);
    PanelWidgets::setWeight(*m_kind, QFont::DemiBold);
    WorkbenchStyle::apply(*m_time, TextStyle::caption2);
    WorkbenchStyle::setForeground(*m_time, Tint::secondary);
    m_time->setTextFormat(Qt::PlainText);
    WorkbenchStyle::apply(*m_text, TextStyle::caption);
    // An agent's text, whole and as written: never rich text, never a link.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);
    auto* header = new QHBoxLayout();
    header->setSpacing(6);
    header->addWidget(m_kind);
    header->addStretch(1);
    header->addWidget(m_time);
    layout->addLayout(header);
    layout->addWidget(m_text);
    layout->addWidget(PanelWidgets::divider(this));
}

void TranscriptEntryRow::show(const TranscriptEntryList::Entry& entry) {
    if (m_kind->source() != entry.kind) m_kind->setSource(entry.kind);
    if (m_textUpdates == 0 || m_createdAt != entry.createdAt) {
        m_createdAt = entry.createdAt;
        showTime();
    }
    if (m_textUpdates == 0 || m_shownText != entry.text) {
        m_shownText = entry.text;
        static_cast<MeasuredTextLabel*>(m_text)->showText(QString::fromStdString(entry.text));
        ++m_textUpdates;
    }
    // A row shown again for another entry may change its style.
    if (entry.secondary != m_secondary) {
        m_secondary = entry.secondary;
        if (m_secondary) {
            WorkbenchStyle::setForeground(*m_text, Tint::secondary);
        } else {
            WorkbenchStyle::clearForeground(*m_text);
        }
    }
}

void TranscriptEntryRow::showTime() {
    m_time->setText(PanelText::timeOfDay(m_createdAt, locale()));
}

}  // namespace tolvarine
