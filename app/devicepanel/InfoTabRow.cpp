#include "devicepanel/InfoTabRow.h"

#include <QtWidgets/QHBoxLayout>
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
    // The label keeps its width; the value takes the rest, flush right.
    label_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    row->addWidget(label_, 0, Qt::AlignVCenter);
    row->addSpacing(8);
    // Room that only a symbol's row takes, so the symbol stays beside its text.
    row->addStretch(0);
    row->addWidget(symbol_, 0, Qt::AlignVCenter);
    row->addWidget(value_, 1, Qt::AlignVCenter);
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
    // With a symbol the value keeps to its text and the room goes before both.
    row_->setStretch(row_->indexOf(value_) - 2, shows ? 1 : 0);
    row_->setStretchFactor(value_, shows ? 0 : 1);
    value_->setSizePolicy(shows ? QSizePolicy::Preferred : QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void InfoTabRow::setSelectableCaption() {
    QFont caption = Theme::monospacedFont(Theme::TextStyle::caption);
    value_->setFont(caption);
    value_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // An identifier is copied whole: it wraps rather than being cut.
    value_->setCuts(false);
    value_->setWordWrap(true);
}

QString InfoTabRow::labelText() const {
    return label_->text();
}

QString InfoTabRow::valueText() const {
    return value_->wholeText();
}

}  // namespace tolvane
