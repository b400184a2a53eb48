#include "interface/WorkbenchPicker.hpp"

#include <QComboBox>
#include <QEvent>
#include <QLayout>
#include <QStyle>
#include <QWidgetItem>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace tolvarine {
namespace {

// The label beside the options where both fit, else above them: a column narrower than the two (a grid of
// fields whose columns ignore what their items need, Chinese labels) gives the options the whole width, so
// their titles show whole instead of cut at the picker's edge. Beside, the options keep their own width at
// the right, or take the room the label leaves where they expand; above, they take the column's width.
class LabelBesideOrAboveLayout final : public QLayout {
public:
    LabelBesideOrAboveLayout(QWidget* label, QWidget* options, QWidget* parent) : QLayout(parent) {
        setContentsMargins(0, 0, 0, 0);
        addChildWidget(label);
        addChildWidget(options);
        m_items = {new QWidgetItem(label), new QWidgetItem(options)};
    }
    ~LabelBesideOrAboveLayout() override {
        for (QLayoutItem* item : m_items) delete item;
    }
    LabelBesideOrAboveLayout(const LabelBesideOrAboveLayout&) = delete;
    LabelBesideOrAboveLayout& operator=(const LabelBesideOrAboveLayout&) = delete;

    // The picker's two parts are its only items.
    void addItem(QLayoutItem* item) override { delete item; }
    int count() const override {
        return static_cast<int>(
            std::ranges::count_if(m_items, [](const QLayoutItem* item) { return item != nullptr; }));
    }
    QLayoutItem* itemAt(int index) const override {
        const auto found = slot(index);
        return found ? m_items[*found] : nullptr;
    }
    QLayoutItem* takeAt(int index) override {
        const auto found = slot(index);
        if (!found) return nullptr;
        QLayoutItem* item = std::exchange(m_items[*found], nullptr);
        invalidate();
        return item;
    }

    // As before a narrow column came into it: the two side by side. A layout that gives the picker less
    // (the grid of fields does) has the label put above.
    QSize sizeHint() const override {
        const QSize label = hint(0, &QLayoutItem::sizeHint);
        const QSize options = hint(1, &QLayoutItem::sizeHint);
        return {label.width() + across() + options.width(), std::max(label.height(), options.height())};
    }
    QSize minimumSize() const override {
        const QSize label = hint(0, &QLayoutItem::sizeHint);
        const QSize options = hint(1, &QLayoutItem::minimumSize);
        return {label.width() + across() + options.width(), std::max(label.height(), options.height())};
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        const QSize label = hint(0, &QLayoutItem::sizeHint);
        const QSize options = hint(1, &QLayoutItem::sizeHint);
        return beside(width) ? std::max(label.height(), options.height()) : label.height() + down() + options.height();
    }
    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        const QSize label = hint(0, &QLayoutItem::sizeHint);
        const QSize options = hint(1, &QLayoutItem::sizeHint);
        if (beside(rect.width())) {
            const int room = std::max(0, rect.width() - label.width() - across());
            const bool expands = m_items[1] != nullptr && (m_items[1]->expandingDirections() & Qt::Horizontal);
            const int width = expands ? room : std::min(room, options.width());
            place(0, QRect(rect.left(), rect.top(), label.width(), rect.height()));
            place(1, QRect(rect.right() + 1 - width, rect.top() + (rect.height() - options.height()) / 2, width,
                           options.height()));
        } else {
            place(0, QRect(rect.left(), rect.top(), rect.width(), label.height()));
            place(1, QRect(rect.left(), rect.top() + label.height() + down(), rect.width(), options.height()));
        }
    }

private:
    std::optional<std::size_t> slot(int index) const {
        for (std::size_t at = 0; at < m_items.size(); ++at) {
            if (m_items[at] == nullptr) continue;
            if (index-- == 0) return at;
        }
        return std::nullopt;
    }
    QSize hint(std::size_t at, QSize (QLayoutItem::*measure)() const) const {
        return m_items[at] != nullptr && !m_items[at]->isEmpty() ? (m_items[at]->*measure)() : QSize(0, 0);
    }
    void place(std::size_t at, const QRect& rect) const {
        if (m_items[at] != nullptr) m_items[at]->setGeometry(rect);
    }
    bool beside(int width) const {
        return width >= hint(0, &QLayoutItem::sizeHint).width() + across() + hint(1, &QLayoutItem::minimumSize).width();
    }
    // No room between the two where the label is hidden (a card that says what its picker is for).
    bool labelShown() const { return m_items[0] != nullptr && !m_items[0]->isEmpty(); }
    int across() const { return labelShown() ? spacingOf(QStyle::PM_LayoutHorizontalSpacing) : 0; }
    int down() const { return labelShown() ? spacingOf(QStyle::PM_LayoutVerticalSpacing) : 0; }
    int spacingOf(QStyle::PixelMetric metric) const {
        const QWidget* picker = parentWidget();
        const int spacing = picker != nullptr ? picker->style()->pixelMetric(metric, nullptr, picker) : -1;
        return spacing >= 0 ? spacing : 6;
    }

