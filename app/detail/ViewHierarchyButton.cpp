#include "detail/ViewHierarchyButton.h"

#include <QtCore/QEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "analytics/AnalyticsEvent.h"
#include "appmodel/DeviceSession.h"
#include "common/CommandKeys.h"
#include "common/FadingLabel.h"
#include "common/Icons.h"
#include "common/OutsideText.h"
#include "common/Spinner.h"
#include "common/Theme.h"
#include "foundation/MainQueue.h"
#include "foundation/Task.h"
#include "viewcapture/ViewCaptureStore.h"

namespace tolvane {

namespace {

constexpr const char* captureSymbol = "square.3.layers.3d.down.right";

// Closing the popover by clicking elsewhere hides it: the button hears that.
class PopoverHideWatch : public QObject {
  public:
    PopoverHideWatch(QObject* parent, std::function<void()> hidden)
        : QObject(parent), hidden_(std::move(hidden)) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Hide && hidden_) hidden_();
        return QObject::eventFilter(watched, event);
    }

  private:
    std::function<void()> hidden_;
};

}  // namespace

ViewHierarchyButton::ViewHierarchyButton(std::shared_ptr<ViewInspectorStore> store,
                                         std::function<void(const std::string&)> featureUsed,
                                         std::shared_ptr<DeviceSession> session, OpenWindowAction openWindow,
                                         QWidget* parent)
    : BarButton(tr("View Hierarchy"), captureSymbol, QString(), {}, parent),
      store_(std::move(store)),
      featureUsed_(std::move(featureUsed)),
      session_(std::move(session)),
      openWindow_(std::move(openWindow)) {
    connect(this, &QAbstractButton::clicked, this, [this] { press(); });
    connect(&spin_, &QTimer::timeout, this, [this] {
        spinAngle_ = Spinner::nextAngle(spinAngle_);
        update();
    });
    watch_.on(store_->capturesChanged, [this] { refresh(); });
    watch_.on(store_->failuresChanged, [this] { refresh(); });
    watch_.on(session_->status().changed(), [this] { refresh(); });
    // The change reactions start from what shows now.
    wasCapturing_ = capturing();
    lastFailure_ = failure();
    refresh();
}

ViewHierarchyButton::~ViewHierarchyButton() {
    // Before the members go: hiding the popover as it is deleted reaches
    // the button.
    if (popover_) {
        QWidget* popup = popover_;
        popover_ = nullptr;
        delete popup;
    }
}

bool ViewHierarchyButton::capturing() const {
    return store_->isCapturing(session_->udid);
}

std::optional<std::string> ViewHierarchyButton::failure() const {
    const auto& failures = store_->failures();
    const auto found = failures.find(session_->udid);
    if (found == failures.end()) return std::nullopt;
    return found->second;
}

void ViewHierarchyButton::refresh() {
    const auto& captures = store_->captures();
    const auto running = captures.find(session_->udid);
    const bool now = running != captures.end();
    setEnabled(!now && session_->acceptsInput());
    OutsideText::setToolTip(this, now ? QString::fromStdString(running->second.status)
                   : tr("Inspect the app in front in 3D: its views, layout and constraints (%1)")
                         .arg(keyText(inspectViewHierarchyKey())));
    if (now && !spin_.isActive())
        spin_.start(Spinner::stepMilliseconds);
    else if (!now)
        spin_.stop();

    const auto failed = failure();
    if (now != wasCapturing_) {
        wasCapturing_ = now;
        if (now)
            setShowsStatus(true);
        else if (!failed)
            setShowsStatus(false);
    }
    if (failed != lastFailure_) {
        lastFailure_ = failed;
        if (failed) setShowsStatus(true);
    }
    if (showsStatus_) rebuildPopover();
    update();
}

void ViewHierarchyButton::press() {
    if (featureUsed_) featureUsed_(std::string(rawValue(AnalyticsFeature::viewHierarchy)));
    setShowsStatus(true);
    const auto pressed = ++presses_;
    std::weak_ptr<ViewInspectorStore> store = store_;
    const auto engine = session_->engine;
    const auto udid = session_->udid;
    QPointer<ViewHierarchyButton> self = this;
    // The capture waits on the device off the main thread; the store moves
    // its own changes to the main thread.
    Task<>::detached(
        [store, engine, udid, self, pressed] {
            auto held = store.lock();
            if (!held || !engine) return;
            const auto id = held->capture(*engine);
            MainQueue::post([self, id, udid, store, pressed] {
                if (!self) return;
                // The store ends the capture before this word arrives: by
                // then a new press, or a capture started elsewhere, may own
                // the popover, and this capture's end must not close it.
                const bool ownsPopover = pressed == self->presses_ && !self->capturing();
                if (id) {
                    if (ownsPopover) self->setShowsStatus(false);
                    if (self->openWindow_)
                        self->openWindow_(QStringLiteral("viewHierarchy"),
                                          QString::fromStdString(id->string()));
                    return;
                }
                if (!ownsPopover) return;
                auto held = store.lock();
                self->setShowsStatus(held && held->failures().contains(udid));
            });
        },
        "tolvane.detail.view-hierarchy");
}

