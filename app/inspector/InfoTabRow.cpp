/*
 * Shows one form row with a label at the left and a value at the right, and an optional small
 * symbol before the value. The three child labels hold the row's whole state, so the text getters
 * read straight back from them. Each change of text is mirrored into the accessible name or
 * description.
 */
#include "inspector/InfoTabRow.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>

#include "common/Theme.h"

namespace tolvane {

InfoTabRow::InfoTabRow(const QString& label, QWidget* parent)
    : QWidget(parent), label_(new QLabel(label, this)), symbol_(new QLabel(this)), value_(new QLabel(this)) {
    label_->setObjectName(QStringLiteral("label"));
    symbol_->setObjectName(QStringLiteral("symbol"));
    value_->setObjectName(QStringLiteral("value"));
    value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    value_->setWordWrap(true);
    value_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    symbol_->hide();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(4);
    row->addWidget(label_, 0, Qt::AlignVCenter);
    // The gap and the value both stretch by 1 and so share the spare width. A hidden symbol takes
    // no room in the layout.
    row->addStretch(1);
    row->addSpacing(8);
    row->addWidget(symbol_, 0, Qt::AlignVCenter);
    row->addWidget(value_, 1, Qt::AlignVCenter);
    setAccessibleName(label);
}

void InfoTabRow::setLabel(const QString& label) {
    label_->setText(label);
    setAccessibleName(label);
}

void InfoTabRow::setValue(const QString& value) {
    value_->setText(value);
    value_->setAccessibleName(label_->text());
    setAccessibleDescription(value);
}

// A null icon clears and hides the symbol. Otherwise the pixmap is sized once, to the line height
// of the value's font at this moment, so a later setSelectableCaption() leaves its size alone.
void InfoTabRow::setValueSymbol(const QIcon& symbol) {
    if (symbol.isNull()) {
        symbol_->clear();
        symbol_->hide();
        return;
    }
    const int side = value_->fontMetrics().height();
    symbol_->setPixmap(symbol.pixmap(side, side));
    symbol_->show();
}

void InfoTabRow::setSelectableCaption() {
    QFont caption = Theme::monospacedFont(Theme::TextStyle::caption);
    value_->setFont(caption);
    value_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // An identifier breaks anywhere rather than pushing the form wider.
    value_->setWordWrap(true);
}

QString InfoTabRow::labelText() const {
    return label_->text();
}

QString InfoTabRow::valueText() const {
    return value_->text();
}

}  // namespace tolvane
