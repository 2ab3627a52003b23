/*
 * Builds a large symbol over a wrapped message, centred in the space its tab gives it. The
 * constructor does all the work, and the message is kept only in its label, from which `message()`
 * reads it.
 */
#include "devicepanel/PanelEmptyState.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "common/Icons.h"
#include "common/Theme.h"

namespace tolvane {

PanelEmptyState::PanelEmptyState(const std::string& symbol, const QString& message, QWidget* parent)
    : QWidget(parent), symbol_(symbol) {
    setObjectName(QStringLiteral("inspectorEmptyState"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    symbolLabel_ = new QLabel(this);
    symbolLabel_->setObjectName(QStringLiteral("inspectorEmptySymbol"));
    symbolLabel_->setAlignment(Qt::AlignCenter);
    // The symbols are line drawings: at 44 points they read as light.
    symbolLabel_->setPixmap(Icons::symbol(symbol, Theme::color(Theme::Color::tertiary)).pixmap(44, 44));

    message_ = new QLabel(message, this);
    message_->setObjectName(QStringLiteral("inspectorEmptyMessage"));
    // The message is shown literally, even if it holds characters that Qt would otherwise take for
    // markup.
    message_->setTextFormat(Qt::PlainText);
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    message_->setFont(Theme::font(Theme::TextStyle::title3));
    Theme::setForeground(message_, Theme::Color::secondary);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(18);
    // Equal stretches above and below hold the symbol and message in the middle at any height; the
    // accessible name set afterwards is a copy of the message, so code that changes the label must
    // set both.
    column->addStretch(1);
    column->addWidget(symbolLabel_);
    column->addWidget(message_);
    column->addStretch(1);

    // One element for assistive technologies, labelled with its message.
    setAccessibleName(message);
}

QString PanelEmptyState::message() const {
    return message_->text();
}

}  // namespace tolvane
