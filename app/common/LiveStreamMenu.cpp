#include "common/LiveStreamMenu.h"

#include "appmodel/AppModel.h"
#include "appmodel/ScreenMediaService.h"
#include "foundation/Localization.h"

namespace tolvane {

namespace {

QString liveStreamText(const char* english) {
    return QString::fromStdString(Localization::lookup(english));
}

}  // namespace

LiveStreamMenu::LiveStreamMenu(std::shared_ptr<AppModel> model, std::string udid, OpenSettings openSettings,
                               QWidget* parent)
    : QMenu(liveStreamText("Live Stream"), parent),
      model_(model),
      udid_(std::move(udid)),
      openSettings_(std::move(openSettings)) {
    setObjectName(QStringLiteral("liveStreamMenu"));
    connect(this, &QMenu::aboutToShow, this, &LiveStreamMenu::refill);
    refill();
}

LiveStreamMenu::LiveStreamMenu(std::shared_ptr<AppModel> model, std::string udid, OpenWindowAction openWindow,
                               QWidget* parent)
    : LiveStreamMenu(model, std::move(udid), OpenSettings(), parent) {
    if (!openWindow) return;
    std::weak_ptr<AppModel> weak = model;
    openSettings_ = [weak, openWindow = std::move(openWindow)](const std::string& pane) {
        auto held = weak.lock();
        openSettings(openWindow, held ? held->defaults() : nullptr, pane);
    };
    refill();
}

void LiveStreamMenu::refill() {
    clear();
    const auto weak = model_;
    const std::string udid = udid_;
    connect(addAction(liveStreamText("Open in Browser")), &QAction::triggered, this, [weak, udid] {
        if (auto model = weak.lock()) model->media().openLiveStream(udid);
    });
    connect(addAction(liveStreamText("Copy Link")), &QAction::triggered, this, [weak, udid] {
        if (auto model = weak.lock()) model->media().copyLiveStreamLink(udid, false);
    });
    connect(addAction(liveStreamText("Copy HLS Playlist Link")), &QAction::triggered, this, [weak, udid] {
        if (auto model = weak.lock()) model->media().copyLiveStreamLink(udid, true);
    });
    addSeparator();
    QAction* settings = addAction(liveStreamText("Live Stream Settings…"));
    settings->setEnabled(bool(openSettings_));
    connect(settings, &QAction::triggered, this, [open = openSettings_] {
        if (open) open(settingsPane);
    });
}

}  // namespace tolvane
