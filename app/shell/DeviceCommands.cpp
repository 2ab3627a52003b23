#include "shell/DeviceCommands.h"

#include <QtGui/QAction>
#include <QtGui/QKeySequence>
#include <QtGui/QPalette>
#include <QtWidgets/QMenu>
#include <QtWidgets/QStyleOptionMenuItem>

#include "analytics/AnalyticsEvent.h"
#include "appmodel/AndroidWiFiService.h"
#include "appmodel/AppModel.h"
#include "appmodel/DeviceJobsService.h"
#include "appmodel/DeviceSession.h"
#include "appmodel/HostPasteboard.h"
#include "appmodel/ScreenMediaService.h"
#include "canvas/DeviceCanvas.h"
#include "canvas/DeviceCanvases.h"
#include "common/CommandKeys.h"
#include "common/FocusedValues.h"
#include "common/ScreenshotPlaces.h"
#include "common/Theme.h"
#include "devicetools/Shake.h"
#include "engine/AnimationSlowing.h"
#include "engine/CrownTurning.h"
#include "engine/DeviceEngine.h"
#include "foundation/Localization.h"
#include "foundation/MainQueue.h"
#include "foundation/Task.h"
#include "foundation/Uuid.h"
#include "registry/DeviceRegistry.h"
#include "shell/WindowManager.h"
#include "viewcapture/ViewCaptureStore.h"

namespace tolvane {

namespace {

// An item marked destructive is drawn in red.
constexpr const char* destructiveProperty = "destructive";

class DeviceMenu : public QMenu {
  public:
    using QMenu::QMenu;

  protected:
    void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override {
        QMenu::initStyleOption(option, action);
        if (action && action->property(destructiveProperty).toBool()) {
            const QColor red = Theme::color(Theme::Color::red);
            option->palette.setColor(QPalette::WindowText, red);
            option->palette.setColor(QPalette::Text, red);
            option->palette.setColor(QPalette::ButtonText, red);
            option->palette.setColor(QPalette::HighlightedText, red);
        }
    }
};

template <class T>
Signal<T>& deviceObserved(const Observable<T>& value) {
    return const_cast<Observable<T>&>(value).changed;
}

bool sameLayout(const std::vector<DeviceControlItem>& a, const std::vector<DeviceControlItem>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].control != b[i].control) return false;
    return true;
}

}  // namespace

