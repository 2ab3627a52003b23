#include "devicepanel/SlowConnectingHint.h"

#include <QtCore/QPointer>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "common/MainQueueBridge.h"
#include "common/Theme.h"
#include "foundation/Clock.h"

namespace tolvane {

SlowConnectingHint::SlowConnectingHint(std::function<void(const std::string& udid)> reconnect,
                                       std::string udid, QWidget* parent)
    : QWidget(parent), reconnectDevice_(std::move(reconnect)), udid_(std::move(udid)) {
    setObjectName(QStringLiteral("slowConnectingHint"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    text_ = new QLabel(tr("This is taking longer than usual."), this);
    text_->setAlignment(Qt::AlignHCenter);
    text_->setFont(Theme::font(Theme::TextStyle::callout));
    Theme::setForeground(text_, Theme::Color::secondary);
    column->addWidget(text_, 0, Qt::AlignHCenter);
    reconnect_ = new QPushButton(tr("Reconnect"), this);
    column->addWidget(reconnect_, 0, Qt::AlignHCenter);
    connect(reconnect_, &QPushButton::clicked, this, [this] { reconnectDevice_(udid_); });
    setSlow(false);
}

SlowConnectingHint::~SlowConnectingHint() {
    waiting_.cancel();
}

void SlowConnectingHint::setUDID(std::string udid) {
    if (udid == udid_) return;
    udid_ = std::move(udid);
    if (isVisible()) startWaiting();
}

void SlowConnectingHint::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    startWaiting();
}

void SlowConnectingHint::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    ++generation_;
    waiting_.cancel();
    setSlow(false);
}

void SlowConnectingHint::startWaiting() {
    waiting_.cancel();
    setSlow(false);
    const int generation = ++generation_;
    QPointer<QObject> guard(this);
    // Counted from now, however soon the wait itself starts.
    auto clock = Clock::shared();
    const auto deadline = deadlineAfter(clock->monotonic(), delay);
    waiting_ = Task<>::detached(
        [guard, generation, clock, deadline] {
            try {
                clock->sleepUntil(deadline);
            } catch (const CancellationError&) {
                return;
            }
            onMainThread(guard, [guard, generation] {
                auto* hint = static_cast<SlowConnectingHint*>(guard.data());
                if (hint && hint->generation_ == generation) hint->setSlow(true);
            });
        },
        "tolvane.slow-connecting");
}

void SlowConnectingHint::setSlow(bool slow) {
    slow_ = slow;
    text_->setVisible(slow);
    reconnect_->setVisible(slow);
}

}  // namespace tolvane
