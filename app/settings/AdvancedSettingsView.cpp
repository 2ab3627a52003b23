#include "settings/AdvancedSettingsView.h"

#include <QtCore/QPointer>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>

#include "appmodel/AppModel.h"
#include "appmodel/ScreenMediaService.h"
#include "build/BuildRunner.h"
#include "common/Theme.h"
#include "foundation/Task.h"
#include "livestream/LiveStream.h"
#include "settings/SettingsRow.h"

namespace tolvane {

namespace {}  // namespace

AdvancedSettingsView::AdvancedSettingsView(std::shared_ptr<AppModel> model, QWidget* parent)
    : QScrollArea(parent), model_(std::move(model)) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(this);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);

    auto* stream = new QGroupBox(content);
    auto* streamRows = new QVBoxLayout(stream);
    auto* live = new SettingsRow("dot.radiowaves.left.and.right", "pink", tr("Live Stream"),
                                 tr("Watch devices in a browser or a web page: each screen as HLS video, a "
                                    "few seconds behind. Watching only. "
                                    "Copy a device's link from its menu, under Live Stream."),
                                 stream);
    liveStream_ = live->addSwitch(tr("Live Stream"));
    streamRows->addWidget(live);
    auto* network = new SettingsRow(
        "network", "blue", tr("Other Computers Can Watch"),
        tr("Anyone on this network with a link can watch. When off, links work on this computer only."), stream);
    onNetwork_ = network->addSwitch(tr("Other Computers Can Watch"));
    streamRows->addWidget(network);
    links_ = new SettingsRow("link", "gray", tr("Links"), QString(), stream);
    openInBrowser_ = new QPushButton(tr("Open in Browser"), links_);
    openInBrowser_->setAccessibleName(tr("Open in Browser"));
    newLinks_ = new QPushButton(tr("New Links"), links_);
    newLinks_->setAccessibleName(tr("New Links"));
    newLinks_->setToolTip(tr("Make new links: the ones copied so far stop working"));
    links_->addAccessory(openInBrowser_);
    links_->addAccessory(newLinks_);
    streamRows->addWidget(links_);
    column->addWidget(stream);

    auto* cache = new QGroupBox(content);
    auto* cacheRows = new QVBoxLayout(cache);
    auto* builds =
        new SettingsRow("hammer.fill", "orange", tr("Build Cache"),
                        tr("iOS builds from Build & Run and agents. Tolvane keeps the 3 most recent "
                           "projects for a week, so building them again is quick."),
                        cache);
    spinner_ = new QProgressBar(builds);
    spinner_->setRange(0, 0);
    spinner_->setFixedWidth(40);
    spinner_->setTextVisible(false);
    size_ = new QLabel(builds);
    size_->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    Theme::setForeground(size_, Theme::Color::secondary);
    clear_ = new QPushButton(tr("Clear Cache"), builds);
    clear_->setAccessibleName(tr("Clear Cache"));
    builds->addAccessory(spinner_);
    builds->addAccessory(size_);
    builds->addAccessory(clear_);
    cacheRows->addWidget(builds);
    column->addWidget(cache);
    column->addStretch(1);
    setWidget(content);

    connect(liveStream_, &QCheckBox::clicked, this, [this](bool on) { model_->setLiveStreamEnabled(on); });
    connect(onNetwork_, &QCheckBox::clicked, this, [this](bool on) { model_->setLiveStreamOnNetwork(on); });
    connect(openInBrowser_, &QPushButton::clicked, this,
            [this] { model_->media().openLiveStream(std::nullopt); });
    connect(newLinks_, &QPushButton::clicked, this, [this] {
        // Every link copied before carries the old token and stops working.
        model_->setLiveStreamToken(AppModel::newLiveStreamToken());
        model_->media().updateLiveStreamServer();
    });
    connect(clear_, &QPushButton::clicked, this, [this] {
        clearing_ = true;
        refresh();
        if (model_->featureUsed) model_->featureUsed("clear_build_cache");
        QPointer<AdvancedSettingsView> guard = this;
        QPointer<QObject> owner = this;
        std::shared_ptr<BuildRunner> runner = model_->buildRunner();
        // The clearing runs to its end even when the pane closes meanwhile.
        Task<>::detached(
            [runner, guard, owner] {
                try {
                    runner->clearCache();
                } catch (const std::exception&) {
                    // What could not be removed is measured below like the rest.
                }
                const auto usage = BuildCache(BuildRunner::buildsFolder()).usage();
                onMainThread(owner, [guard, usage] {
                    if (!guard) return;
                    guard->usage_ = usage;
                    guard->clearing_ = false;
                    guard->refresh();
                });
            },
            "tolvane.settings.cache");
    });

    auto refreshing = [this] { refresh(); };
    watch_.on(model_->liveStreamEnabled().changed(), refreshing);
    watch_.on(model_->liveStreamOnNetwork().changed(), refreshing);
    watch_.on(model_->media().liveStreamFailure().changed(), refreshing);
    watch_.on(model_->media().liveStreams().changed(), refreshing);
    wasBuilding_ = model_->buildRunner()->isRunning();
    watch_.on(model_->buildRunner()->changed(), [this] {
        // A build starting or ending changes what the cache holds.
        const bool building = model_->buildRunner()->isRunning();
        if (building != wasBuilding_) {
            wasBuilding_ = building;
            measure();
        }
        refresh();
    });
    refresh();
    measure();
}

