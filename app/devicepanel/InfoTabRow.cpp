#include "devicepanel/InfoTabRow.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QSpacerItem>
#include <algorithm>
#include <QtWidgets/QLabel>

#include "common/OutsideText.h"
#include "common/Theme.h"

namespace tolvane {

InfoTabRow::InfoTabRow(const QString& label, QWidget* parent)
    : QWidget(parent),
      label_(new QLabel(label, this)),
      symbol_(new QLabel(this)),
      value_(new OutsideTextLabel(this)) {
    label_->setObjectName(QStringLiteral("label"));
    symbol_->setObjectName(QStringLiteral("symbol"));
    value_->setObjectName(QStringLiteral("value"));
    value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    value_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    symbol_->hide();
    // The form's own type size, so the captions and callouts beside it read smaller.
    label_->setFont(Theme::font(Theme::TextStyle::body));
    value_->setFont(Theme::font(Theme::TextStyle::body));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(4);
    // The row's least width is its own (minimumSizeHint), not the sum of
    // the label's and the value's.
    row->setSizeConstraint(QLayout::SetNoConstraint);
    // The label keeps its width; the value takes the rest, flush right.
    label_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    row->addWidget(label_, 0, Qt::AlignVCenter);
    gap_ = new QSpacerItem(8, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    row->addSpacerItem(gap_);
    // The symbol and the value keep together, beside the label or under it.
    valueBox_ = new QHBoxLayout;
    valueBox_->setSpacing(4);
    // Room that only a symbol's row takes, so the symbol stays beside its text.
    valueBox_->addStretch(0);
    valueBox_->addWidget(symbol_, 0, Qt::AlignVCenter);
    valueBox_->addWidget(value_, 1, Qt::AlignVCenter);
    row->addLayout(valueBox_, 1);
    row_ = row;
    setAccessibleName(label);
}

void InfoTabRow::setLabel(const QString& label) {
    label_->setText(label);
    setAccessibleName(label);
    value_->setAccessibleDescription(label);
}

void InfoTabRow::setValue(const QString& value) {
    // The value is heard as what it says (its own label names it so), with
    // its key beside it.
    value_->setOutsideText(value);
    value_->setAccessibleDescription(label_->text());
    setAccessibleDescription(value_->wholeText());
}

void InfoTabRow::setValueSymbol(const QIcon& symbol) {
    const bool shows = !symbol.isNull();
    if (shows) {
        const int side = value_->fontMetrics().height();
        symbol_->setPixmap(symbol.pixmap(side, side));
    } else {
        symbol_->clear();
    }
    symbol_->setVisible(shows);
    spread();
}

void InfoTabRow::spread() {
    // With a symbol the value keeps to its text and the room goes before
    // both, beside the label; under it, both start where the label does.
    const bool keepsToText = symbol_->isVisibleTo(this);
    valueBox_->setStretch(0, keepsToText && beside_ ? 1 : 0);
    valueBox_->setStretchFactor(value_, keepsToText && beside_ ? 0 : 1);
    value_->setSizePolicy(keepsToText && beside_ ? QSizePolicy::Preferred : QSizePolicy::Expanding,
                          QSizePolicy::Preferred);
}

void InfoTabRow::setSelectableCaption() {
    QFont caption = Theme::monospacedFont(Theme::TextStyle::caption);
    value_->setFont(caption);
    value_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // An identifier is copied whole: it wraps rather than being cut.
    value_->setCuts(false);
    value_->setWordWrap(true);
}

int InfoTabRow::valueWidth() const {
    // A value that wraps rather than being cut goes under the label before
    // it is cut.
    int width = value_->cuts() ? value_->minimumSizeHint().width() : value_->unbrokenWidth();
    if (symbol_->isVisibleTo(this)) width += symbol_->sizeHint().width() + valueBox_->spacing();
    return width;
}

bool InfoTabRow::fitsBeside(int width) const {
    const QMargins margins = row_->contentsMargins();
    return width >= margins.left() + label_->sizeHint().width() + gap_->sizeHint().width() + 2 * row_->spacing() +
                        valueWidth() + margins.right();
}

QSize InfoTabRow::minimumSizeHint() const {
    const QMargins margins = row_->contentsMargins();
    int value = value_->minimumSizeHint().width();
    if (symbol_->isVisibleTo(this)) value += symbol_->sizeHint().width() + valueBox_->spacing();
    const int width = margins.left() + std::max(label_->sizeHint().width(), value) + margins.right();
    return {width, row_->minimumSize().height()};
}

void InfoTabRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange(fitsBeside(width()));
}

void InfoTabRow::arrange(bool beside) {
    if (beside == beside_) return;
    beside_ = beside;
    row_->setDirection(beside ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    gap_->changeSize(beside ? 8 : 0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    // Under its label, the value starts where the label does.
    row_->setAlignment(label_, beside ? Qt::AlignVCenter : Qt::AlignLeft);
    value_->setAlignment(beside ? Qt::AlignRight | Qt::AlignVCenter : Qt::AlignLeft | Qt::AlignVCenter);
    spread();
    row_->invalidate();
    updateGeometry();
}

QString InfoTabRow::labelText() const {
    return label_->text();
}

QString InfoTabRow::valueText() const {
    return value_->wholeText();
}

}  // namespace tolvane