    std::array<QLayoutItem*, 2> m_items{};
};

}  // namespace

WorkbenchPicker::WorkbenchPicker(std::string source, QWidget* parent)
    : QWidget(parent), m_label(new WorkbenchText(std::move(source), this)), m_comboBox(new QComboBox(this)) {
    m_label->setObjectName(QStringLiteral("label"));
    m_comboBox->setObjectName(QStringLiteral("options"));
    m_label->setBuddy(m_comboBox);
    new LabelBesideOrAboveLayout(m_label, m_comboBox, this);
    connect(m_comboBox, &QComboBox::activated, this, [this](int index) { emit selected(m_comboBox->itemData(index)); });
    retranslate();
}

void WorkbenchPicker::addOption(std::string title, QVariant value, TextMode mode) {
    m_comboBox->addItem(shownText(*this, title, mode), value);
    m_options.push_back(Option{std::move(title), std::move(value), mode});
}

void WorkbenchPicker::setOptions(std::vector<Option> options) {
    if (options == m_options) return;
    const QVariant current = currentValue();
    const QSignalBlocker blocker(m_comboBox);
    // Items are rewritten in place rather than cleared, so an open list keeps its place.
    const auto count = static_cast<int>(options.size());
    while (m_comboBox->count() > count) m_comboBox->removeItem(m_comboBox->count() - 1);
    for (int index = 0; index < count; ++index) {
        const Option& option = options[static_cast<std::size_t>(index)];
        const QString text = shownText(*this, option.title, option.mode);
        if (index < m_comboBox->count()) {
            m_comboBox->setItemText(index, text);
            m_comboBox->setItemData(index, option.value);
        } else {
            m_comboBox->addItem(text, option.value);
        }
    }
    m_options = std::move(options);
    m_comboBox->setCurrentIndex(current.isValid() ? m_comboBox->findData(current) : -1);
}

QVariant WorkbenchPicker::currentValue() const {
    return m_comboBox->currentData();
}

void WorkbenchPicker::setCurrentValue(const QVariant& value) {
    const QSignalBlocker blocker(m_comboBox);
    m_comboBox->setCurrentIndex(m_comboBox->findData(value));
}

void WorkbenchPicker::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LocaleChange) retranslate();
    QWidget::changeEvent(event);
}

void WorkbenchPicker::retranslate() {
    for (int index = 0; index < m_comboBox->count(); ++index) {
        const Option& option = m_options[static_cast<std::size_t>(index)];
        m_comboBox->setItemText(index, shownText(*this, option.title, option.mode));
    }
    // The label's own translation may not have run yet: the change reaches the picker first.
    m_comboBox->setAccessibleName(translatedText(*this, m_label->source()));
}

}  // namespace tolvarine
