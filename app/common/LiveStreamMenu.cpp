#include "common/LiveStreamMenu.h"

#include "appmodel/ScreenMediaService.h"
#include "foundation/Localization.h"

namespace tolvane {

namespace {

QString liveStreamText(const char* english) {
    return QString::fromStdString(Localization::lookup(english));
}

}  // namespace

LiveStreamMenu::LiveStreamMenu(std::shared_ptr<ScreenMediaService> media, std::string udid,
                               OpenSettings openSettings, QWidget* parent)
    : QMenu(liveStreamText("Live Stream"), parent),
      media_(media),
      udid_(std::move(udid)),
      openSettings_(std::move(openSettings)) {
    setObjectName(QStringLiteral("liveStreamMenu"));
    connect(this, &QMenu::aboutToShow, this, &LiveStreamMenu::refill);
    refill();
}

LiveStreamMenu::LiveStreamMenu(std::shared_ptr<ScreenMediaService> media,
                               std::shared_ptr<UserDefaults> defaults, std::string udid,
                               OpenWindowAction openWindow, QWidget* parent)
    : LiveStreamMenu(std::move(media), std::move(udid), OpenSettings(), parent) {
    if (!openWindow) return;
    std::weak_ptr<UserDefaults> weak = defaults;
    openSettings_ = [weak, openWindow = std::move(openWindow)](const std::string& pane) {
        openSettings(openWindow, weak.lock(), pane);
    };
    refill();
}

void LiveStreamMenu::refill() {
    clear();
    const auto weak = media_;
    const std::string udid = udid_;
    connect(addAction(liveStreamText("Open in Browser")), &QAction::triggered, this, [weak, udid] {
        if (auto media = weak.lock()) media->openLiveStream(udid);
    });
    connect(addAction(liveStreamText("Copy Link")), &QAction::triggered, this, [weak, udid] {
        if (auto media = weak.lock()) media->copyLiveStreamLink(udid, false);
    });
    connect(addAction(liveStreamText("Copy HLS Playlist Link")), &QAction::triggered, this, [weak, udid] {
        if (auto media = weak.lock()) media->copyLiveStreamLink(udid, true);
    });
    addSeparator();
    QAction* settings = addAction(liveStreamText("Live Stream Settings…"));
    settings->setEnabled(bool(openSettings_));
    connect(settings, &QAction::triggered, this, [open = openSettings_] {
        if (open) open(settingsPane);
    });
}

}  // namespace tolvane
