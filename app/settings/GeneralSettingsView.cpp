#include "settings/GeneralSettingsView.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <chrono>

#include "agent/MenuBarExtra.h"
#include "appmodel/AppModel.h"
#include "devices/NativeTransport.h"
#include "foundation/UserDefaults.h"
#include "headless/AppLanguage.h"
#include "media/RecordingFormat.h"
#include "settings/SettingsRow.h"
#include "simulator/IdleShutdown.h"
#include "updates/Updater.h"

namespace tolvane {

namespace {

std::function<bool()>& trayAvailability() {
    static std::function<bool()> available;
    return available;
}

QString generalText(const std::string& text) {
    return QString::fromStdString(text);
}

QString languageTitle(AppLanguage language) {
    return language == AppLanguage::english ? QStringLiteral("English") : QStringLiteral("简体中文");
}

// A group box added to the column, and the layout of its rows.
std::pair<QGroupBox*, QVBoxLayout*> addGroup(QWidget* content, QVBoxLayout* column) {
    auto* box = new QGroupBox(content);
    auto* rows = new QVBoxLayout(box);
    column->addWidget(box);
    return std::make_pair(box, rows);
}

// "yesterday", "3 hours ago": the last check told relative to now.
QString relativeDate(std::chrono::system_clock::time_point date, std::chrono::system_clock::time_point now) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - date).count();
    auto count = [](long long n, const char* one, const char* many) {
        return n == 1 ? GeneralSettingsView::tr(one) : GeneralSettingsView::tr(many).arg(n);
    };
    if (seconds < 60) return GeneralSettingsView::tr("just now");
    if (seconds < 3600) return count(seconds / 60, "1 minute ago", "%1 minutes ago");
    if (seconds < 86400) return count(seconds / 3600, "1 hour ago", "%1 hours ago");
    if (seconds < 2 * 86400) return GeneralSettingsView::tr("yesterday");
    if (seconds < 30 * 86400) return count(seconds / 86400, "1 day ago", "%1 days ago");
    if (seconds < 365 * 86400) return count(seconds / (30 * 86400), "1 month ago", "%1 months ago");
    return count(seconds / (365 * 86400), "1 year ago", "%1 years ago");
}

}  // namespace

void GeneralSettingsView::setTrayAvailable(std::function<bool()> available) {
    trayAvailability() = std::move(available);
}

GeneralSettingsView::GeneralSettingsView(std::shared_ptr<AppModel> model, std::shared_ptr<Updater> updater,
                                         QWidget* parent)
    : QScrollArea(parent), model_(std::move(model)), updater_(std::move(updater)) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    confirmLanguage = [this](const QString& language) { return askToChangeLanguage(language); };

    auto* content = new QWidget(this);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    addLanguageGroup(content, column);
    addStartupGroup(content, column);
    addMirroringGroup(content, column);
    if (updater_) addUpdatesGroup(content, column);
    column->addStretch(1);
    setWidget(content);

    connectControls();
    if (updater_) connectUpdates();
    watchModel();
    loginStatus_ = loginItem_.status();
    refresh();
}

bool GeneralSettingsView::askToChangeLanguage(const QString& language) {
    QMessageBox alert(this);
    alert.setText(tr("Change App Language?"));
    alert.setInformativeText(tr("Open your desktop's Region & Language settings and choose ") + language +
                             tr(". Then quit Tolvane and open it again."));
    QPushButton* open = nullptr;
    if (AppLanguages::canOpenLanguageSettings())
        open = alert.addButton(tr("Open Language & Region…"), QMessageBox::AcceptRole);
    alert.addButton(tr("Cancel"), QMessageBox::RejectRole);
    alert.exec();
    return open && alert.clickedButton() == open;
}

void GeneralSettingsView::addLanguageGroup(QWidget* content, QVBoxLayout* column) {
    auto [box, rows] = addGroup(content, column);
    auto* row =
        new SettingsRow("globe", "blue", tr("Language"),
                        tr("The language of Tolvane's windows, menus and alerts. Your desktop sets it in "
                           "its Region & Language settings."),
                        box);
    language_ = row->addPicker(tr("Language"));
    for (auto language : allCases<AppLanguage>()) language_->addItem(languageTitle(language));
    rows->addWidget(row);
}

