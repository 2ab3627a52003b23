/*
 * Builds a symbol, a title and, if given, a detail line into one centred column. Everything is
 * laid out once in the constructor and there are no setters, so a different message needs a new
 * widget. The getters read the texts back from the labels.
 */
#include "devicepanel/PaneMessage.h"

#include <QtGui/QFontMetrics>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "common/Icons.h"
#include "common/Theme.h"

namespace tolvane {

PaneMessage::PaneMessage(const QString& title, const std::optional<QString>& detail,
                         const std::string& symbol, QWidget* parent)
    : QWidget(parent), symbol_(symbol) {
    setObjectName(QStringLiteral("paneMessage"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    // The symbol as big as the second-level title's text.
    const QFont symbolFont = Theme::font(Theme::TextStyle::title2);
    // The pixmap is sized from the font's line height, not a fixed number, so it follows the text
    // style.
    const int symbolSize = QFontMetrics(symbolFont).height();
    symbolLabel_ = new QLabel(this);
    symbolLabel_->setObjectName(QStringLiteral("paneMessageSymbol"));
    symbolLabel_->setAlignment(Qt::AlignCenter);
    symbolLabel_->setPixmap(
        Icons::symbol(symbol, Theme::color(Theme::Color::tertiary)).pixmap(symbolSize, symbolSize));

    title_ = new QLabel(title, this);
    title_->setObjectName(QStringLiteral("paneMessageTitle"));
    // Plain text keeps a title holding markup characters from being rendered as rich text.
    title_->setTextFormat(Qt::PlainText);
    title_->setAlignment(Qt::AlignCenter);
    title_->setWordWrap(true);
    Theme::setForeground(title_, Theme::Color::secondary);

    auto* column = new QVBoxLayout(this);
    // The platform's default padding on every side.
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(6);
    // This stretch and the equal one at the end share the spare height, which keeps the group in
    // the vertical middle.
    column->addStretch(1);
    column->addWidget(symbolLabel_);
    column->addWidget(title_);
    // The label exists only when a detail was passed. An empty string still makes one, and
    // `detail()` then returns an empty text, not none.
    if (detail) {
        detail_ = new QLabel(*detail, this);
        detail_->setObjectName(QStringLiteral("paneMessageDetail"));
        detail_->setTextFormat(Qt::PlainText);
        detail_->setAlignment(Qt::AlignCenter);
        detail_->setWordWrap(true);
        detail_->setFont(Theme::font(Theme::TextStyle::caption));
        Theme::setForeground(detail_, Theme::Color::tertiary);
        column->addWidget(detail_);
    }
    column->addStretch(1);
}

QString PaneMessage::title() const {
    return title_->text();
}

std::optional<QString> PaneMessage::detail() const {
    if (!detail_) return std::nullopt;
    return detail_->text();
}

}  // namespace tolvane