DeviceCommands::DeviceCommands(std::shared_ptr<AppModel> model, WindowManager& windows, QWidget* parent)
    : QObject(parent), model_(std::move(model)), windows_(windows) {
    playShutterSound = &playDesktopShutterSound;
    desktopFolder = &screenshotFolder;

    menu_ = new DeviceMenu(tr("&Device"), parent);
    connect(menu_, &QMenu::aboutToShow, this, &DeviceCommands::refresh);

    copyScreen_ = new QAction(tr("Copy Screen"), this);
    copyScreen_->setShortcut(copyScreenKey());
    connect(copyScreen_, &QAction::triggered, this, [this] {
        if (auto session = focusedSession()) session->copyScreen(*HostPasteboard::general());
    });

    for (int c = 0; c <= static_cast<int>(DeviceControl::inspectViewHierarchy); ++c) makeControl(DeviceControl(c));

    inspectWebViews_ = menu_->addAction(tr("Inspect Web Views…"));
    connect(inspectWebViews_, &QAction::triggered, this, [this] {
        if (auto device = webViewDevice())
            windows_.open(QStringLiteral("webViews"), QString::fromStdString(device->udid.text()));
    });
    menu_->addSeparator();

    openInNewWindow_ = menu_->addAction(tr("Open in New Window"));
    openInNewWindow_->setShortcut(openInNewWindowKey());
    connect(openInNewWindow_, &QAction::triggered, this, [this] {
        auto session = focusedSession();
        if (!session) return;
        if (model_->featureUsed)
            model_->featureUsed(std::string(rawValue(AnalyticsFeature::openInNewWindow)));
        windows_.openValue(QString::fromStdString(session->udid));
    });

    canvasItem_ = menu_->addAction(tr("Add to Canvas"));
    connect(canvasItem_, &QAction::triggered, this, &DeviceCommands::toggleCanvas);

    showCanvas_ = menu_->addAction(tr("Show Canvas"));
    connect(showCanvas_, &QAction::triggered, this, [this] { model_->showCanvas(nullptr); });

    reconnect_ = menu_->addAction(tr("Reconnect"));
    reconnect_->setShortcut(reconnectKey());
    connect(reconnect_, &QAction::triggered, this, [this] {
        if (auto udid = menuUDID()) model_->reconnect(*udid);
    });

    phoneItem_ = menu_->addAction(tr("Connect over Wi-Fi"));
    connect(phoneItem_, &QAction::triggered, this, &DeviceCommands::phoneAction);

    auto refreshing = [this] { refresh(); };
    watch_.on(focusedValuesChanged(), refreshing);
    watch_.on(model_->selectedUDID().changed(), refreshing);
    watch_.on(model_->canvas().changed(), refreshing);
    watch_.on(deviceObserved(model_->canvases().canvases()), refreshing);
    watch_.on(model_->showsCanvas().changed(), refreshing);
    watch_.on(model_->androidWiFi().connecting().changed(), refreshing);
    watch_.on(model_->media().recorders().changed(), refreshing);
    watch_.on(model_->registry()->allDevicesChanged(), refreshing);
    watch_.on(model_->registry()->removedDevicesChanged(), refreshing);
    watch_.on(model_->viewInspector()->capturesChanged, refreshing);
    refresh();
}

DeviceCommands::~DeviceCommands() = default;

void DeviceCommands::addCopyScreen(QMenu* edit) {
    edit->addSeparator();
    edit->addAction(copyScreen_);
    connect(edit, &QMenu::aboutToShow, this, &DeviceCommands::refresh);
}

QAction* DeviceCommands::makeControl(DeviceControl control) {
    auto* action = new QAction(this);
    controls_[control] = action;
    connect(action, &QAction::triggered, this, [this, control](bool checked) { chooseControl(control, checked); });
    return action;
}

QAction* DeviceCommands::control(DeviceControl control) const {
    for (const auto& item : shown_)
        if (item.control == control) return controls_.at(control);
    return nullptr;
}

std::shared_ptr<DeviceSession> DeviceCommands::focusedSession() const {
    return menuValues(QObject::parent()).deviceSession;
}

std::optional<std::string> DeviceCommands::menuUDID() const {
    if (auto session = focusedSession()) return session->udid;
    return model_->selectedUDID().get();
}

std::optional<DeviceRecord> DeviceCommands::menuDevice() const {
    const auto& registry = model_->registry();
    if (auto session = focusedSession())
        if (auto record = registry->device(session->udid)) return record;
    if (const auto& selected = model_->selectedUDID().get()) return registry->device(*selected);
    return std::nullopt;
}

std::optional<DeviceRecord> DeviceCommands::webViewDevice() const {
    auto device = menuDevice();
    if (!device || device->isAndroid() || device->isWatch() || device->isTV()) return std::nullopt;
    return device;
}

void DeviceCommands::watchFocused(const std::shared_ptr<DeviceSession>& session) {
    sessionWatch_.follow(session, [this](ModelWatch& watch, DeviceSession& followed) {
        auto refreshing = [this] { refresh(); };
        watch.on(followed.device().changed(), refreshing);
        watch.on(followed.slowAnimations().changed(), refreshing);
        watch.on(followed.status().changed(), refreshing);
    });
}

void DeviceCommands::watchCanvas() {
    const auto& canvas = model_->canvas().get();
    if (watchedCanvas_.lock() == canvas) return;
    canvasWatch_.clear();
    watchedCanvas_ = canvas;
    if (canvas) canvasWatch_.on(deviceObserved(canvas->items()), [this] { refresh(); });
}

