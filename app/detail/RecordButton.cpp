/*
 * Toggles the recording through the media service and draws the button from what that service
 * reports. No recording flag is kept here: `recordingStarted` is asked anew for the size, tooltip
 * and painting, so a recording begun or ended elsewhere shows too. Changes of the recorders and
 * the timer's ticks both lead to `refresh`, which sets the texts, the timer and the width and asks
 * for a repaint.
 */
#include "detail/RecordButton.h"

#include <QtGui/QEnterEvent>
#include <QtGui/QPainter>
#include <algorithm>

#include "appmodel/DeviceSession.h"
#include "appmodel/ScreenMediaService.h"
#include "common/BarButtonStyle.h"
#include "common/CommandKeys.h"
#include "common/Icons.h"
#include "common/Theme.h"
#include "foundation/Clock.h"
#include "foundation/Paths.h"

namespace tolvane {

namespace {
constexpr int recordPadding = 8;
constexpr int recordSpacing = 5;
}  // namespace

RecordButton::RecordButton(std::shared_ptr<ScreenMediaService> media, std::shared_ptr<Clock> clock,
                           std::shared_ptr<DeviceSession> session, QWidget* parent)
    : QAbstractButton(parent), media_(std::move(media)), clock_(std::move(clock)), session_(std::move(session)) {
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    // Only asks for the toggle; the button's look follows when the recorders report a change.
    connect(this, &QAbstractButton::clicked, this,
            [this] { media_->toggleRecording(session_->udid); });
    connect(&tick_, &QTimer::timeout, this, [this] { refresh(); });
    watch_.on(media_->recorders().changed(), [this] { refresh(); });
    refresh();
}

bool RecordButton::recording() const {
    return media_->recordingStarted(session_->udid).has_value();
}

std::string RecordButton::elapsed(std::chrono::system_clock::time_point started,
                                  std::chrono::system_clock::time_point now) {
    // Rounds down, so 67.9 seconds show as 1:07, and a clock set back before the start gives 0:00.
    // Minutes don't roll over into hours: 3600 seconds read 60:00.
    const auto seconds = std::max<long long>(0, std::chrono::floor<std::chrono::seconds>(now - started).count());
    const auto secondsText = std::to_string(seconds % 60);
    return std::to_string(seconds / 60) + ":" + (secondsText.size() < 2 ? "0" : "") + secondsText;
}

QString RecordButton::elapsedText() const {
    const auto started = media_->recordingStarted(session_->udid);
    if (!started) return {};
    return QString::fromStdString(elapsed(*started, clock_->now()));
}

// The width must match the layout in `paintEvent`: padding, symbol, spacing, time, padding. Change
// both together, or the time is cut off or off balance.
QSize RecordButton::sizeHint() const {
    const QString time = elapsedText();
    if (time.isEmpty()) return {34, 28};
    const QFontMetrics metrics(Theme::monospacedFont(Theme::TextStyle::callout));
    const int width = 2 * recordPadding + BarButtonStyle::symbolSize + recordSpacing + metrics.horizontalAdvance(time);
    return {std::max(34, width), 28};
}

void RecordButton::refresh() {
    const auto started = media_->recordingStarted(session_->udid);
    const bool on = started.has_value();
    setToolTip(on ? tr("Stop recording and show the movie") : tr("Record the screen to %1 (%2)")
                                     .arg(QString::fromStdString(paths::shown(paths::recordings())),
                                          keyText(recordingKey())));
    setAccessibleName(on ? tr("Stop Recording") : tr("Record"));
    if (on && !tick_.isActive()) {
        // Ticks fall on whole seconds after the start, when the text changes.
        const auto since = clock_->now() - *started;
        // At 2.3 seconds into the recording this is 300, so the first tick comes after 700 ms. A
        // start that lies ahead of the clock gives a negative value, which counts as 0 and waits
        // the full second.
        const auto intoSecond = std::chrono::duration_cast<std::chrono::milliseconds>(since) % 1000;
        tick_.start(int(1000 - std::max<long long>(0, intoSecond.count())));
    } else if (on) {
        // The first tick lands here with the timer still running, and the shortened first wait
        // gives way to whole seconds.
        tick_.setInterval(1000);
    } else {
        tick_.stop();
    }
    // The fixed size has to follow the text, which gets wider on the way from 9:59 to 10:00 and
    // shrinks back when the recording ends.
    setFixedSize(sizeHint());
    update();
}

void RecordButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QString time = elapsedText();
    // An empty time stands for "not recording", as in `sizeHint`.
    if (time.isEmpty()) {
        BarButtonStyle::paint(painter, rect(), "record.circle", isEnabled(), hovered_, isDown());
        return;
    }
    // The capsule under the pointer as the bar buttons draw it, then the
    // red stop symbol and the running time.
    BarButtonStyle::paint(painter, rect(), "", isEnabled(), hovered_, isDown());
    const int size = BarButtonStyle::symbolSize;
    // Rendered at the screen's pixel ratio so that the symbol stays sharp on high-density
    // displays.
    const QPixmap image =
        Icons::symbol("stop.circle.fill", Theme::color(Theme::Color::red)).pixmap(QSize(size, size), devicePixelRatioF());
    painter.drawPixmap(QRect(recordPadding, (height() - size) / 2, size, size), image);
    painter.setFont(Theme::monospacedFont(Theme::TextStyle::callout));
    painter.setPen(Theme::color(Theme::Color::primary));
    painter.drawText(rect().adjusted(recordPadding + size + recordSpacing, 0, -recordPadding, 0),
                     Qt::AlignVCenter | Qt::AlignLeft, time);
}

void RecordButton::enterEvent(QEnterEvent* event) {
    // Kept by hand because both calls in `paintEvent` take the pointer's state as an argument.
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void RecordButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

}  // namespace tolvane
