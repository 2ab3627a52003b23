/*
 * Shows one stored snapshot of a view tree in a window and swaps in newer ones on request. The
 * window starts with a placeholder; its first show looks the snapshot up in the store, makes the
 * model and puts the inspector view in the placeholder's place. After that, toolbar actions write
 * to the model, and signals from the model and the store lead back to refreshToolbar, which sets
 * the actions from the model again. Refresh captures in a detached task and returns to the main
 * queue to replace the model's snapshot or show a failure.
 */
#include "hierarchy/HierarchyWindow.h"

#include <QtCore/QDateTime>
#include <QtCore/QLocale>
#include <QtGui/QActionGroup>
#include <QtGui/QCloseEvent>
#include <QtGui/QKeySequence>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidgetAction>
#include <algorithm>

#include "analytics/AnalyticsEvent.h"
#include "appmodel/DeviceSession.h"
#include "common/CommandKeys.h"
#include "common/ContentUnavailableView.h"
#include "common/Icons.h"
#include "common/OutsideText.h"
#include "common/ScrollRoom.h"
#include "common/SplitterNames.h"
#include "foundation/Localization.h"
#include "foundation/MainQueue.h"
#include "foundation/Task.h"
#include "hierarchy/CanvasContent.h"
#include "hierarchy/CanvasPane.h"
#include "hierarchy/HierarchyModel.h"
#include "hierarchy/NodeDetails.h"
#include "hierarchy/ViewOutline.h"
#include "viewcapture/ViewCaptureStore.h"

namespace tolvane {

namespace {

QString windowQ(const std::string& text) {
    return QString::fromStdString(text);
}

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// one is added. The return after it gives a value outside the enum the plain photo symbol.
const char* contentSymbol(CanvasContent content) {
    switch (content) {
        case CanvasContent::contents:
            return "photo";
        case CanvasContent::wireframes:
            return "square.dashed";
        case CanvasContent::both:
            return "photo.on.rectangle";
    }
    return "photo";
}

QIcon toolbarIcon(const char* symbol) {
    return Icons::symbol(symbol);
}

}  // namespace

// ---- the view

HierarchyInspectorView::HierarchyInspectorView(HierarchyCapture capture,
                                               std::shared_ptr<HierarchyInspectorModel> model,
                                               Uuid snapshotID, QMainWindow* window)
    : QWidget(window),
      capture_(std::move(capture)),
      model_(std::move(model)),
      snapshotID_(snapshotID),
      window_(window) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setChildrenCollapsible(false);
    outline_ = new HierarchyOutline(model_.get(), splitter_);
    outline_->setMinimumWidth(230);
    outline_->setMaximumWidth(480);
    canvas_ = new CanvasPane(model_.get(), splitter_);
    inspector_ = new NodeInspector(model_.get(), window, splitter_);
    inspector_->setMinimumWidth(270);
    inspector_->setMaximumWidth(520);
    // The order of these calls sets the column indexes that setStretchFactor and setSizes go by: 0
    // outline, 1 canvas, 2 inspector.
    splitter_->addWidget(outline_);
    splitter_->addWidget(canvas_);
    splitter_->addWidget(inspector_);
    splitter_->setStretchFactor(1, 1);
    // The widths add up to 1440; in a window of another width the splitter adjusts them. Both side
    // columns start inside their limits: 300 within 230 to 480, and 330 within 270 to 520.
    splitter_->setSizes({300, 810, 330});
    SplitterNames::name(splitter_, tr("Outline, Canvas and Inspector"),
                        {tr("Outline Width"), tr("Inspector Width")});
    layout->addWidget(ScrollRoom::around(splitter_, this));
    // The least window, kept by a desktop that lets windows float; one that
    // tiles may make it smaller, and the columns then scroll.
    window->setMinimumSize(900, 560);

    // The actions must exist before the first refreshToolbar below, which returns at once while
    // refresh_ is null.
    buildToolbar();
    // A replaced snapshot brings a new capture time for the title and perhaps another ambiguous
    // count for the toolbar, so both are redone.
    connect(model_.get(), &HierarchyInspectorModel::snapshotChanged, this, [this] {
        refreshTitle();
        refreshToolbar();
    });
    for (auto signal :
         {&HierarchyInspectorModel::contentChanged, &HierarchyInspectorModel::showConstraintsChanged,
          &HierarchyInspectorModel::optionsChanged, &HierarchyInspectorModel::selectionChanged})
        connect(model_.get(), signal, this, [this] { refreshToolbar(); });
    const auto& store = capture_.viewInspector;
    // Whether a capture is running is the store's knowledge, so its signals switch Refresh off and
    // on again, whoever started the capture.
    watch_.on(store->capturesChanged, [this] { refreshToolbar(); });
    watch_.on(store->snapshotsChanged, [this] { refreshToolbar(); });
    refreshTitle();
    refreshToolbar();
    noteFocusedValuesChanged();
}