void ViewHierarchyButton::closeStatus() {
    setShowsStatus(false);
    store_->dismissFailure(session_->udid);
}

void ViewHierarchyButton::setShowsStatus(bool shows) {
    if (shows == showsStatus_) {
        if (shows) rebuildPopover();
        return;
    }
    showsStatus_ = shows;
    if (!shows) {
        if (popover_) {
            QWidget* closing = popover_;
            popover_ = nullptr;
            closing->hide();
            closing->deleteLater();
        }
        return;
    }
    rebuildPopover();
}

void ViewHierarchyButton::rebuildPopover() {
    const auto failed = failure();
    const auto& captures = store_->captures();
    const auto running = captures.find(session_->udid);
    const QString progress =
        running != captures.end() ? QString::fromStdString(running->second.status) : tr("Starting…");
    if (popover_ && status_ && !failed) {
        // Still the progress: only its text moves on.
        status_->setText(progress);
        return;
    }
    if (!popover_) {
        auto* popup = new QWidget(this, Qt::Popup | Qt::FramelessWindowHint);
        popup->setAttribute(Qt::WA_DeleteOnClose, false);
        popup->setFixedWidth(340);
        QPointer<QWidget> guarded = popup;
        popup->installEventFilter(new PopoverHideWatch(popup, [this, guarded] {
            // A click elsewhere: the popover goes, the failure stays.
            if (guarded && guarded == popover_) {
                popover_ = nullptr;
                showsStatus_ = false;
                guarded->deleteLater();
            }
        }));
        new QVBoxLayout(popup);
        popover_ = popup;
    }
    auto* layout = static_cast<QVBoxLayout*>(popover_->layout());
    while (auto* item = layout->takeAt(0)) {
        if (auto* widget = item->widget()) {
            // Out of the popover at once: until it is deleted, the old
            // content would still show under the new one, and be found in it.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);
    status_ = nullptr;

    auto* content = new QWidget(popover_);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    auto* badge = new QLabel(content);
    badge->setObjectName(QStringLiteral("captureBadge"));
    badge->setFixedSize(30, 30);
    badge->setAlignment(Qt::AlignCenter);
    const QColor tint = failed ? Theme::color(Theme::Color::orange) : Theme::color(Theme::Color::accent);
    badge->setStyleSheet(QStringLiteral("background-color: %1; border-radius: 7px;").arg(tint.name()));
    badge->setPixmap(
        Icons::symbol(failed ? "exclamationmark.triangle.fill" : captureSymbol, Qt::white).pixmap(15, 15));
    header->addWidget(badge);
    auto* title = new QLabel(
        failed ? tr("Couldn't Capture the View Hierarchy") : tr("Capturing the View Hierarchy"), content);
    title->setObjectName(QStringLiteral("captureTitle"));
    title->setFont(Theme::font(Theme::TextStyle::headline));
    // The popover's width is fixed: a long title wraps rather than being cut.
    title->setWordWrap(true);
    header->addWidget(title, 1);
    column->addLayout(header);

    if (failed) {
        auto* text = new QLabel(QString::fromStdString(*failed), content);
        text->setObjectName(QStringLiteral("captureFailure"));
        text->setWordWrap(true);
        text->setFont(Theme::font(Theme::TextStyle::callout));
        Theme::setForeground(text, Theme::Color::secondary);
        column->addWidget(text);
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        auto* ok = new QPushButton(tr("OK"), content);
        ok->setDefault(true);
        ok->setAutoDefault(true);
        connect(ok, &QPushButton::clicked, this, [this] { closeStatus(); });
        row->addWidget(ok);
        column->addLayout(row);
        ok->setFocus();
    } else {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        row->addWidget(new Spinner(16, content));
        auto* status = new FadingLabel(progress, content);
        status_ = status;
        status->setObjectName(QStringLiteral("captureStatus"));
        status->setFont(Theme::font(Theme::TextStyle::callout));
        Theme::setForeground(status, Theme::Color::secondary);
        row->addWidget(status, 1);
        column->addLayout(row);
    }
    layout->addWidget(content);
    popover_->adjustSize();
    // Above the button, its arrow on the button's top edge.
    const QPoint top = mapToGlobal(QPoint(width() / 2, 0));
    popover_->move(top.x() - popover_->width() / 2, top.y() - popover_->height());
    if (!popover_->isVisible()) popover_->show();
}

void ViewHierarchyButton::paintEvent(QPaintEvent* event) {
    if (!capturing()) {
        BarButton::paintEvent(event);
        return;
    }
    QPainter painter(this);
    Spinner::drawArc(painter, QRectF(width() / 2.0 - 7, height() / 2.0 - 7, 14, 14), spinAngle_);
}

}  // namespace tolvane
