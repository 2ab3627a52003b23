/*
 * Lets the user type a latitude and a longitude and hands them to a callback as numbers. Each edit
 * runs refresh(), which asks valid() whether both fields parse and lie in range, and shows the
 * range message or enables the set button accordingly. confirm() makes the same check again before
 * it closes the sheet and calls back. Text and numbers are converted through QLocale both ways, by
 * decimalText() and parsed(), so the fields take the decimal mark of the locale.
 */
#include "settings/CustomCoordinatesSheet.h"

#include <QtCore/QEvent>
#include <QtCore/QLocale>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <cmath>

#include "common/ScreenRoom.h"
#include "common/Theme.h"

namespace tolvane {

namespace {

// The value in the user's locale with at most six fraction digits.
QString decimalText(double value) {
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    // Rounded to six places and printed with exactly six, then stripped of the zeros that say
    // nothing: 48.8584 becomes "48.858400" and then "48.8584".
    QString text = locale.toString(std::round(value * 1e6) / 1e6, 'f', 6);
    const QString point = locale.decimalPoint();
    if (text.contains(point)) {
        while (text.endsWith(QLatin1Char('0'))) text.chop(1);
        // A whole number has lost all its fraction digits by now: 10 went from "10.000000" to
        // "10.", and the mark goes too.
        if (text.endsWith(point)) text.chop(point.size());
    }
    return text;
}

}  // namespace

CustomCoordinatesSheet::CustomCoordinatesSheet(double latitude, double longitude,
                                               std::function<void(double, double)> apply, QWidget* parent)
    : QDialog(parent),
      apply_(std::move(apply)),
      latitude_(new QLineEdit(decimalText(latitude), this)),
      longitude_(new QLineEdit(decimalText(longitude), this)),
      message_(new QLabel(tr("Latitude goes from \u221290 to 90, longitude from \u2212180 to 180."), this)),
      set_(new QPushButton(tr("Set Location"), this)),
      cancel_(new QPushButton(tr("Cancel"), this)) {
    // Inside the screen as it shows and as the screen changes under it.
    ScreenRoom::keepFitted(this);
    setWindowModality(Qt::WindowModal);
    setWindowTitle(tr("Custom Coordinates"));
    setFixedWidth(320);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);

    auto* title = new QLabel(tr("Custom Coordinates"), this);
    title->setFont(Theme::font(Theme::TextStyle::headline));
    column->addWidget(title);

    auto* form = new QFormLayout;
    latitude_->setAccessibleName(tr("Latitude"));
    longitude_->setAccessibleName(tr("Longitude"));
    form->addRow(tr("Latitude"), latitude_);
    form->addRow(tr("Longitude"), longitude_);
    column->addLayout(form);

    message_->setFont(Theme::font(Theme::TextStyle::caption));
    QPalette red = message_->palette();
    red.setColor(QPalette::WindowText, Theme::color(Theme::Color::red));
    message_->setPalette(red);
    message_->setWordWrap(true);
    column->addWidget(message_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel_);
    buttons->addWidget(set_);
    column->addLayout(buttons);

    // Return is the default button's, Escape the dialog's own reject.
    set_->setDefault(true);
    set_->setAutoDefault(true);
    // A focused auto-default button takes over as a dialog's default; with this off, Cancel
    // doesn't when the focus reaches it.
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(set_, &QPushButton::clicked, this, &CustomCoordinatesSheet::confirm);
    connect(latitude_, &QLineEdit::textChanged, this, &CustomCoordinatesSheet::refresh);
    connect(longitude_, &QLineEdit::textChanged, this, &CustomCoordinatesSheet::refresh);
    // The fields got their text before the signals were connected, so the first state has to be
    // set here.
    refresh();
}

std::optional<double> CustomCoordinatesSheet::parsed(const QLineEdit* field) const {
    bool ok = false;
    // An empty field fails to parse and so counts as no number; the finite check below keeps out
    // infinities and NaN.
    const double value = QLocale().toDouble(field->text().trimmed(), &ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<double> CustomCoordinatesSheet::latitude() const {
    return parsed(latitude_);
}
std::optional<double> CustomCoordinatesSheet::longitude() const {
    return parsed(longitude_);
}

bool CustomCoordinatesSheet::valid() const {
    const auto lat = latitude();
    const auto lon = longitude();
    // The limits themselves are allowed: 90 and -180 pass, 90.000001 doesn't.
    return lat && lon && std::abs(*lat) <= 90 && std::abs(*lon) <= 180;
}

void CustomCoordinatesSheet::refresh() {
    const bool ok = valid();
    message_->setVisible(!ok);
    set_->setEnabled(ok);
}

void CustomCoordinatesSheet::confirm() {
    if (!valid()) return;
    // Read before the sheet closes; the callback runs after accept(), and may be empty.
    const double lat = *latitude();
    const double lon = *longitude();
    accept();
    if (apply_) apply_(lat, lon);
}

void CustomCoordinatesSheet::changeEvent(QEvent* event) {
    // The fields follow the user's locale: a value typed stays the same number.
    if (event->type() == QEvent::LocaleChange) {
        const auto lat = latitude();
        const auto lon = longitude();
        if (lat) latitude_->setText(decimalText(*lat));
        if (lon) longitude_->setText(decimalText(*lon));
    }
    QDialog::changeEvent(event);
}

}  // namespace tolvane
