#include "sidebar/FilterField.h"

#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QToolButton>

#include "common/Icons.h"
#include "common/Theme.h"
#include "sidebar/BootLogo.h"

namespace tolvane {

FilterField::FilterField(const QString& prompt, QWidget* parent) : QWidget(parent) {
    setFixedHeight(28);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(6);
    symbol_ = new QLabel(this);
    field_ = new QLineEdit(this);
    field_->setFrame(false);
    field_->setPlaceholderText(prompt);
    field_->setFont(Theme::font(Theme::TextStyle::callout));
    field_->setAccessibleName(tr("Filter Devices"));
    field_->setAttribute(Qt::WA_MacShowFocusRect, false);
    field_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none;"
                                         " border-bottom: 2px solid transparent; }"
                                         "QLineEdit:focus { border-bottom: 2px solid palette(highlight); }"));
    clear_ = new QToolButton(this);
    clear_->setAutoRaise(true);
    clear_->setIcon(Icons::symbol("xmark.circle.fill", Theme::color(Theme::Color::secondary)));
    clear_->setToolTip(tr("Clear the filter"));
    clear_->setAccessibleName(tr("Clear the filter"));
    clear_->setFocusPolicy(Qt::NoFocus);
    row->addWidget(symbol_);
    row->addWidget(field_, 1);
    row->addWidget(clear_);
    connect(clear_, &QToolButton::clicked, this, [this] { field_->clear(); });
    connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) {
        showText(text);
        Q_EMIT textChanged(text);
    });
    showText({});
}

QString FilterField::text() const {
    return field_->text();
}

void FilterField::showText(const QString& text) {
    tinted_ = !text.isEmpty();
    const QColor colour = Theme::color(tinted_ ? Theme::Color::accent : Theme::Color::secondary);
    symbol_->setPixmap(Icons::symbol("line.3.horizontal.decrease", colour).pixmap(14, 14));
    clear_->setVisible(!text.isEmpty());
}

void FilterField::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = Theme::color(Theme::Color::primary);
    fill.setAlphaF(0.08f);
    painter.fillPath(capsulePath(QRectF(rect())), fill);
}

}  // namespace tolvane