// Opening at login, the tray, and how devices are reached.
void GeneralSettingsView::addStartupGroup(QWidget* content, QVBoxLayout* column) {
    auto [box, rows] = addGroup(content, column);
    loginRow_ = new SettingsRow("power", "green", tr("Open at Login"), QString(), box);
    login_ = loginRow_->addSwitch(tr("Open at Login"));
    rows->addWidget(loginRow_);
    menuBarRow_ = new SettingsRow("menubar.rectangle", "blue", tr("Show in System Tray"), QString(), box);
    menuBar_ = menuBarRow_->addSwitch(tr("Show in System Tray"));
    rows->addWidget(menuBarRow_);
    auto* connectionRow = new SettingsRow("cable.connector", "indigo", tr("Connection"),
                                          tr("How Tolvane reaches your devices. Automatic uses USB while the "
                                             "cable is plugged in and Wi-Fi otherwise."),
                                          box);
    connection_ = connectionRow->addPicker(tr("Connection"));
    for (auto transport : allCases<NativeTransport>())
        connection_->addItem(generalText(nativeTransportTitle(transport)));
    rows->addWidget(connectionRow);
}

// Mirroring, simulators and recordings.
void GeneralSettingsView::addMirroringGroup(QWidget* content, QVBoxLayout* column) {
    auto [box, rows] = addGroup(content, column);
    auto add = [&, box = box, rows = rows](std::string_view symbol, std::string_view color,
                                           const QString& title, const QString& detail) {
        auto* row = new SettingsRow(symbol, color, title, detail, box);
        rows->addWidget(row);
        return row;
    };
    // A row whose switch is named by the row's title.
    auto switchRow = [&](const char* symbol, const char* color, const QString& title, const QString& detail) {
        return add(symbol, color, title, detail)->addSwitch(title);
    };
    autoMirror_ = switchRow("rectangle.inset.filled.and.person.filled", "purple", tr("Auto Mirror"),
                            tr("Mirror a device as soon as you select it. When off, click View Screen to "
                               "mirror it."));
    camera_ = switchRow("camera.fill", "gray", tr("Free the Camera When Idle"),
                        tr("iOS blackens an iPhone's camera while it's mirrored. Pause a mirror on a cable "
                           "after a minute unused and out of sight; it comes back when you or an agent need "
                           "it."));
    cleanStatusBar_ = switchRow("sparkles", "blue", tr("Clean Status Bar"),
                                tr("Show 9:41, a full battery and strong signals while mirroring for "
                                   "screenshots and recordings. Supports iOS simulators and Android; "
                                   "physical iPhones and iPads keep their normal status bar."));
    frame_ = switchRow("iphone.gen3", "indigo", tr("Show Device Frame"),
                       tr("Draw each iPhone and iPad in its own case and colour, with side buttons you can "
                          "click."));
    slim_ = switchRow("leaf.fill", "green", tr("Slim Simulators"),
                      tr("Start iOS and watchOS simulators without background services such as Siri, "
                         "Spotlight and iCloud, for about 40% less memory and CPU. Applies the next time a "
                         "simulator starts."));
    auto* idle =
        add("moon.zzz.fill", "indigo", tr("Shut Down Idle Simulators"),
            tr("Free their memory: simulators and emulators Tolvane started shut down after this long "
               "unused. Ones started outside Tolvane keep running."));
    shutDownAfter_ = idle->addPicker(tr("Shut Down After"));
    for (int minutes : IdleShutdown::choices)
        shutDownAfter_->addItem(generalText(IdleShutdown::title(minutes)), minutes);
    shutDownIdle_ = idle->addSwitch(tr("Shut Down Idle Simulators"));
    auto* recording =
        add("record.circle", "red", tr("Recording Format"),
            tr("The file type of screen recordings, from the Record button and agents. MP4 plays "
               "almost anywhere; MOV is QuickTime's format."));
    recording_ = recording->addPicker(tr("Recording Format"));
    recording_->addItem(QStringLiteral("MP4"));
    recording_->addItem(QStringLiteral("MOV"));
}

