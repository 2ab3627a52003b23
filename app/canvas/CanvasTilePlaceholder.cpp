#include "canvas/CanvasTilePlaceholder.h"

#include <cmath>

#include <QtGui/QContextMenuEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "appmodel/AppModel.h"
#include "appmodel/DeviceJobsService.h"
#include "canvas/CanvasTileLayout.h"
#include "common/Icons.h"
#include "common/OutsideText.h"
#include "common/Theme.h"
#include "devices/DeviceIssue.h"
#include "registry/DeviceRegistry.h"

namespace tolvane {

CanvasTilePlaceholder::CanvasTilePlaceholder(std::shared_ptr<AppModel> model, std::string udid, QWidget* parent)
    : QWidget(parent),
      model_(model),
      udid_(std::move(udid)),
      symbol_(new QLabel(this)),
      progress_(new QProgressBar(this)),
      title_(new OutsideTextLabel(this)),
      button_(new QPushButton(this)) {
    setAttribute(Qt::WA_NoSystemBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    column->addStretch();
    symbol_->setAlignment(Qt::AlignCenter);
    column->addWidget(symbol_, 0, Qt::AlignHCenter);
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setMaximumWidth(60);
    column->addWidget(progress_, 0, Qt::AlignHCenter);
    title_->setAlignment(Qt::AlignCenter);
    title_->setLineLimit(titleLineLimit);
    title_->setFont(Theme::font(Theme::TextStyle::callout));
    Theme::setForeground(title_, Theme::Color::secondary);
    column->addWidget(title_);
    column->addWidget(button_, 0, Qt::AlignHCenter);
    column->addStretch();
    connect(button_, &QPushButton::clicked, this, [this] {
        // The action changes the model, which gives the card a new action
        // while this one runs: run a copy.
        const auto action = action_;
        if (action) action();
    });
    if (model) {
        watch_.on(model->registry()->allDevicesChanged(), [this] { refresh(); });
        watch_.on(model->detachedChanged, [this] { refresh(); });
        watch_.on(model->stoppedUDIDs().changed(), [this] { refresh(); });
        watch_.on(model->simulatorsStarting().changed(), [this] { refresh(); });
        watch_.on(model->sessionsChanged, [this] { refresh(); });
    }
    refresh();
}

CanvasTilePlaceholder::Content CanvasTilePlaceholder::content(const std::optional<DeviceRecord>& device) const {
    Content content;
    auto model = model_.lock();
    if (!device || !model) {
        content.title = tr("Not connected");
        return content;
    }
    const std::string udid = udid_;
    std::weak_ptr<AppModel> weak = model_;
    if (model->detachedUDIDs.count(udid)) {
        content.title = tr("In its own window");
        content.actionTitle = tr("Show Window");
        content.action = [this, udid] {
            if (openWindow) openWindow(deviceWindowScene, QString::fromStdString(udid));
        };
        return content;
    }
    if (!device->isVirtual() || device->isConnected()) {
        const auto issue = model->issue(*device);
        if (model->stoppedUDIDs().get().count(udid)) {
            content.title = tr("Mirroring stopped");
            content.actionTitle = tr("View Screen");
            content.action = [weak, udid] {
                if (auto m = weak.lock()) m->startMirroring(udid);
            };
        } else if (!device->isVirtual() && !device->isConnected() && !issue) {
            content.title = tr("Not connected");
            content.actionTitle = tr("Reconnect");
            content.action = [weak, udid] {
                if (auto m = weak.lock()) m->reconnect(udid);
            };
        } else if (issue) {
            content.title = QString::fromStdString(issue->label(OutsideText::named(*device)).localized);
            content.actionTitle = tr("Show Details");
            content.action = [weak, udid] {
                if (auto m = weak.lock()) {
                    m->setShowsCanvas(false);
                    m->select(udid);
                }
            };
        } else {
            content.title = tr("Connecting…");
            content.showsProgress = true;
        }
        return content;
    }
    const bool booting = (device->simulator && device->simulator->state == SimulatorState::booting) ||
                         (device->emulator && device->emulator->isRunning());
    if (model->simulatorsStarting().get().count(udid) || booting) {
        content.title = tr("Starting…");
        content.showsProgress = true;
        return content;
    }
    content.title = tr("Shut down", "A simulator's state");
    content.actionTitle = tr("Start");
    const bool emulator = device->isEmulator();
    content.action = [weak, udid, emulator, record = *device] {
        auto m = weak.lock();
        if (!m) return;
        // The start runs on the model's own task and reports its own failure.
        AppModel* app = m.get();
        app->deviceJobs().run(record, std::nullopt, [app, udid, emulator] {
            if (emulator)
                app->startEmulator(udid, false, false);
            else
                app->startSimulator(udid, false, false, std::nullopt);
        });
    };
    return content;
}

void CanvasTilePlaceholder::refresh() {
    auto model = model_.lock();
    const auto device = model ? model->registry()->device(udid_) : std::nullopt;
    const Content now = content(device);
    title_->setOutsideText(now.title);
    progress_->setVisible(now.showsProgress);
    button_->setVisible(now.actionTitle.has_value());
    if (now.actionTitle) button_->setText(*now.actionTitle);
    action_ = now.action;
    const std::string symbol = device ? device->symbolName() : std::string("iphone");
    symbol_->setPixmap(Icons::symbol(symbol, Theme::color(Theme::Color::secondary)).pixmap(26, 26));
}

void CanvasTilePlaceholder::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), CanvasTileLayout::cornerRadius,
                        CanvasTileLayout::cornerRadius);
    QColor fill = Theme::color(Theme::Color::separator);
    fill.setAlphaF(fill.alphaF() * 0.5);
    painter.fillPath(card, fill);
    painter.setPen(QPen(Theme::color(Theme::Color::separator), 1));
    painter.drawPath(card);
}

void CanvasTilePlaceholder::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    std::weak_ptr<AppModel> weak = model_;
    const std::string udid = udid_;
    menu.addAction(tr("Remove from Canvas"), [weak, udid] {
        if (auto model = weak.lock()) model->removeFromCanvas(udid, true);
    });
    menu.exec(event->globalPos());
}

void CanvasTilePlaceholder::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    pressedAt_ = event->globalPosition();
    dragging_ = false;
}

void CanvasTilePlaceholder::mouseMoveEvent(QMouseEvent* event) {
    if (!pressedAt_ || !event->buttons().testFlag(Qt::LeftButton)) return;
    const QPointF translation = event->globalPosition() - *pressedAt_;
    if (!dragging_ && std::hypot(translation.x(), translation.y()) < 3) return;
    dragging_ = true;
    if (onDrag) onDrag(translation);
}

void CanvasTilePlaceholder::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressedAt_) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    pressedAt_.reset();
    if (dragging_) {
        dragging_ = false;
        if (onDrag) onDrag(std::nullopt);
        return;
    }
    if (onSelect) onSelect();
}

}  // namespace tolvane