AdvancedSettingsView::~AdvancedSettingsView() = default;

void AdvancedSettingsView::measure() {
    QPointer<AdvancedSettingsView> guard = this;
    QPointer<QObject> owner = this;
    // The last size stays on screen until the new one arrives.
    Task<>::detached(
        [guard, owner] {
            const auto usage = BuildCache(BuildRunner::buildsFolder()).usage();
            onMainThread(owner, [guard, usage] {
                if (!guard) return;
                guard->usage_ = usage;
                guard->refresh();
            });
        },
        "tolvane.settings.measure");
}

void AdvancedSettingsView::refresh() {
    const bool enabled = model_->liveStreamEnabled().get();
    const auto& failure = model_->media().liveStreamFailure().get();
    liveStream_->setChecked(enabled);
    onNetwork_->setChecked(model_->liveStreamOnNetwork().get());
    onNetwork_->setEnabled(enabled);
    openInBrowser_->setEnabled(enabled && !failure);

    QString links;
    if (failure) {
        links = QString::fromStdString(failure->localized);
    } else if (enabled) {
        const QString address = QStringLiteral("http://%1:%2")
                                    .arg(QString::fromStdString(model_->media().liveStreamHost()))
                                    .arg(model_->liveStreamPort());
        const auto names = model_->media().liveStreamedDevices();
        if (!names.empty()) {
            QStringList joined;
            for (const auto& name : names) joined << QString::fromStdString(name);
            links = tr("Watching now: %1. On %2.").arg(joined.join(QStringLiteral(", ")), address);
        } else {
            links = tr("On %1. New Links makes the old ones stop working.").arg(address);
        }
    } else {
        links = tr("Each device's page plays its screen; add index.m3u8 for any HLS player.");
    }
    links_->setDetail(links);

    const bool measuring = !usage_ || clearing_;
    spinner_->setVisible(measuring);
    size_->setVisible(!measuring);
    if (usage_) {
        size_->setText(usage_->projects > 0 ? QString::fromStdString(BuildCache::format(usage_->bytes))
                                            : tr("Empty"));
        size_->setMinimumWidth(size_->fontMetrics().horizontalAdvance(size_->text()));
    }
    clear_->setEnabled(!clearing_ && !model_->buildRunner()->isRunning() &&
                       !(usage_ && usage_->projects == 0));
}

}  // namespace tolvane