HierarchyInspectorView::~HierarchyInspectorView() {
    // The popover has no parent, so Qt doesn't delete it along with the view. It goes here, in the
    // destructor's body, because its destroyed handler writes refreshFailure_, which must still
    // exist then.
    delete popover_;
}

void HierarchyInspectorView::publishFocusedValues(FocusedValues& values) const {
    // The first publisher to fill the slot keeps it. The window around this view publishes the
    // same model, so it makes no difference which of the two is asked first.
    if (!values.hierarchyInspector) values.hierarchyInspector = model_;
}

QString HierarchyInspectorView::subtitle(const ViewHierarchySnapshot& snapshot) {
    const QString dot = QStringLiteral(" · ");
    const QString kind = snapshot.source == ViewHierarchySnapshot::Source::accessibility
                             // View inspector window subtitle: the snapshot shows accessibility elements
                             ? windowQ(Localization::lookup("Accessibility Elements"))
                             // View inspector window subtitle: the snapshot shows views
                             : windowQ(Localization::lookup("Views"));
    // Qt counts in milliseconds since the epoch, so the finer part of the capture time is dropped
    // here. The QTime taken from it is in local time.
    const auto since =
        std::chrono::duration_cast<std::chrono::milliseconds>(snapshot.capturedAt.time_since_epoch());
    const QTime time = QDateTime::fromMSecsSinceEpoch(since.count()).time();
    // The user's time format, with seconds.
    QString format = QLocale().timeFormat(QLocale::LongFormat);
    // The long format ends in a time zone, which a bare QTime can't supply. "HH:mm:ss t" becomes
    // "HH:mm:ss"; the second removal catches a t that has no plain space before it, and trimmed()
    // below drops space left at the ends.
    format.remove(QStringLiteral(" t")).remove(QStringLiteral("t"));
    return OutsideText::quoted(snapshot.deviceName) + dot + kind + dot +
           QLocale().toString(time, format.trimmed());
}

QString HierarchyInspectorView::subtitle() const {
    return subtitle(model_->snapshot());
}

void HierarchyInspectorView::refreshTitle() {
    if (!window_) return;
    // On Linux the window's subtitle goes after its title.
    window_->setWindowTitle(OutsideText::quoted(model_->snapshot().appName) + QStringLiteral(" — ") +
                            subtitle());
}

