/*
 * Shows a device's rendered frame over a shadow and a lit or black screen, and falls back to
 * SimulatorDevicePicture when no render can be had. startJobIfNeeded() renders on a background
 * queue, and store() takes the result on the main queue if its job is still the current one.
 * state() is derived from the renderer and the stored render's key, and refresh() makes the child
 * picture, fade, spinner and size agree with it. Whatever changes the key therefore starts the job
 * first and refreshes afterwards. Jobs start only while the widget is visible.
 */
#include "sidebar/SimulatorFramePicture.h"

#include <QtCore/QPointer>
#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>
#include <algorithm>
#include <cmath>
#include <vector>

#include "common/AccessibleRole.h"
#include "common/RenderedImage.h"
#include "foundation/DispatchQueue.h"
#include "foundation/MainQueue.h"
#include "frames/DeviceFrameRenderer.h"
#include "media/RGBAImage.h"
#include "sidebar/BootLogo.h"
#include "sidebar/SimulatorDevicePicture.h"

namespace tolvane {

namespace {

// One pass of a box blur of `radius` pixels over the alpha values, along
// rows (or columns), counting what lies outside as transparent.
void framePictureBoxBlur(std::vector<float>& alpha, int width, int height, int radius, bool rows) {
    // A sliding window keeps the cost per pixel the same for any radius. With radius 1 over 0, 3,
    // 0 the sum starts at 0 + 3 and stays 3 as the window moves, giving 1, 1, 1. The divisor stays
    // 2 * radius + 1 at the ends too, which is what makes the outside count as transparent.
    const int lines = rows ? height : width, length = rows ? width : height;
    const auto at = [&](int line, int i) -> float& {
        return alpha[static_cast<std::size_t>(rows ? line * width + i : i * width + line)];
    };
    // Results wait here until the line is done, because the window still has to subtract the
    // unblurred values behind it.
    std::vector<float> out(static_cast<std::size_t>(length));
    const float scale = 1.0f / static_cast<float>(2 * radius + 1);
    for (int line = 0; line < lines; ++line) {
        float sum = 0;
        for (int i = 0; i <= std::min(radius, length - 1); ++i) sum += at(line, i);
        for (int i = 0; i < length; ++i) {
            out[static_cast<std::size_t>(i)] = sum * scale;
            if (i + radius + 1 < length) sum += at(line, i + radius + 1);
            if (i - radius >= 0) sum -= at(line, i - radius);
        }
        for (int i = 0; i < length; ++i) at(line, i) = out[static_cast<std::size_t>(i)];
    }
}

}  // namespace

SimulatorFramePicture::Renderer SimulatorFramePicture::Renderer::shared() {
    // render is called from a background queue, while isAvailable is asked on the widget's side
    // whenever the state is worked out.
    return {[] { return DeviceFrameRenderer::shared().isAvailable(); },
            [](const DeviceFrame& frame, const FramePictureLayout::RenderSize& size) {
                return DeviceFrameRenderer::shared().render(frame, DeviceFrameRenderer::Layer::all(),
                                                            size.pixelWidth, size.pixelHeight,
                                                            size.pixelsPerMM, size.origin);
            }};
}

SimulatorFramePicture::SimulatorFramePicture(DeviceRecord device, bool booting, double height,
                                             QWidget* parent)
    : QWidget(parent),
      device_(std::move(device)),
      booting_(booting),
      height_(height),
      renderer_(Renderer::shared()),
      frame_(FramePictureLayout::frame(device_)),
      boot_(new BootMotion(this, booting)),
      fadeIn_(new QVariantAnimation(this)) {
    // Heard as the picture it is, of the model the simulator is.
    AccessibleRole::set(this, QAccessible::Graphic);
    // Read from the member, as the parameter has been moved from by now.
    const auto marketing = device_.marketingName();
    setAccessibleName(marketing ? tr("Picture of %1").arg(QString::fromStdString(*marketing))
                                : tr("Picture of the device"));
    fadeIn_->setDuration(200);
    fadeIn_->setEasingCurve(QEasingCurve::OutCubic);
    connect(fadeIn_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        imageOpacity_ = value.toDouble();
        update();
    });
    refresh();
}

SimulatorFramePicture::~SimulatorFramePicture() = default;

void SimulatorFramePicture::setDevice(DeviceRecord device) {
    if (device == device_) return;
    device_ = std::move(device);
    frame_ = FramePictureLayout::frame(device_);
    // The shadow is cached by size alone, and another device may have the same size with a
    // different body, so the cache is dropped.
    shadowFor_ = {};
    startJobIfNeeded();
    refresh();
}

void SimulatorFramePicture::setBooting(bool booting) {
    if (booting == booting_) return;
    booting_ = booting;
    boot_->setBooting(booting);
    refresh();
}

void SimulatorFramePicture::setHeight(double height) {
    if (height == height_) return;
    height_ = height;
    // The render key doesn't include the height, so the same image is kept and scaled when
    // painted; no new job is needed.
    refresh();
}

