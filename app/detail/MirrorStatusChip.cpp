#include "detail/MirrorStatusChip.h"

#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "appmodel/DeviceSession.h"
#include "common/Icons.h"
#include "common/OutsideText.h"
#include "common/PaneToggle.h"
#include "common/PopupButtonAccessible.h"
#include "common/Spring.h"
#include "common/StatusDot.h"
#include "common/Theme.h"
#include "detail/MirrorStatusText.h"
#include "foundation/Localization.h"

namespace tolvane {

namespace {

constexpr int chipHeight = 38;
constexpr int chipTextPadding = 14;
constexpr int chipSpacing = 7;
constexpr int chipMaxStatusWidth = 220;
constexpr int chipDot = 8;
constexpr int chipMark = 15;
constexpr auto agentWindow = std::chrono::seconds(4);

QString chipQ(const std::string& text) { return QString::fromStdString(text); }

MirrorStatusChip::PopoverViews& chipPopoverViews() {
    static MirrorStatusChip::PopoverViews views;
    return views;
}

// The popover's window: frameless, closing on a click outside it.
QWidget* chipPopup(QWidget* anchor) {
    auto* popup = new QWidget(anchor, Qt::Popup | Qt::FramelessWindowHint);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    return popup;
}

}  // namespace

void MirrorStatusChip::setPopoverViews(PopoverViews views) {
    chipPopoverViews() = std::move(views);
}

MirrorStatusChip::MirrorStatusChip(std::shared_ptr<DeviceSession> session, bool showsText, QWidget* parent)
    : QAbstractButton(parent), session_(std::move(session)), showsText_(showsText) {
    // Its popover is read under it, where a screen reader finds it.
    PopupButtonAccessible::cover("tolvane::MirrorStatusChip");
    setFocusPolicy(Qt::TabFocus);
    agentEnds_.setSingleShot(true);
    connect(&agentEnds_, &QTimer::timeout, this, [this] { refresh(); });
    connect(this, &QAbstractButton::clicked, this, [this] {
        setPopover(popover_ == Popover::details ? std::nullopt : std::optional(Popover::details));
    });
    watch_.on(session_->status().changed(), [this] { refresh(); });
    watch_.on(session_->fps().changed(), [this] { refresh(); });
    watch_.on(session_->frameSize().changed(), [this] { refresh(); });
    watch_.on(session_->lastAgentAction().changed(), [this] { refresh(); });
    watch_.on(session_->device().changed(), [this] { refresh(); });
    resize_ = new QVariantAnimation(this);
    resize_->setStartValue(0.0);
    resize_->setEndValue(1.0);
    resize_->setDuration(static_cast<int>(Spring{}.settleSeconds() * 1000));
    connect(resize_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const double t = value.toDouble() * Spring{}.settleSeconds();
        const int target = sizeHint().width();
        const int width =
            static_cast<int>(std::lround(resizeFrom_ + (target - resizeFrom_) * Spring{}.progress(t)));
        setFixedSize(std::max(chipHeight, width), chipHeight);
    });
    connect(resize_, &QVariantAnimation::finished, this, [this] { setFixedSize(sizeHint()); });
    refresh();
}

bool MirrorStatusChip::isResizing() const {
    return resize_ && resize_->state() == QAbstractAnimation::Running;
}

MirrorStatusChip::~MirrorStatusChip() {
    if (auto* popup = popoverWindow_) {
        popoverWindow_ = nullptr;
        popup->disconnect(this);
        delete popup;
    }
}

QSize MirrorStatusChip::sizeHint() const {
    const auto text = MirrorStatusText::of(*session_, std::chrono::system_clock::now());
    if (!showsText_) return {chipHeight, chipHeight};
    const QFontMetrics metrics(Theme::font(Theme::TextStyle::callout));
    int width = text.agentDriving ? chipMark : chipDot;
    const QString words = text.agentDriving ? tr("Agent is driving") : chipQ(text.status);
    width += chipSpacing + std::min(metrics.horizontalAdvance(words), chipMaxStatusWidth);
    if (!text.agentDriving && text.inputBlocked) width += chipSpacing + chipMark;
    if (!text.agentDriving && text.slowWiFi) width += chipSpacing + chipMark;
    return {std::max(chipHeight, width + 2 * chipTextPadding), chipHeight};
}

void MirrorStatusChip::refresh() {
    const auto now = std::chrono::system_clock::now();
    const auto text = MirrorStatusText::of(*session_, now);
    OutsideText::setToolTip(this, chipQ(text.help));
    setAccessibleName(chipQ(text.accessibleLabel));
    setAccessibleDescription(chipQ(text.summary));
    // Redraw when the agent's window closes, even if nothing else changes.
    agentEnds_.stop();
    if (const auto& last = session_->lastAgentAction().get(); last && now < *last + agentWindow)
        agentEnds_.start(int(std::chrono::duration_cast<std::chrono::milliseconds>(*last + agentWindow - now).count()) + 1);
    // The agent's mark coming or going glides the chip to its new width on
    // a spring; other changes take it at once.
    const bool glides =
        agentDriving_ && *agentDriving_ != text.agentDriving && isVisible() && sizeHint().width() != width();
    agentDriving_ = text.agentDriving;
    if (glides) {
        resizeFrom_ = width();
        resize_->stop();
        resize_->start();
    } else if (!isResizing()) {
        setFixedSize(sizeHint());
    }
    updateGeometry();
    update();
    checkSlowWiFi();
}

