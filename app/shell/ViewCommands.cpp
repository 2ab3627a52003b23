/*
 * Five checkable or plain actions are made once, put into a menu by addItems, and kept in step
 * with whatever menuValues gives for the parent object. refresh is the one place where their state
 * is worked out: it re-reads the focused values, moves the canvas and mirror watches to them, then
 * sets the enabled states and the check mark. The triggers read the focused values afresh, and in
 * each of them a mirror comes before a canvas. With neither focused, a zoom trigger does nothing.
 */
#include "shell/ViewCommands.h"

#include <QtGui/QAction>
#include <QtGui/QKeySequence>
#include <QtWidgets/QMenu>

#include "canvas/DeviceCanvas.h"
#include "common/CommandKeys.h"
#include "common/FocusedValues.h"
#include "devices/DeviceRecord.h"
#include "mirror/MirrorZoom.h"

namespace tolvane {

namespace {

// Listening needs a non-const Signal, while the canvas hands out const Observables. The cast
// serves only to subscribe; the value is not written through it.
template <class T>
Signal<T>& observed(const Observable<T>& value) {
    return const_cast<Observable<T>&>(value).changed;
}

}  // namespace

double ViewCommands::zoomedIn(double current) {
    return MirrorZoom::stepAbove(current);
}

double ViewCommands::zoomedOut(double current) {
    return MirrorZoom::stepBelow(current);
}

// The setting holds a reference to its ModelProperty, so that property must outlive this object.
ViewCommands::ViewCommands(DeviceFrameSetting deviceFrame, QObject* parent)
    : QObject(parent), deviceFrame_(std::move(deviceFrame)) {
    zoomIn_ = new QAction(tr("Zoom In"), this);
    zoomIn_->setShortcut(zoomInKey());
    connect(zoomIn_, &QAction::triggered, this, [this] { zoom(true); });

    zoomOut_ = new QAction(tr("Zoom Out"), this);
    zoomOut_->setShortcut(zoomOutKey());
    connect(zoomOut_, &QAction::triggered, this, [this] { zoom(false); });

    actualSize_ = new QAction(tr("Actual Size"), this);
    actualSize_->setShortcut(actualSizeKey());
    connect(actualSize_, &QAction::triggered, this, [this] {
        const auto values = menuValues(QObject::parent());
        if (values.mirrorZoom)
            values.mirrorZoom->setScale(1.0);
        else if (values.deviceCanvas)
            values.deviceCanvas->actualSize();
    });

    zoomToFit_ = new QAction(tr("Zoom to Fit"), this);
    zoomToFit_->setShortcut(zoomToFitKey());
    connect(zoomToFit_, &QAction::triggered, this, [this] {
        const auto values = menuValues(QObject::parent());
        // A mirror takes no scale at all, rather than a number, to mean fitting.
        if (values.mirrorZoom)
            values.mirrorZoom->setScale(std::nullopt);
        else if (values.deviceCanvas)
            values.deviceCanvas->fit(true, false);
    });

    showDeviceFrame_ = new QAction(tr("Show Device Frame"), this);
    showDeviceFrame_->setCheckable(true);
    // Listens to triggered, not toggled: setChecked in refresh emits no triggered, so showing the
    // setting never writes it back.
    connect(showDeviceFrame_, &QAction::triggered, this, [this](bool on) {
        deviceFrame_.set(on);
        // The click has already flipped the check mark; this puts it back to what the setting
        // really holds.
        refresh();
    });

    watch_.on(focusedValuesChanged(), [this] { refresh(); });
    watch_.on(deviceFrame_.shown.changed(), [this] { refresh(); });
    // Sets the first states and the first focused watches, before any change is signalled.
    refresh();
}

ViewCommands::~ViewCommands() = default;

// The menu doesn't own the actions, which stay children of this object.
void ViewCommands::addItems(QMenu* view) {
    view->addSeparator();
    view->addAction(zoomIn_);
    view->addAction(zoomOut_);
    view->addAction(actualSize_);
    view->addAction(zoomToFit_);
    view->addSeparator();
    view->addAction(showDeviceFrame_);
    view->addSeparator();
    connect(view, &QMenu::aboutToShow, this, &ViewCommands::refresh);
}

void ViewCommands::zoom(bool in) {
    const auto values = menuValues(QObject::parent());
    if (const auto& mirror = values.mirrorZoom) {
        mirror->setScale(in ? zoomedIn(mirror->current()) : zoomedOut(mirror->current()));
    } else if (const auto& canvas = values.deviceCanvas) {
        if (in)
            canvas->zoomIn();
        else
            canvas->zoomOut();
    }
}

void ViewCommands::watchFocused(const std::shared_ptr<MirrorZoom>& zoom, const std::shared_ptr<DeviceCanvas>& canvas) {
    // refresh comes here on every signal, so an unchanged pair keeps its subscriptions. Going from
    // a mirror to nothing differs, and clears them.
    if (watchedZoom_.lock() == zoom && watchedCanvas_.lock() == canvas) return;
    focusedWatch_.clear();
    watchedZoom_ = zoom;
    watchedCanvas_ = canvas;
    if (zoom) focusedWatch_.on(zoom->changed, [this] { refresh(); });
    if (canvas) {
        focusedWatch_.on(observed(canvas->canZoomIn()), [this] { refresh(); });
        focusedWatch_.on(observed(canvas->canZoomOut()), [this] { refresh(); });
    }
}

void ViewCommands::refresh() {
    const auto values = menuValues(QObject::parent());
    watchFocused(values.mirrorZoom, values.deviceCanvas);
    // A focused mirror decides, even beside a focused canvas.
    bool canIn = false, canOut = false;
    if (const auto& mirror = values.mirrorZoom) {
        canIn = mirror->canZoomIn();
        canOut = mirror->canZoomOut();
    } else if (const auto& canvas = values.deviceCanvas) {
        canIn = canvas->canZoomIn();
        canOut = canvas->canZoomOut();
    }
    // These two need only a target: a canvas that can't zoom in further disables Zoom In, yet
    // Actual Size stays enabled.
    const bool anything = values.mirrorZoom || values.deviceCanvas;
    zoomIn_->setEnabled(canIn);
    zoomOut_->setEnabled(canOut);
    actualSize_->setEnabled(anything);
    zoomToFit_->setEnabled(anything);
    showDeviceFrame_->setChecked(deviceFrame_.shown.get());
}

}  // namespace tolvane