void DeviceCommands::refresh() {
    const auto session = focusedSession();
    watchFocused(session);
    watchCanvas();

    // The device-control block, named for the device the menu acts on: a
    // selected phone with no mirror yet has its own kind's items, disabled.
    const auto device = menuDevice();
    auto flags = DeviceControlFlags::of(session ? &session->device().get() : device ? &*device : nullptr);
    flags.focused = session != nullptr;
    if (session) {
        flags.acceptsInput = session->acceptsInput();
        flags.offersSlowAnimations = dynamic_cast<AnimationSlowing*>(session->engine.get()) != nullptr;
        flags.slowAnimations = session->slowAnimations().get();
        flags.recording = model_->media().recorders().get().count(session->udid) != 0;
        flags.capturingViews = model_->viewInspector()->isCapturing(session->udid);
    }
    auto items = DeviceControlItems::items(flags);
    if (!sameLayout(items, shown_)) layOutControls(items);
    for (const auto& item : items) {
        if (item.kind == DeviceControlItem::Kind::divider) continue;
        QAction* action = controls_.at(*item.control);
        action->setText(QString::fromStdString(Localization::lookup(item.title)));
        action->setShortcut(item.key);
        action->setCheckable(item.kind == DeviceControlItem::Kind::toggle);
        if (action->isCheckable()) action->setChecked(item.checked);
        action->setEnabled(item.enabled);
    }
    shown_ = std::move(items);

    copyScreen_->setEnabled(session != nullptr);
    inspectWebViews_->setEnabled(webViewDevice().has_value());
    openInNewWindow_->setEnabled(session != nullptr);

    canvasUDID_ = menuUDID();
    const auto& canvas = model_->canvas().get();
    canvasRemoves_ = canvasUDID_ && canvas && canvas->contains(*canvasUDID_);
    canvasItem_->setText(canvasRemoves_ ? tr("Remove from Canvas") : tr("Add to Canvas"));
    canvasItem_->setEnabled(canvasUDID_.has_value());
    showCanvas_->setEnabled(canvas && model_->canvases().contains(canvas) && !model_->showsCanvas().get());
    reconnect_->setEnabled(canvasUDID_.has_value());

    phoneDevice_.reset();
    if (device && device->androidPhone) {
        phoneDevice_ = device;
        phoneUnpairs_ = device->androidPhone->offersUnpair();
        phoneItem_->setText(phoneUnpairs_ ? tr("Unpair") : tr("Connect over Wi-Fi"));
        phoneItem_->setProperty(destructiveProperty, phoneUnpairs_);
        bool onlineUSB = false;
        for (const auto& link : device->androidPhone->links)
            if (link.isUSB && link.state == AndroidPhone::State::online) onlineUSB = true;
        phoneItem_->setEnabled(phoneUnpairs_ || (onlineUSB && !model_->androidWiFi().connecting().get().count(
                                                                  device->udid.text())));
        phoneItem_->setVisible(true);
    } else {
        phoneItem_->setVisible(false);
    }
}

void DeviceCommands::layOutControls(const std::vector<DeviceControlItem>& items) {
    for (QAction* action : blockActions_) {
        menu_->removeAction(action);
        if (action->isSeparator()) delete action;
    }
    blockActions_.clear();
    for (const auto& item : items) {
        QAction* action = nullptr;
        if (item.kind == DeviceControlItem::Kind::divider) {
            action = new QAction(this);
            action->setSeparator(true);
        } else {
            action = controls_.at(*item.control);
        }
        menu_->insertAction(inspectWebViews_, action);
        blockActions_.push_back(action);
    }
}