void GeneralSettingsView::addUpdatesGroup(QWidget* content, QVBoxLayout* column) {
    auto [box, rows] = addGroup(content, column);
    updatesRow_ = new SettingsRow("arrow.triangle.2.circlepath", "gray",
                                  tr("Check for Updates Automatically"), QString(), box);
    checkNow_ = new QPushButton(tr("Check Now"), updatesRow_);
    checkNow_->setAccessibleName(tr("Check Now"));
    updatesRow_->addAccessory(checkNow_);
    checks_ = updatesRow_->addSwitch(tr("Check for Updates Automatically"));
    rows->addWidget(updatesRow_);
    auto* installRow =
        new SettingsRow("arrow.down.circle", "green", tr("Install Updates Automatically"),
                        tr("Download updates in the background and install them once Tolvane and "
                           "this computer have been idle for 10 minutes."),
                        box);
    installs_ = installRow->addSwitch(tr("Install Updates Automatically"));
    rows->addWidget(installRow);
}

void GeneralSettingsView::connectControls() {
    connect(language_, qOverload<int>(&QComboBox::activated), this, &GeneralSettingsView::languagePicked);
    connect(login_, &QCheckBox::clicked, this, &GeneralSettingsView::changeLogin);
    connect(menuBar_, &QCheckBox::clicked, this, [this](bool on) {
        model_->setShowsMenuBarExtra(on);
        if (model_->settingChanged) model_->settingChanged("menu_bar", on);
    });
    connect(connection_, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        model_->setNativeTransport(allCases<NativeTransport>()[std::size_t(index)]);
    });
    connect(autoMirror_, &QCheckBox::clicked, this, [this](bool on) { model_->setAutoMirror(on); });
    connect(camera_, &QCheckBox::clicked, this, [this](bool on) { model_->setReleasesCameraWhenIdle(on); });
    connect(cleanStatusBar_, &QCheckBox::clicked, this, [this](bool on) { model_->setCleanStatusBar(on); });
    connect(frame_, &QCheckBox::clicked, this, [this](bool on) { model_->setShowDeviceFrame(on); });
    connect(slim_, &QCheckBox::clicked, this, [this](bool on) { model_->setSlimSimulators(on); });
    connect(shutDownIdle_, &QCheckBox::clicked, this,
            [this](bool on) { model_->setShutsDownIdleSimulators(on); });
    connect(shutDownAfter_, qOverload<int>(&QComboBox::activated), this,
            [this](int index) { model_->setIdleShutdownMinutes(shutDownAfter_->itemData(index).toInt()); });
    connect(recording_, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        model_->setRecordingFormat(index == 1 ? RecordingFormat::mov : RecordingFormat::mp4);
    });
}

void GeneralSettingsView::connectUpdates() {
    connect(checkNow_, &QPushButton::clicked, this, [this] { updater_->checkForUpdates(); });
    connect(checks_, &QCheckBox::clicked, this, [this](bool on) {
        updater_->setChecksAutomatically(on);
        checks_->setChecked(on);
        // The framework may change automatic downloads together with checks.
        installs_->setChecked(updater_->controller()->automaticallyDownloads());
        if (model_->settingChanged) model_->settingChanged("auto_update", on);
        refresh();
    });
    connect(installs_, &QCheckBox::clicked, this, [this](bool on) {
        updater_->setDownloadsAutomatically(on);
        installs_->setChecked(updater_->controller()->automaticallyDownloads());
        if (model_->settingChanged) model_->settingChanged("auto_install", on);
        refresh();
    });
    watch_.on(updater_->readyVersion().changed(), [this] { refresh(); });
    watch_.on(updater_->installsWhenIdle().changed(), [this] { refresh(); });
    watch_.on(updater_->canCheckForUpdates().changed(), [this] { refresh(); });
}

// Each setting the pane shows, changed by anyone.
void GeneralSettingsView::watchModel() {
    auto refreshing = [this] { refresh(); };
    watch_.on(model_->nativeTransport().changed(), refreshing);
    watch_.on(model_->autoMirror().changed(), refreshing);
    watch_.on(model_->releasesCameraWhenIdle().changed(), refreshing);
    watch_.on(model_->cleanStatusBar().changed(), refreshing);
    watch_.on(model_->showDeviceFrame().changed(), refreshing);
    watch_.on(model_->showsMenuBarExtra().changed(), refreshing);
    watch_.on(model_->slimSimulators().changed(), refreshing);
    watch_.on(model_->shutsDownIdleSimulators().changed(), refreshing);
    watch_.on(model_->idleShutdownMinutes().changed(), refreshing);
    watch_.on(model_->recordingFormat().changed(), refreshing);
}

void GeneralSettingsView::setLoginItem(LoginItem item) {
    loginItem_ = std::move(item);
    loginStatus_ = loginItem_.status();
    refresh();
}

