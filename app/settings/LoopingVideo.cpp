#include "settings/LoopingVideo.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <algorithm>
#include <cmath>
#include <system_error>
#include <utility>

#include "common/Theme.h"
#include "media/MovieReader.h"
#include "platform/InstallLayout.h"

namespace tolvane {

namespace {

// A picture of the movie as Qt draws it, sharing nothing with the decoder.
QImage videoImage(const RGBAImage& image) {
    return QImage(image.pixels.data(), image.width, image.height, static_cast<qsizetype>(image.bytesPerRow()),
                  QImage::Format_RGBA8888)
        .copy();
}

}  // namespace

LoopingVideo::LoopingVideo(const std::string& resource, const std::string& fileExtension, QWidget* parent)
    : QWidget(parent) {
    // The app's resources sit in share/tolvane beside the program's bin folder.
    using namespace InstallLayout;
    if (auto found = findFile(resource + "." + fileExtension, {{Binary::program, Folder::share}}))
        file_ = std::move(*found);
    setUp();
}

LoopingVideo::LoopingVideo(std::filesystem::path file, QWidget* parent) : QWidget(parent) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(file, ec)) file_ = std::move(file);
    setUp();
}

LoopingVideo::~LoopingVideo() = default;

void LoopingVideo::setUp() {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setMaximumWidth(480);
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &LoopingVideo::advance);
}

void LoopingVideo::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    start();
}

void LoopingVideo::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    stop();
}

// Each showing plays the movie afresh from its start. The movie is a short
// one of the app's own, small enough to decode here, a picture at a time.
void LoopingVideo::start() {
    stop();
    if (!file_) return;
    movie_ = MovieReader::open(*file_);
    if (!movie_ || !decodeAhead()) {
        movie_.reset();
        return;
    }
    advance();
}

void LoopingVideo::stop() {
    timer_.stop();
    movie_.reset();
    picture_ = QImage();
    ahead_ = QImage();
    update();
}

bool LoopingVideo::decodeAhead() {
    // Decoded at the movie's own size: the box is drawn at the screen's
    // scale, which may change as the window moves.
    auto next = movie_->next(0, 0);
    if (!next) {
        // The end, or a picture that can't be decoded: the loop goes on
        // from the start, or stops on the last picture when the start
        // can't be decoded either.
        if (!movie_->rewind() || !(next = movie_->next(0, 0))) return false;
    }
    ahead_ = videoImage(*next->image);
    aheadAt_ = next->time;
    return true;
}

void LoopingVideo::advance() {
    if (!movie_ || ahead_.isNull()) return;
    picture_ = std::exchange(ahead_, QImage());
    shownAt_ = aheadAt_;
    update();
    if (!decodeAhead()) return;
    // The next picture's time after this one; back at the start, one
    // picture's length.
    double wait = aheadAt_ - shownAt_;
    if (!(wait > 0)) wait = movie_->pictureDuration();
    timer_.start(std::clamp(static_cast<int>(std::lround(wait * 1000)), 1, 1000));
}

void LoopingVideo::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 10, 10);
    if (!picture_.isNull()) {
        // Fills the box, cropped so that its proportions don't change.
        painter.save();
        painter.setClipPath(shape);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QSizeF size = QSizeF(picture_.size()).scaled(QRectF(rect()).size(), Qt::KeepAspectRatioByExpanding);
        const QRectF target(QRectF(rect()).center() - QPointF(size.width() / 2, size.height() / 2), size);
        painter.drawImage(target, picture_);
        painter.restore();
    }
    painter.setPen(QPen(Theme::color(Theme::Color::separator), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
}

}  // namespace tolvane