void SimulatorFramePicture::setRenderer(Renderer renderer) {
    renderer_ = std::move(renderer);
    // The repaint that refresh() asks for can start a job through paintEvent(). A job or render
    // already held for the current key stays in use.
    refresh();
}

std::string SimulatorFramePicture::renderKey() const {
    return FramePictureLayout::renderKey(device_, devicePixelRatioF());
}

SimulatorFramePicture::State SimulatorFramePicture::state() const {
    if (!renderer_.isAvailable()) return State::fallback;
    // A stored render with no image means that rendering failed for this key, which gives the
    // fallback; a render under another key counts as still waiting.
    if (rendered_ && rendered_->key == renderKey()) return rendered_->image ? State::framed : State::fallback;
    return State::waiting;
}

FramePictureLayout::Placement SimulatorFramePicture::placement() const {
    return FramePictureLayout::placement(frame_, height_);
}

QSize SimulatorFramePicture::sizeHint() const {
    // In the fallback the child sets the size, so refresh() must create or update it before asking
    // for this.
    if (state() == State::fallback && drawn_) return drawn_->sizeHint();
    const Size area = placement().area;
    return {static_cast<int>(std::lround(area.width)), static_cast<int>(std::lround(area.height))};
}

void SimulatorFramePicture::refresh() {
    const State now = state();
    if (now == State::fallback) {
        const bool tv = device_.isTV() || FramePictureLayout::isTelevision(device_);
        std::optional<SimulatorDevicePicture::Display> display;
        if (tv)
            display = SimulatorDevicePicture::Display::tv;
        else if (device_.isVision())
            display = SimulatorDevicePicture::Display::vision;
        const auto screen =
            booting_ ? SimulatorDevicePicture::Screen::booting : SimulatorDevicePicture::Screen::lit;
        const SimulatorDevicePicture::Kind kind{device_.isTablet(), device_.isAndroid(), display};
        // The drawn picture keeps its motion through changes of height and
        // boot state; another kind of device gets a new one.
        if (drawn_ && drawn_->kind() != kind) {
            delete drawn_;
            drawn_ = nullptr;
        }
        if (!drawn_) {
            drawn_ = new SimulatorDevicePicture(kind, screen, height_, this);
            drawn_->move(0, 0);
            // A child added to a parent that is already visible stays hidden until it is shown.
            drawn_->show();
        } else {
            drawn_->setScreen(screen);
            drawn_->setHeight(height_);
        }
    } else if (drawn_) {
        delete drawn_;
        drawn_ = nullptr;
    }
    const double target = now == State::framed ? 1 : 0;
    // The fade restarts only when the state changes, so repeated refreshes don't disturb one that
    // is running. It sets out from the present opacity: interrupted at 0.4 on the way in, it goes
    // from 0.4 back to 0 without a jump.
    if (shownState_ != now) {
        fadeIn_->stop();
        if (imageOpacity_ != target) {
            fadeIn_->setStartValue(imageOpacity_);
            fadeIn_->setEndValue(target);
            fadeIn_->start();
        }
        shownState_ = now;
    }
    // In the fallback the child runs its own spinner, so this one is for the framed state alone.
    boot_->setSpinning(isVisible() && booting_ && now == State::framed);
    setFixedSize(sizeHint());
    update();
}

bool SimulatorFramePicture::startJobIfNeeded() {
    // Returns true when a new key has been taken up, even if a kept render makes a job
    // unnecessary, and false when nothing changed. paintEvent() relies on that to refresh once per
    // key.
    if (!isVisible() || !renderer_.isAvailable()) return false;
    std::string key = renderKey();
    if (jobKey_ == key) return false;
    // A new key stops the running job from storing anything.
    jobKey_ = key;
    // The number tells apart two jobs with the same key, as when the widget is hidden and shown
    // again during a render.
    const std::uint64_t job = ++job_;
    // Kept from before (shown again): a failed render isn't tried again.
    if (rendered_ && rendered_->key == key) return true;
    const auto size = FramePictureLayout::renderSize(frame_.bounds(), devicePixelRatioF());
    // The worker gets copies of the render function, frame and size, so later setters can't change
    // them under it. The widget may be gone by the time the render ends, so the pointer is tested
    // on the main queue before use.
    QPointer<SimulatorFramePicture> self(this);
    DispatchQueue::global().async(
        [self, job, key = std::move(key), render = renderer_.render, frame = frame_, size]() mutable {
            std::shared_ptr<const RGBAImage> image;
            try {
                image = render(frame, size);
            } catch (...) {
                image = nullptr;  // the drawn picture shows for this key
            }
            MainQueue::post([self, job, key = std::move(key), image = std::move(image)]() mutable {
                if (self) self->store(job, std::move(key), std::move(image));
            });
        });
    return true;
}