// The bar belongs to the window, while the actions belong to this view or, for the content
// choices, to their group. Nothing here sets a checked state or the ambiguous count; that is left
// to refreshToolbar, which has to run afterwards.
void HierarchyInspectorView::buildToolbar() {
    if (!window_) return;
    auto* bar = window_->addToolBar(tr("Inspector"));
    bar->setObjectName(QStringLiteral("inspectorToolbar"));
    bar->setMovable(false);
    bar->setToolButtonStyle(Qt::ToolButtonIconOnly);

    refresh_ = new QAction(toolbarIcon("arrow.clockwise"), tr("Refresh"), this);
    refresh_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    refresh_->setShortcutContext(Qt::WindowShortcut);
    // The device is looked up at each click from the snapshot's id, so the answer is the store's
    // current one and may be empty, which refresh() accepts.
    connect(refresh_, &QAction::triggered, this,
            [this] { refresh(capture_.viewInspector->deviceUDID(snapshotID_)); });
    bar->addAction(refresh_);
    // The bar makes the button when the action is added, so this lookup has to follow addAction.
    // The button is kept as the place where the failure popover hangs.
    refreshButton_ = qobject_cast<QToolButton*>(bar->widgetForAction(refresh_));

    bar->addSeparator();
    contents_ = new QActionGroup(this);
    contents_->setExclusive(true);
    // An action made with the group as its parent joins that group, so the group lists the choices
    // in the order of allCanvasContents. contentAction(index) relies on this order.
    for (const auto content : allCanvasContents) {
        auto* action =
            new QAction(toolbarIcon(contentSymbol(content)), windowQ(canvasContentTitle(content)), contents_);
        action->setCheckable(true);
        action->setToolTip(tr("Show each view's contents, its outline, or both"));
        // refreshToolbar reads this number back to find the action that matches the model's
        // content.
        action->setData(static_cast<int>(content));
        // A click emits triggered but setChecked doesn't, so refreshToolbar can check the current
        // choice without writing it to the model again.
        connect(action, &QAction::triggered, this, [this, content] { model_->setContent(content); });
        bar->addAction(action);
    }
    bar->addSeparator();

    constraints_ = new QAction(toolbarIcon("ruler"), tr("Constraints"), this);
    constraints_->setCheckable(true);
    constraints_->setToolTip(tr("Show the selected view's constraints on the canvas"));
    // Unlike triggered, toggled also fires when refreshToolbar calls setChecked. The comparison
    // ends that echo: by then the model already holds the value. The clipped and hidden toggles
    // below work the same way.
    connect(constraints_, &QAction::toggled, this, [this](bool on) {
        if (on != model_->showConstraints()) model_->setShowConstraints(on);
    });
    bar->addAction(constraints_);
    clipped_ = new QAction(toolbarIcon("crop"), tr("Clipped Content"), this);
    clipped_->setCheckable(true);
    clipped_->setToolTip(tr("Show the parts of views their superviews clip away"));
    connect(clipped_, &QAction::toggled, this, [this](bool on) {
        if (on != model_->options().showClippedContent) model_->setShowClippedContent(on);
    });
    bar->addAction(clipped_);
    hidden_ = new QAction(toolbarIcon("eye"), tr("Hidden Views"), this);
    hidden_->setCheckable(true);
    hidden_->setToolTip(tr("Show views the app hides or made fully transparent (faded)"));
    connect(hidden_, &QAction::toggled, this, [this](bool on) {
        if (on != model_->options().showHiddenViews) model_->setShowHiddenViews(on);
    });
    bar->addAction(hidden_);
    ambiguous_ = new QAction(Icons::symbol("exclamationmark.triangle.fill", QColor(0xaf, 0x52, 0xde)),
                             QString(), this);
    ambiguous_->setToolTip(tr("Views with an ambiguous layout: click to select the next"));
    connect(ambiguous_, &QAction::triggered, this, [this] { selectNextAmbiguousView(); });
    bar->addAction(ambiguous_);
    // The bar shows icons alone, but this button also needs its text, the count that
    // refreshToolbar sets. The text gets the same colour as the icon.
    if (auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(ambiguous_))) {
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        QPalette palette = button->palette();
        palette.setColor(QPalette::ButtonText, QColor(0xaf, 0x52, 0xde));
        button->setPalette(palette);
    }

    auto* spacer = new QWidget(bar);
    spacer->setFixedWidth(12);
    bar->addWidget(spacer);
    inspectorToggle_ = new QAction(toolbarIcon("sidebar.right"), tr("Inspector"), this);
    connect(inspectorToggle_, &QAction::triggered, this, [this] { setShowsInspector(!showInspector_); });
    bar->addAction(inspectorToggle_);
}

// Indexes follow the order in which buildToolbar made the actions; one outside that range gives
// null.
QAction* HierarchyInspectorView::contentAction(int index) const {
    const auto actions = contents_->actions();
    return index >= 0 && index < actions.size() ? actions[index] : nullptr;
}

void HierarchyInspectorView::setShowsInspector(bool shows) {
    // The flag holds the state rather than the widget's isVisible(), which is false for any widget
    // whose window isn't on screen.
    showInspector_ = shows;
    inspector_->setVisible(shows);
    refreshToolbar();
}

std::optional<std::string> HierarchyInspectorView::captureStatus(
    const std::optional<std::string>& udid) const {
    if (!udid) return std::nullopt;
    const auto& captures = capture_.viewInspector->captures();
    const auto found = captures.find(*udid);
    if (found == captures.end()) return std::nullopt;
    return found->second.status;
}