void DeviceCommands::chooseControl(DeviceControl control, bool checked) {
    auto session = focusedSession();
    if (!session) return;
    const DeviceControlItem* drawn = nullptr;
    for (const auto& item : shown_)
        if (item.control == control) drawn = &item;
    if (!drawn) return;
    switch (control) {
    case DeviceControl::rotateLeft: session->rotateLeft(); return;
    case DeviceControl::rotateRight: session->rotateRight(); return;
    case DeviceControl::portrait: session->rotate(DeviceOrientation::portrait); return;
    case DeviceControl::saveScreenshot:
        session->saveScreenshot(desktopFolder(), *HostPasteboard::general(), playShutterSound);
        return;
    case DeviceControl::recording: model_->media().toggleRecording(session->udid); return;
    case DeviceControl::slowAnimations: session->setSlowAnimations(checked); return;
    case DeviceControl::inspectViewHierarchy: inspectViewHierarchy(); return;
    default: runAction(*drawn);
    }
}

void DeviceCommands::runAction(const DeviceControlItem& item) {
    auto session = focusedSession();
    if (!session || !item.phrase || !item.feature) return;
    const auto phrase = Localization::lookup(*item.phrase);
    session->clearActionWarning();
    const std::string feature(rawValue(*item.feature));
    if (session->featureUsed) session->featureUsed(feature);

    DeviceSession::EngineOperation operation;
    if (item.button) {
        operation = [button = *item.button](DeviceEngine& engine) { engine.press(button); };
    } else if (item.gesture) {
        operation = [gesture = *item.gesture](DeviceEngine& engine) { engine.perform(gesture); };
    } else if (item.control == DeviceControl::back) {
        operation = [](DeviceEngine& engine) { engine.goBack(); };
    } else if (item.control == DeviceControl::shake) {
        operation = [](DeviceEngine& engine) { TolvaneTools::shake(engine.device(), engine); };
    } else if (item.control == DeviceControl::crownUp || item.control == DeviceControl::crownDown) {
        // An engine without a crown does nothing, and says nothing.
        operation = [amount = item.crownTurn](DeviceEngine& engine) {
            if (auto* crown = dynamic_cast<CrownTurning*>(&engine)) crown->turnCrown(amount);
        };
    } else {
        return;
    }
    session->perform(phrase, feature, session->engine, std::move(operation));
}

void DeviceCommands::inspectViewHierarchy() {
    auto session = focusedSession();
    if (!session) return;
    if (model_->featureUsed) model_->featureUsed(std::string(rawValue(AnalyticsFeature::viewHierarchy)));
    std::weak_ptr<ViewInspectorStore> store = model_->viewInspector();
    auto engine = session->engine;
    QPointer<DeviceCommands> self = this;
    // The capture waits on the device and on the main thread in turn.
    Task<>::detached(
        [store, engine, self] {
            auto held = store.lock();
            if (!held) return;
            const auto id = held->capture(*engine);
            if (!id) return;
            MainQueue::post([self, id = *id] {
                if (self) self->windows_.open(QStringLiteral("viewHierarchy"), QString::fromStdString(id.string()));
            });
        },
        "tolvane.menu.view-hierarchy");
}

void DeviceCommands::toggleCanvas() {
    if (!canvasUDID_) return;
    if (canvasRemoves_)
        model_->removeFromCanvas(*canvasUDID_, true);
    else
        model_->addToCanvas(*canvasUDID_);
}

void DeviceCommands::phoneAction() {
    if (!phoneDevice_) return;
    const auto device = *phoneDevice_;
    std::weak_ptr<AppModel> weak = model_;
    const bool unpair = phoneUnpairs_;
    const auto title = Localization::lookup(unpair ? "Couldn’t Unpair" : "Couldn’t Connect over Wi-Fi");
    model_->deviceJobs().run(device, title, [weak, udid = device.udid.text(), unpair] {
        auto model = weak.lock();
        if (!model) return;
        if (unpair)
            model->androidWiFi().disconnect(udid);
        else
            model->androidWiFi().connect(udid);
    });
}

}  // namespace tolvane