void SimulatorFramePicture::store(std::uint64_t job, std::string key,
                                  std::shared_ptr<const RGBAImage> image) {
    // Say job 3 is running: hiding moves the number to 4 and showing again starts job 5, so the
    // result of job 3 is dropped.
    const bool current = jobKey_ && job == job_;
    if (current) {
        // Converted before the image is moved into the stored render on the next line.
        QImage picture = renderedImage(image);
        rendered_ = Rendered{std::move(key), std::move(image), std::move(picture)};
        refresh();
    }
    // Sent for dropped results too, with false, so a listener hears of each result that reaches a
    // living widget.
    Q_EMIT renderArrived(current);
}

bool SimulatorFramePicture::event(QEvent* event) {
    // Moved to a screen of another scale: the key changes with it.
    if (event->type() == QEvent::ScreenChangeInternal) {
        startJobIfNeeded();
        refresh();
    }
    return QWidget::event(event);
}

void SimulatorFramePicture::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // While hidden no job can start, so a device set in the meantime gets its render from here.
    startJobIfNeeded();
    refresh();
}

void SimulatorFramePicture::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Leaving the screen cancels the job.
    jobKey_.reset();
    // The running render isn't interrupted; its number just no longer matches. rendered_ is kept,
    // so showing the same key again needs no new render.
    ++job_;
    boot_->setSpinning(false);
}

const QImage& SimulatorFramePicture::shadow(const FramePictureLayout::Placement& p) {
    const double scale = devicePixelRatioF();
    const QSizeF size(p.area.width * scale, p.area.height * scale);
    if (size == shadowFor_ && !shadow_.isNull()) return shadow_;
    shadowFor_ = size;
    const int width = std::max(1, static_cast<int>(std::ceil(size.width())));
    const int height = std::max(1, static_cast<int>(std::ceil(size.height())));
    // The body's shape 10 points down, blurred as a shadow of radius 22.
    QImage mask(width, height, QImage::Format_Alpha8);
    // A new QImage holds uninitialised pixels, so the mask must be cleared before the body is
    // drawn into it.
    mask.fill(0);
    {
        QPainter painter(&mask);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(scale, scale);
        const Rect& b = p.shadowBody;
        painter.fillPath(
            roundedRectPath(QRectF(b.minX(), b.minY() + 10, b.width(), b.height()), p.shadowRadius),
            Qt::black);
    }
    // Floats carry the fractions through all six passes, where bytes would round at each one.
    std::vector<float> alpha(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            alpha[static_cast<std::size_t>(y * width + x)] = static_cast<float>(mask.constScanLine(y)[x]);
    // Three box passes each way come close to a Gaussian of σ = radius / 2.
    const int box = std::max(1, static_cast<int>(std::lround(22 * scale / 2 * 0.9)));
    for (int pass = 0; pass < 3; ++pass) {
        framePictureBoxBlur(alpha, width, height, box, true);
        framePictureBoxBlur(alpha, width, height, box, false);
    }
    shadow_ = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(shadow_.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // The shadow is at most 32 percent black: a fully covered 255 becomes 81.6, rounded to
            // 82. Black has no colour to premultiply, so only the alpha varies.
            const int a = std::clamp(
                static_cast<int>(std::lround(alpha[static_cast<std::size_t>(y * width + x)] * 0.32f)), 0,
                255);
            row[x] = qRgba(0, 0, 0, a);
        }
    }
    return shadow_;
}

void SimulatorFramePicture::paintEvent(QPaintEvent*) {
    // A repaint after a move to another display is where a new scale shows.
    if (startJobIfNeeded()) refresh();
    // The state isn't tested, so an earlier picture can still be drawn while it fades out.
    if (imageOpacity_ <= 0 || !rendered_ || rendered_->picture.isNull()) return;
    const auto p = placement();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(imageOpacity_);
    const QRectF area(0, 0, p.area.width, p.area.height);

    // Drawn from back to front: shadow, black body, screen, then the rendered frame, which covers
    // the edges of the shapes beneath it.
    painter.drawImage(area, shadow(p));
    const Rect& body = p.shadowBody;
    painter.fillPath(
        roundedRectPath(QRectF(body.minX(), body.minY(), body.width(), body.height()), p.shadowRadius),
        Qt::black);

    const QRectF screen(p.screen.minX(), p.screen.minY(), p.screen.width(), p.screen.height());
    const QPainterPath surface = roundedRectPath(screen, p.screenRadii);
    if (booting_)
        painter.fillPath(surface, Qt::black);
    else
        painter.fillPath(surface, litScreenGradient(screen));

    painter.drawImage(area, rendered_->picture);

    if (boot_->opacity() > 0) {
        // setOpacity() replaces the earlier value, so the two are multiplied: a logo at 0.5 in a
        // picture at 0.5 is drawn at 0.25.
        painter.setOpacity(imageOpacity_ * boot_->opacity());
        BootLogo(BootLogo::forScreen(screen.width()), device_.isAndroid())
            .paint(painter, screen, boot_->phase());
    }
}

}  // namespace tolvane