void GeneralSettingsView::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    readOnAppearing();
}

void GeneralSettingsView::readOnAppearing() {
    // What the system and the update framework hold may have changed while
    // the pane was away; a failure's text stays until a change succeeds.
    loginStatus_ = loginItem_.status();
    if (updater_) {
        checks_->setChecked(updater_->controller()->automaticallyChecks());
        installs_->setChecked(updater_->controller()->automaticallyDownloads());
    }
    refresh();
}

void GeneralSettingsView::changeLogin(bool on) {
    try {
        if (on)
            loginItem_.registerItem();
        else
            loginItem_.unregister();
        loginError_.reset();
        if (model_->settingChanged) model_->settingChanged("open_at_login", on);
    } catch (const std::exception& error) {
        loginError_ = QString::fromStdString(error.what());
    }
    // The switch shows what the system holds, not what was asked for.
    loginStatus_ = loginItem_.status();
    refresh();
}

void GeneralSettingsView::languagePicked(int index) {
    const AppLanguage current = AppLanguages::current();
    const AppLanguage picked = allCases<AppLanguage>()[std::size_t(index)];
    // The picker keeps showing the language the app runs in.
    language_->setCurrentIndex(int(caseIndex(current)));
    if (picked == current) return;
    if (confirmLanguage && confirmLanguage(languageTitle(picked))) {
        AppLanguages::openLanguageSettings();
        if (model_->settingChanged) model_->settingChanged("language", std::string(rawValue(picked)));
    }
}

void GeneralSettingsView::refresh() {
    language_->setCurrentIndex(int(caseIndex(AppLanguages::current())));

    const bool loginOn =
        loginStatus_ == LoginItem::Status::enabled || loginStatus_ == LoginItem::Status::requiresApproval;
    login_->setChecked(loginOn);
    if (loginError_)
        loginRow_->setDetail(*loginError_);
    else
        loginRow_->setDetail(
            tr("Start Tolvane when you log in, so your agents can reach your devices at any time."));

    // Where the desktop has no tray there is no item to show: the switch
    // says so rather than claim one, and the setting stays as it was for a
    // desktop that has one.
    const bool tray = trayAvailability() ? trayAvailability()() : MenuBarExtra::available();
    menuBar_->setEnabled(tray);
    menuBar_->setChecked(tray && model_->showsMenuBarExtra().get());
    menuBarRow_->setDetail(
        tray ? tr("See your devices and the MCP server from the system tray, with the window closed.")
             : tr("This desktop shows no tray icons, so Tolvane can't put its menu there. "
                  "Your devices and the MCP server are in the main window."));
    connection_->setCurrentIndex(int(caseIndex(model_->nativeTransport().get())));
    autoMirror_->setChecked(model_->autoMirror().get());
    camera_->setChecked(model_->releasesCameraWhenIdle().get());
    cleanStatusBar_->setChecked(model_->cleanStatusBar().get());
    frame_->setChecked(model_->showDeviceFrame().get());
    slim_->setChecked(model_->slimSimulators().get());
    shutDownIdle_->setChecked(model_->shutsDownIdleSimulators().get());
    shutDownAfter_->setCurrentIndex(shutDownAfter_->findData(model_->idleShutdownMinutes().get()));
    // Kept, not changed, while idle shutdown is off.
    shutDownAfter_->setEnabled(model_->shutsDownIdleSimulators().get());
    recording_->setCurrentIndex(model_->recordingFormat().get() == RecordingFormat::mov ? 1 : 0);

    if (updater_) {
        QStringList status;
        if (const auto& ready = updater_->readyVersion().get()) {
            status << (updater_->installsWhenIdle().get()
                           ? tr("Tolvane %1 is downloaded and installs once Tolvane and this computer are idle.")
                           : tr("Tolvane %1 is downloaded and installs when Tolvane quits."))
                          .arg(generalText(*ready));
        }
        if (const auto last = updater_->controller()->lastCheck())
            status << tr("Last checked %1").arg(relativeDate(*last, std::chrono::system_clock::now()));
        else
            status << tr("Not checked yet");
        updatesRow_->setDetail(status.join(QLatin1Char(' ')));
        checkNow_->setEnabled(updater_->canCheckForUpdates().get() ||
                              updater_->readyVersion().get().has_value());
        installs_->setEnabled(checks_->isChecked());
    }
}

}  // namespace tolvane