void HierarchyInspectorView::refreshToolbar() {
    // Without a window buildToolbar makes no actions, and refresh_ stands for them all here.
    if (!refresh_) return;
    const auto& store = capture_.viewInspector;
    const auto udid = store->deviceUDID(snapshotID_);
    // A snapshot whose device is no longer known counts as not capturing. Refresh then stays
    // enabled, and a click on it explains the problem through refresh().
    const bool capturing = udid && store->isCapturing(*udid);
    refresh_->setEnabled(!capturing);
    if (capturing) {
        const auto status = captureStatus(udid);
        refresh_->setToolTip(status ? windowQ(*status) : tr("Capturing…"));
        refresh_->setIcon(toolbarIcon("hourglass"));
    } else {
        refresh_->setToolTip(tr("Take a new snapshot of the app in front (%1)").arg(keyText(refresh_->shortcut())));
        refresh_->setIcon(toolbarIcon("arrow.clockwise"));
    }
    const auto current = model_->content();
    for (auto* action : contents_->actions())
        action->setChecked(static_cast<CanvasContent>(action->data().toInt()) == current);
    const auto& snapshot = model_->snapshot();
    constraints_->setVisible(snapshot.source != ViewHierarchySnapshot::Source::accessibility);
    constraints_->setChecked(model_->showConstraints());
    clipped_->setChecked(model_->options().showClippedContent);
    hidden_->setChecked(model_->options().showHiddenViews);
    // The count comes from the snapshot, so it changes when a snapshot is replaced and not with
    // the selection. At zero the action disappears from the bar.
    const auto ambiguous = snapshot.ambiguousNodes();
    ambiguous_->setVisible(!ambiguous.empty());
    ambiguous_->setText(QString::number(ambiguous.size()));
    inspectorToggle_->setToolTip(showInspector_ ? tr("Hide the inspector") : tr("Show the inspector"));
}

// Goes round the ambiguous views in order of id, starting from the selection even when that isn't
// ambiguous itself. With ids 4, 9 and 15, a selection of 9 or 10 leads to 15, while 15 or no
// selection leads to 4.
void HierarchyInspectorView::selectNextAmbiguousView() {
    const auto list = model_->snapshot().ambiguousNodes();
    if (list.empty()) return;
    std::int64_t target = list.front();
    if (const auto selected = model_->selection()) {
        // The binary search needs the ids in ascending order. It finds the first one greater than
        // the selection, so the selected view itself is passed over.
        const auto next = std::upper_bound(list.begin(), list.end(), *selected);
        if (next != list.end()) target = *next;
    }
    model_->setSelection(target);
}

void HierarchyInspectorView::refresh(const std::optional<std::string>& udid) {
    const auto& sessions = capture_.sessions;
    // An empty udid is treated like a device without a session, so past the check below udid is
    // known to hold a value and may be dereferenced.
    const auto session = udid ? sessions.find(*udid) : sessions.end();
    if (session == sessions.end() || !session->second) {
        showFailure(tr("The device isn't mirrored any more: open it in Tolvane to take a new snapshot."));
        return;
    }
    // The use is told before the capture starts, so a capture that fails later still counts, while
    // a refresh refused above doesn't.
    if (capture_.featureUsed)
        capture_.featureUsed(std::string(rawValue(AnalyticsFeature::viewHierarchyRefresh)));
    // Store and view are held weakly because either may be gone before the device answers. The id
    // and the device name are copied, so the task doesn't reach into the view for them.
    std::weak_ptr<ViewInspectorStore> store = capture_.viewInspector;
    auto engine = session->second->engine;
    const Uuid replacing = snapshotID_;
    const std::string device = *udid;
    QPointer<HierarchyInspectorView> self = this;
    // The capture waits on the device; the window stays usable meanwhile.
    Task<>::detached(
        [store, engine, replacing, device, self] {
            // This strong reference keeps the store alive for the whole capture, however long the
            // device takes.
            auto held = store.lock();
            if (!held) return;
            const auto id = held->capture(*engine, replacing, true);
            // The model and the widgets belong to the main thread, so the result is handed over
            // there. Store and view are checked again, since the window may have closed meanwhile;
            // the result is then dropped without a message.
            MainQueue::post([store, id, device, self] {
                auto held = store.lock();
                if (!self || !held) return;
                if (id) {
                    // An id without a stored snapshot is handled like a failed capture: control
                    // falls through to the failure text below.
                    if (const auto* snapshot = held->snapshot(*id)) {
                        self->model_->replaceSnapshot(*snapshot);
                        return;
                    }
                }
                const auto& failures = held->failures();
                const auto failure = failures.find(device);
                self->showFailure(failure != failures.end() ? windowQ(failure->second)
                                                            : tr("The snapshot couldn't be taken."));
            });
        },
        "tolvane.inspector.refresh");
}