void MirrorStatusChip::paintEvent(QPaintEvent*) {
    const auto text = MirrorStatusText::of(*session_, std::chrono::system_clock::now());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor glass = Theme::color(Theme::Color::windowBackground);
    glass.setAlphaF(0.86);
    painter.setPen(QPen(Theme::color(Theme::Color::separator), 1));
    painter.setBrush(glass);
    painter.drawRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);

    const int mid = height() / 2;
    int x = showsText_ ? chipTextPadding : 0;
    const auto mark = [&](const char* symbol, Theme::Color colour) {
        const QPixmap image =
            Icons::symbol(symbol, Theme::color(colour)).pixmap(QSize(chipMark, chipMark), devicePixelRatioF());
        const int left = showsText_ ? x : (width() - chipMark) / 2;
        painter.drawPixmap(QRect(left, mid - chipMark / 2, chipMark, chipMark), image);
        x = left + chipMark + chipSpacing;
    };
    painter.setFont(Theme::font(Theme::TextStyle::callout));
    const auto words = [&](const QString& line) {
        const QFontMetrics metrics(painter.font());
        const QString shown = metrics.elidedText(line, Qt::ElideRight, chipMaxStatusWidth);
        const int w = std::min(metrics.horizontalAdvance(shown), chipMaxStatusWidth);
        painter.setPen(Theme::color(Theme::Color::primary));
        painter.drawText(QRect(x, 0, w, height()), Qt::AlignVCenter | Qt::AlignLeft, shown);
        x += w + chipSpacing;
    };
    if (text.agentDriving) {
        mark("sparkles", Theme::Color::purple);
        if (showsText_) words(tr("Agent is driving"));
        return;
    }
    const int left = showsText_ ? x : (width() - chipDot) / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(PhaseDot::paint(PhaseDot::of(session_->status().get().phase).colour));
    painter.drawEllipse(QRect(left, mid - chipDot / 2, chipDot, chipDot));
    x = left + chipDot + chipSpacing;
    if (!showsText_) return;
    words(chipQ(text.status));
    if (text.inputBlocked) mark("hand.raised.slash", Theme::Color::orange);
    if (text.slowWiFi) mark("wifi.exclamationmark", Theme::Color::orange);
}

void MirrorStatusChip::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange) checkSlowWiFi();
    QAbstractButton::changeEvent(event);
}

void MirrorStatusChip::showEvent(QShowEvent* event) {
    QAbstractButton::showEvent(event);
    lastKey_ = false;
    checkSlowWiFi();
}

bool MirrorStatusChip::slowWiFiKey() const {
    return session_->acceptsInput() && session_->status().get().slowWiFi && isVisible() && isActiveWindow();
}

void MirrorStatusChip::checkSlowWiFi() {
    // Only a change of the key gives the notice a chance to open.
    const bool key = slowWiFiKey();
    if (key == lastKey_) return;
    lastKey_ = key;
    if (key && !session_->slowWiFiAlerted && !popover_) setPopover(Popover::slowWiFi);
}

void MirrorStatusChip::setPopover(std::optional<Popover> popover) {
    // The old window goes later, perhaps only with the chip's children,
    // when the chip is no chip any more: its end is no longer the chip's
    // to hear.
    if (auto* old = popoverWindow_) {
        popoverWindow_ = nullptr;
        old->disconnect(this);
        old->close();
    }
    popover_ = popover;
    if (!popover) return;

    auto* popup = chipPopup(this);
    auto* column = new QVBoxLayout(popup);
    const auto& views = chipPopoverViews();
    if (*popover == Popover::details && views.details) {
        column->setContentsMargins(0, 0, 0, 0);
        QPointer<QWidget> window = popup;
        column->addWidget(views.details(
            session_, inspectorSwitch(this),
            [window] {
                if (window) window->close();
            },
            popup));
    } else if (*popover == Popover::details) {
        // The stream's and the device's details, as the live report has them.
        column->setContentsMargins(14, 14, 14, 14);
        auto* details = new QLabel(chipQ(session_->diagnosticsText(std::chrono::system_clock::now())), popup);
        details->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(details);
    } else {
        column->setContentsMargins(16, 16, 16, 16);
        column->setSpacing(12);
        popup->setFixedWidth(270);
        if (views.slowWiFiNotice) {
            column->addWidget(views.slowWiFiNotice(popup));
        } else {
            auto* notice = new QLabel(popup);
            notice->setWordWrap(true);
            notice->setTextFormat(Qt::PlainText);
            notice->setText(tr("Slow Wi-Fi") + "\n" + tr("Mirroring in lower quality to keep it smooth.") +
                            "\n\n" + tr("For high quality:") + "\n" + tr("Use a faster Wi-Fi network") +
                            "\n" + tr("Or connect with a USB cable"));
            notice->setAccessibleName(notice->text());
            column->addWidget(notice);
        }
        auto* ok = new QPushButton(tr("OK"), popup);
        ok->setDefault(true);
        ok->setAutoDefault(true);
        connect(ok, &QPushButton::clicked, popup, &QWidget::close);
        column->addWidget(ok, 0, Qt::AlignRight);
        session_->slowWiFiAlerted = true;
    }
    // Closed by a click outside, by OK or Return: no popover any more.
    connect(popup, &QObject::destroyed, this, [this, popup] {
        if (popoverWindow_ != popup) return;
        popoverWindow_ = nullptr;
        popover_.reset();
    });
    popoverWindow_ = popup;
    popup->adjustSize();
    // Above the chip, its arrow side at the chip's top edge.
    const QPoint top = mapToGlobal(QPoint(width() / 2, 0));
    popup->move(top.x() - popup->width() / 2, top.y() - popup->height() - 4);
    popup->show();
}

}  // namespace tolvane
