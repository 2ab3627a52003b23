#include "devicepanel/SlowWiFiNotice.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>

#include "common/Icons.h"
#include "common/Theme.h"

namespace tolvane {

namespace {

// A symbol and a line of text, side by side.
QWidget* noticeLabel(const char* symbol, QLabel* text, const QFont& font, const QColor& tint,
                     QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    const int side = QFontMetrics(font).ascent();
    auto* icon = new QLabel(row);
    icon->setPixmap(Icons::symbol(symbol, tint).pixmap(QSize(side, side), row->devicePixelRatioF()));
    icon->setAlignment(Qt::AlignTop);
    line->addWidget(icon, 0, Qt::AlignTop);
    text->setParent(row);
    line->addWidget(text, 1);
    return row;
}

QLabel* noticeText(const QString& text, const QFont& font) {
    auto* label = new QLabel(text);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

}  // namespace

SlowWiFiNotice::SlowWiFiNotice(QWidget* parent) : QWidget(parent) {
    const QFont callout = Theme::font(Theme::TextStyle::callout);
    const QFont headline = Theme::font(Theme::TextStyle::headline);
    const QColor orange = Theme::color(Theme::Color::orange);
    const QColor primary = Theme::color(Theme::Color::primary);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    headline_ = noticeText(tr("Slow Wi-Fi"), headline);
    Theme::setForeground(headline_, Theme::Color::orange);
    column->addWidget(noticeLabel("wifi.exclamationmark", headline_, headline, orange, this));
    auto* why = noticeText(tr("Mirroring in lower quality to keep it smooth."), callout);
    column->addWidget(why);

    auto* ways = new QVBoxLayout;
    ways->setSpacing(5);
    auto* forHigh = noticeText(tr("For high quality:"), callout);
    ways->addWidget(forHigh);
    auto* faster = noticeText(tr("Use a faster Wi-Fi network"), callout);
    ways->addWidget(noticeLabel("wifi", faster, callout, primary, this));
    auto* cable = noticeText(tr("Or connect with a USB cable"), callout);
    ways->addWidget(noticeLabel("cable.connector", cable, callout, primary, this));
    column->addLayout(ways);
    lines_ = {headline_, why, forHigh, faster, cable};

    setAccessibleName(texts().join(QStringLiteral(", ")));
}

QStringList SlowWiFiNotice::texts() const {
    QStringList all;
    for (const auto* label : lines_) all << label->text();
    return all;
}

}  // namespace tolvane