void HierarchyInspectorView::showFailure(const QString& text) {
    refreshFailure_ = text;
    delete popover_;
    // A Qt::Popup closes on a click outside it, and closing deletes it. popover_ is a QPointer, so
    // it turns null by itself at that point.
    auto* popover = new QFrame(nullptr, Qt::Popup);
    popover->setAttribute(Qt::WA_DeleteOnClose);
    popover->setFrameShape(QFrame::StyledPanel);
    popover->setFixedWidth(320);
    auto* layout = new QVBoxLayout(popover);
    layout->setContentsMargins(12, 12, 12, 12);
    // The store's failure text is shown as it is.
    auto* label = new QLabel(text, popover);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    layout->addWidget(label);
    // Closing the popover clears the failure; nothing else does.
    connect(popover, &QObject::destroyed, this, [this] { refreshFailure_.reset(); });
    popover_ = popover;
    // The width is fixed, so the height depends on how the text wraps. It is worked out once the
    // label is in the layout and before the popover is shown.
    popover->adjustSize();
    // Hangs the popover from the lower left corner of the Refresh button, or of the whole view
    // when the toolbar gave no button.
    QWidget* anchor = refreshButton_ ? static_cast<QWidget*>(refreshButton_) : this;
    popover->move(anchor->mapToGlobal(QPoint(0, anchor->height())));
    popover->show();
}

void HierarchyInspectorView::clearRefreshFailure() {
    // close() leaves the deletion to the event loop, and with it the destroyed handler. The text
    // is therefore reset directly, so that refreshFailure() is empty on return.
    if (popover_) popover_->close();
    refreshFailure_.reset();
}

// ---- the window

ViewInspectorWindow::ViewInspectorWindow(HierarchyCapture capture, Uuid snapshotID, QWidget* parent)
    : QMainWindow(parent), capture_(std::move(capture)), snapshotID_(snapshotID) {
    setWindowTitle(tr("View Hierarchy"));
    // The placeholder is the state until showEvent finds a snapshot, and it stays if there is
    // none.
    unavailable_ = new ContentUnavailableView(tr("Snapshot Not Available"), "square.3.layers.3d.slash",
                                              tr("Snapshots aren't kept after their window closes. Take a "
                                                 "new one with the 3D button under the device."),
                                              this);
    unavailable_->setMinimumSize(480, 320);
    setCentralWidget(unavailable_);
}

ViewInspectorWindow::~ViewInspectorWindow() {
    // Covers a window that is destroyed without having been closed; after a normal close this call
    // does nothing.
    release();
}

void ViewInspectorWindow::publishFocusedValues(FocusedValues& values) const {
    // Before showEvent has found a snapshot model_ is null, and the slot stays empty.
    if (!values.hierarchyInspector) values.hierarchyInspector = model_;
}

void ViewInspectorWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The model is made once, from the snapshot stored when the window first
    // comes on screen; a snapshot stored later under the id doesn't fill it.
    if (asked_ || released_) return;
    // Set before the lookup, so a miss counts as well and showing the window again doesn't repeat
    // it.
    asked_ = true;
    const auto* snapshot = capture_.viewInspector->snapshot(snapshotID_);
    if (!snapshot) return;  // the unavailable state stays
    model_ = std::make_shared<HierarchyInspectorModel>(*snapshot);
    view_ = new HierarchyInspectorView(capture_, model_, snapshotID_, this);
    setCentralWidget(view_);  // deletes the unavailable state
    unavailable_ = nullptr;
    // model_ has just gone from null to a model, so what this window publishes has changed.
    noteFocusedValuesChanged();
}

void ViewInspectorWindow::closeEvent(QCloseEvent* event) {
    // The base class runs first because the event's accepted state decides: a close that is
    // refused leaves the window open and its snapshot in the store.
    QMainWindow::closeEvent(event);
    if (event->isAccepted()) release();
}

// Both closeEvent and the destructor come here, and released_ lets the store hear of it once. The
// flag also stops showEvent from building a view after the release.
void ViewInspectorWindow::release() {
    if (released_) return;
    released_ = true;
    if (capture_.viewInspector) capture_.viewInspector->release(snapshotID_);
}

}  // namespace tolvane
