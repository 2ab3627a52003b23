#include "shell/TolvaneApp.h"

#include <QtCore/QByteArray>
#include <QtGui/QGuiApplication>
#include <QtGui/QWindow>
#include <QtGui/qevent.h>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLayout>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <cstdlib>
#include <map>

#include "agent/ApprovalNotifications.h"
#include "android/AndroidEmulatorCreator.h"
#include "analytics/Analytics.h"
#include "appmodel/AgentSetupTexts.h"
#include "appmodel/AppModel.h"
#include "appmodel/DeviceJobsService.h"
#include "appmodel/EmulatorCreationService.h"
#include "appmodel/HostPasteboard.h"
#include "appmodel/MCPServerService.h"
#include "appmodel/ScreenMediaService.h"
#include "appmodel/SharedMembers.h"
#include "appmodel/ToolCallService.h"
#include "appmodel/WindowNotifications.h"
#include "approvals/HandoffCenter.h"
#include "common/AccessibleRole.h"
#include "common/AppIcon.h"
#include "common/ClipboardPasteboard.h"
#include "common/FocusHeardFirst.h"
#include "common/FocusRing.h"
#include "common/LaunchScreens.h"
#include "common/MainQueueBridge.h"
#include "common/PopupsOnBus.h"
#include "common/Mnemonics.h"
#include "common/PaneToggle.h"
#include "common/PickerAccessible.h"
#include "detail/AttentionBanner.h"
#include "detail/MirrorStatusChip.h"
#include "devicepanel/AndroidToolsButton.h"
#include "devicepanel/DevicePanel.h"
#include "devicepanel/InfoTab.h"
#include "devicepanel/IssueActions.h"
#include "devicepanel/MirrorStatusPopover.h"
#include "devicepanel/SlowConnectingHint.h"
#include "devicepanel/SlowWiFiNotice.h"
#include "foundation/HostWords.h"
#include "foundation/Localization.h"
#include "foundation/MainQueue.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "guide/ConnectionGuideView.h"
#include "headless/AppEntry.h"
#include "diagnostics/Diagnostics.h"
#include "headless/CrashReports.h"
#include "headless/HeadlessOptions.h"
#include "headless/HeadlessTerminal.h"
#include "headless/UpdaterHooks.h"
#include "hierarchy/HierarchyWindow.h"
#include "hierarchy/WebDebugWindow.h"
#include "hierarchy/WebViewsWindow.h"
#include "logging/LaunchReport.h"
#include "logging/Log.h"
#include "logging/MacEventsLog.h"
#include "mcp/MCPServer.h"
#include "mirror/DeviceScreenView.h"
#include "platform/ApplicationActivation.h"
#include "platform/BuildInfo.h"
#include "platform/UserNotifications.h"
#include "registry/DeviceRegistry.h"
#include "settings/DeviceSettingsPane.h"
#include "settings/SettingsWindow.h"
#include "shell/AboutView.h"
#include "shell/ActivationService.h"
#include "shell/AppBundle.h"
#include "shell/AppDelegate.h"
#include "shell/AppMenus.h"
#include "shell/AppWideCommands.h"
#include "shell/DesktopAttention.h"
#include "shell/UnseenHandoffs.h"
#include "shell/DeviceWindow.h"
#include "shell/DocumentView.h"
#include "shell/MainWindow.h"
#include "shell/WindowManager.h"
#include "sidebar/LicenseSheet.h"
#include "sidebar/SimulatorVersionRow.h"
#include "sidebar/SlimSimulatorPopover.h"
#include "sidebar/UnpairConfirmation.h"
#include "updates/UpdateTiming.h"
#include "updates/Updater.h"
#include "webview/WebDebugWindows.h"

namespace tolvane {

namespace {

void appWrite(const std::string& text) { writeText(text, 2); }

// What the terminal the window was opened from (scripts/run) is told of
// agents: where the MCP server listens and how an agent is given Tolvane, or
// where its switch is while it is off. Nothing while it starts or fails
// (the window says that).
std::string agentsLine(AppModel& model, const std::string& program) {
    if (model.mcp().mcpServer()) {
        return "MCP server: " + model.mcp().mcpURL() +
               " \u2014 agents connect through tolvane. Add Tolvane to an agent: " +
               AgentSetupTexts::claudeCodeCommand() + "\n";
    }
    if (!model.mcpEnabled().get())
        return "Tolvane's MCP server is off, so agents can't use it yet: turn it on in " TOLVANE_MCP_SETTINGS_PATH
               ", or quit and run \"" + program + "\" --headless, which serves agents at once.\n";
    return {};
}

}  // namespace

int TolvaneApp::run(std::vector<std::string> arguments) {
    const std::string program = arguments.empty() ? std::string("Tolvane") : arguments.front();
    if (!HeadlessLaunch::windowsCanOpen()) {
        appWrite("Tolvane: there is no display to open a window on (DISPLAY and WAYLAND_DISPLAY are unset). Run "
                 "Tolvane without a window: \"" + program + "\" --headless\n");
        return 69;
    }
    try {
        if (const auto other = AppEntry::otherRunningCopy()) {
            // Started again while it runs with its window: the running copy
            // shows its main window, as the user asked by starting it.
            if (showMainWindowOf(other->pid)) return 0;
            appWrite(AppEntry::alreadyRunningMessage(*other, true));
            return 69;
        }
    } catch (const std::system_error& error) {
        appWrite(AppEntry::lockFailureMessage(error));
        return 69;
    }

    // Qt keeps pointers into argv for the life of the application.
    static std::vector<std::string> kept;
    kept = std::move(arguments);
    if (kept.empty()) kept.push_back(program);
    static std::vector<char*> argv;
    argv.clear();
    for (auto& argument : kept) argv.push_back(argument.data());
    argv.push_back(nullptr);
    static int argc;
    argc = static_cast<int>(kept.size());

    QApplication::setApplicationName(QStringLiteral("Tolvane"));
    QApplication::setOrganizationName(QStringLiteral("Tolvane"));
    QApplication::setDesktopFileName(QStringLiteral("tolvane"));
    QApplication application(argc, argv.data());
    QApplication::setWindowIcon(AppIcon::icon());
    if (!QGuiApplication::platformName().size()) {
        appWrite("Tolvane: the display can't be opened. Run Tolvane without a window: \"" + program +
                 "\" --headless\n");
        return 69;
    }
    // Closing the last window ends the run through the orderly quit, not
    // at once.
    application.setQuitOnLastWindowClosed(false);
    installMainQueueBridge();
    // Copy Screen and saved screenshots go to the desktop's clipboard.
    HostPasteboard::setGeneral(std::make_shared<ClipboardPasteboard>());

    TolvaneApp app;
    QObject::connect(&application, &QGuiApplication::lastWindowClosed, &app, [&app] {
        app.delegate().requestQuit();
    });
    app.delegate().didFinishLaunching();
    app.openLaunchWindows();
    ActivationService::serve([&app] { app.activate(); }, [&app] { app.showMainWindow(); }, &app);

    std::string told;
    auto tell = [&app, &told, program] {
        MainQueue::post([&app, &told, program] {
            const auto line = agentsLine(*app.model(), program);
            if (line.empty() || line == told) return;
            told = line;
            appWrite(line);
        });
    };
    const auto& model = app.model();
    std::vector<Connection> watched;
    watched.push_back(model->mcp().mcpServerProperty().changed().connect(
        [tell](const std::shared_ptr<MCPServer>&) { tell(); }));
    watched.push_back(model->mcpEnabled().changed().connect([tell](bool) { tell(); }));
    model->media().onLiveStreamListening = [](const std::string& link) {
        appWrite("Live Stream: " + link + " \u2014 open it in a browser to watch the devices.\n");
    };
    tell();
    return QApplication::exec();
}

TolvaneApp::TolvaneApp(Services services)
    : defaults_(services.defaults ? services.defaults : UserDefaults::standard()),
      notifications_(services.notifications),
      model_(std::move(services.model)) {
    if (!model_) {
        // The crash-report choice, this launch's log and usage events, as
        // the headless run starts them.
        applyCrashReportChoice(*defaults_);
        followLaunchScreens();
        auto header = LaunchReport::header(BuildInfo::current(), Clock::shared()->now());
        header.emplace_back("Mode: windowed");
        Log::startFile(Log::defaultDirectory(), header);
        // The computer's sleep, wake, network and temperature, told in this log.
        MacEventsLog::shared()->start();
        auto analytics = Analytics::shared();
        if (auto configuration = Analytics::Configuration::bundled()) analytics->start(*configuration, true);
        if (!notifications_)
            notifications_ = UserNotifications::session([](const std::string& why) { Log::info(why); });

        AppModel::Services model;
        model.defaults = defaults_;
        model.registry = DeviceRegistry::create(DeviceRegistry::Sources::all(defaults_));
        attention_ = std::make_shared<DesktopAttention>([this]() -> QWidget* {
            return windows_ ? windows_->window(QStringLiteral("main")) : nullptr;
        });
        model.handoff = std::make_shared<HandoffCenter>(notifications_, attention_);
        model_ = std::make_shared<AppModel>(false, std::move(model));
        model_->approvals()->attention = attention_;
        model_->reportUsage(analytics);
        connectCrashReports(model_->sharesCrashReports, model_->setSharesCrashReports, defaults_);
        model_->writeDiagnostics = Diagnostics::writer(model_);
    }
    // Every button shows when the keyboard is on it, every text field is
    // heard when it is, a stack of pages is heard as the container it is,
    // every open menu is on the accessibility bus, and a chooser is heard
    // by its label with its choice as its value.
    FocusRing::install();
    FocusHeardFirst::install();
    AccessibleRole::install();
    PopupsOnBus::install();
    PickerAccessible::install();
    windows_ = std::make_unique<WindowManager>(defaults_);
    delegate_ = std::make_unique<AppDelegate>(*windows_);
    declareScenes();
    declareWebViewWindows();
    wireModel();
    model_->startCLIServer();
    wireUpdater();
    wireWindowObservers();
    wireEmulatorReady();
    wireIssueViews();
    wireConnectionGuide();
    wireApprovalNotifications();
    // A hand-off of a device no window shows asks for attention even here.
    if (attention_) new UnseenHandoffs(model_->handoff(), model_->selectedUDID(), attention_, this);
}

void TolvaneApp::wireConnectionGuide() {
    // The guide's connecting stage shows the device panel's slow-connection hint.
    ConnectionGuideView::setConnectingHint(
        [model = model_](const std::string& udid, QWidget* parent) -> QWidget* {
            return new SlowConnectingHint(
                [weak = std::weak_ptr<AppModel>(model)](const std::string& device) {
                    if (auto live = weak.lock()) live->reconnect(device);
                },
                udid, parent);
        });
}

void TolvaneApp::wireApprovalNotifications() {
    // Before the model starts: its hand-off centre registers the approval
    // buttons with its own when it sets up the notifications.
    ApprovalNotifications::install(model_, notifications_);
}

void TolvaneApp::wireIssueViews() {
    IssueActions::Environment environment;
    environment.updater = updater_;
    IssueActions::setEnvironment(std::move(environment));
    std::weak_ptr<AppModel> weak = model_;
    AttentionBanner::setIssueActions(
        [weak](const DeviceRecord& device, const DeviceIssue& issue, QWidget* parent) -> QWidget* {
            auto model = weak.lock();
            if (!model) return nullptr;
            return new IssueActions({model}, device, issue, IssueActions::ControlSize::small, parent);
        });
    AndroidToolsButton::setLicenseSheet([](const std::map<std::string, std::string>& licenses,
                                           QWidget* parent) { return new LicenseSheet(licenses, parent); });

    // The Info tab's simulator row and unpair question are the device list's own.
    DeviceInfoPane::Environment info;
    info.simulatorVersionRow = [](std::shared_ptr<AppModel> model, const SimulatorInfo& simulator,
                                  QWidget* parent) -> QWidget* {
        return new SimulatorVersionRow(std::move(model), simulator, parent);
    };
    info.confirmUnpair = [](std::shared_ptr<AppModel> model, const DeviceRecord& device, QWidget* over,
                            std::function<void()> closed) {
        // One question, and its failure alert, for each pane, as long as it lives.
        auto* confirmation = over->findChild<UnpairConfirmation*>(QString(), Qt::FindDirectChildrenOnly);
        if (!confirmation)
            confirmation = new UnpairConfirmation(shareService(model, &AppModel::unpairing), over);
        confirmation->ask(device);
        if (QMessageBox* question = confirmation->question())
            QObject::connect(question, &QMessageBox::finished, question,
                             [closed = std::move(closed)] { closed(); });
        else
            closed();
    };
    DeviceInfoPane::setEnvironment(std::move(info));
}

void TolvaneApp::wireUpdater() {
    updater_ = Updater::create(Analytics::shared(), Updater::Services{nullptr, defaults_, nullptr, {}});
    connectUpdater(updater_, shareService(model_, &AppModel::updates),
                   shareHook(std::weak_ptr<AppModel>(model_), &AppModel::openURL));
    std::weak_ptr<Updater> weakUpdater = updater_;
    updater_->showInstallPrompt = [weakUpdater](const std::string& version) {
        QMessageBox prompt;
        prompt.setIcon(QMessageBox::Information);
        prompt.setText(QObject::tr("Install Tolvane %1?").arg(QString::fromStdString(version)));
        prompt.setInformativeText(QObject::tr("Tolvane quits and opens again with the new version."));
        auto* install = prompt.addButton(QObject::tr("Install and Relaunch"), QMessageBox::AcceptRole);
        auto* notes = prompt.addButton(QObject::tr("What's New"), QMessageBox::HelpRole);
        prompt.addButton(QObject::tr("Later"), QMessageBox::RejectRole);
        prompt.setDefaultButton(install);
        prompt.exec();
        auto updater = weakUpdater.lock();
        if (!updater) return;
        if (prompt.clickedButton() == install)
            updater->installAndRelaunch();
        else if (prompt.clickedButton() == notes)
            updater->whatsNew();
        else
            updater->later();
    };
    // Coming to the front is when a check may be due.
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QObject::connect(gui, &QGuiApplication::applicationStateChanged, this, [](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                NotificationCenter::defaultCenter().post(std::string(Updater::becameActiveNotification));
        });
}

void TolvaneApp::wireEmulatorReady() {
    std::weak_ptr<UserNotifications> weak = notifications_;
    model_->emulatorCreation().notifyEmulatorReady = [weak](const AndroidEmulatorCreator::Job& job) {
        auto notifications = weak.lock();
        if (!notifications) return;
        UserNotification notification;
        notification.identifier = "emulator-ready-" + job.id;
        notification.title = Localization::lookup(LocalizedString("%@ is ready", {job.spec.name}));
        notification.body = Localization::lookup(
            LocalizedString(job.startWhenReady ? "%@ is installed. It's starting in Tolvane."
                                               : "%@ is installed. Start it in Tolvane.",
                            {job.spec.image.versionName()}));
        notification.sound = true;
        notifications->add(std::move(notification));
    };
}

namespace {

// Hears the top-level windows' showing, hiding, exposure and restoring from
// minimised, and posts them in the process's notification centre.
class WindowChangeObserver : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::Expose:
                // A window's exposure changes as it is covered or uncovered.
                if (auto* window = qobject_cast<QWindow*>(watched)) {
                    const bool exposed = window->isExposed();
                    if (!exposed_.count(window))
                        connect(window, &QObject::destroyed, this, [this, window] { exposed_.erase(window); });
                    auto& last = exposed_[window];
                    if (last != exposed) {
                        last = exposed;
                        post(windowOcclusionChangedNotification);
                    }
                }
                break;
            case QEvent::Show:
            case QEvent::Hide:
                if (auto* widget = qobject_cast<QWidget*>(watched); widget && widget->isWindow())
                    post(windowOcclusionChangedNotification);
                break;
            case QEvent::WindowStateChange:
                if (auto* widget = qobject_cast<QWidget*>(watched); widget && widget->isWindow()) {
                    const auto* change = static_cast<QWindowStateChangeEvent*>(event);
                    if ((change->oldState() & Qt::WindowMinimized) && !widget->isMinimized())
                        post(windowDeminiaturizedNotification);
                }
                break;
            default:
                break;
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    static void post(std::string_view name) { NotificationCenter::defaultCenter().post(std::string(name)); }
    std::map<QWindow*, bool> exposed_;
};

}  // namespace

void TolvaneApp::wireWindowObservers() {
    if (auto* application = QCoreApplication::instance())
        application->installEventFilter(new WindowChangeObserver(this));
    // Every menu's items get their Alt letters as it opens.
    Mnemonics::followEveryMenu(this);
}

TolvaneApp::~TolvaneApp() {
    // Windows go before the model they show.
    for (auto& open : windows_->openWindows())
        if (open.widget) delete open.widget.data();
    for (auto& inspector : webInspectorWindows_)
        if (inspector) delete inspector.data();
    MirrorStatusChip::setPopoverViews({});
    WebInspectorWindows::shared()->setFactory({});
    DevicePanel::setSettingsPane({});
    model_->defaults()->setOnChange({});
    model_->defaults()->setOnSaveFailure({});
    IssueActions::setEnvironment({});
    AttentionBanner::setIssueActions({});
    AndroidToolsButton::setLicenseSheet({});
    DeviceInfoPane::setEnvironment({});
    ConnectionGuideView::setConnectingHint({});
}

void TolvaneApp::declareScenes() {
    // In this order: opening by a value alone finds the device windows as
    // the first scene that presents one.
    WindowManager::Scene main;
    main.identifier = QStringLiteral("main");
    main.title = QStringLiteral("Tolvane");
    main.defaultSize = QSize(1280, 900);
    main.restorable = true;
    main.make = [this](const QString&) -> QWidget* {
        auto* window = new MainWindow(model_, *windows_, *delegate_);
        if (updater_) window->setUpdater(updater_);
        return window;
    };
    windows_->declare(std::move(main));

    WindowManager::Scene device;
    device.byValue = true;
    device.title = tr("Device");
    device.defaultSize = QSize(700, 980);
    device.restorable = true;
    device.make = [this](const QString& udid) -> QWidget* {
        auto* window = new DeviceWindow(model_, *windows_, *delegate_, udid.toStdString());
        if (updater_) window->menus()->setUpdater(updater_);
        return window;
    };
    windows_->declare(std::move(device));

    WindowManager::Scene about;
    about.identifier = QStringLiteral("about");
    about.title = tr("About Tolvane");
    about.make = [this](const QString&) -> QWidget* {
        auto* view = new AboutView(AppBundle::infoDictionary(), windows_.get());
        servedWindow(view);
        // Sized to its content, never minimised.
        view->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
        view->setWindowTitle(tr("About Tolvane"));
        std::weak_ptr<Updater> weak = updater_;
        view->setUpdateCheck({[weak] {
                                  auto updater = weak.lock();
                                  return updater && updater->checkCommandEnabled();
                              },
                              [weak] {
                                  if (auto updater = weak.lock()) updater->checkForUpdates();
                              }});
        if (updater_) {
            // The button follows the controller while the window is open.
            auto watches = std::make_shared<std::vector<Connection>>();
            QPointer<AboutView> guarded = view;
            QPointer<QObject> guard = view;
            auto changed = [guarded, guard] {
                onMainThread(guard, [guarded] {
                    if (guarded) guarded->updateCheckChanged();
                });
            };
            watches->push_back(updater_->canCheckForUpdates().changed().connect([changed](const bool&) { changed(); }));
            watches->push_back(updater_->readyVersion().changed().connect(
                [changed](const std::optional<std::string>&) { changed(); }));
            QObject::connect(view, &QObject::destroyed, view, [watches] {});
        }
        return view;
    };
    windows_->declare(std::move(about));

    WindowManager::Scene settings;
    settings.identifier = settingsWindowScene;
    settings.title = tr("Settings");
    settings.defaultSize = QSize(920, 800);
    settings.make = [this](const QString&) -> QWidget* {
        return servedWindow(new SettingsWindow(model_, updater_));
    };
    // Asked for again while open: it shows the pane stored for it.
    settings.reopened = [](QWidget* window) {
        if (auto* open = qobject_cast<SettingsWindow*>(window)) open->followStoredPane();
    };
    windows_->declare(std::move(settings));

    WindowManager::Scene document;
    document.identifier = QStringLiteral("document");
    document.byValue = true;
    document.title = tr("Document");
    document.restorable = true;
    document.valueWhenNone = QStringLiteral("THIRD_PARTY_NOTICES");
    document.make = [this](const QString& name) -> QWidget* {
        return servedWindow(new DocumentView(name.toStdString()));
    };
    windows_->declare(std::move(document));

    // One window per captured view tree, by the snapshot's id; a window
    // given an id that names no snapshot says so.
    WindowManager::Scene hierarchy;
    hierarchy.identifier = QStringLiteral("viewHierarchy");
    hierarchy.byValue = true;
    hierarchy.title = tr("View Hierarchy");
    hierarchy.defaultSize = QSize(1440, 900);
    hierarchy.make = [this](const QString& id) -> QWidget* {
        // The app's menus, the Hierarchy menu's acting on this window's views.
        return withMenus(new ViewInspectorWindow(
            {model_->viewInspector(), model_->sessions(), shareHook(model_, &AppModel::featureUsed)},
            Uuid::parse(id.toStdString()).value_or(Uuid())));
    };
    windows_->declare(std::move(hierarchy));
}

QWidget* TolvaneApp::withMenus(QWidget* window) {
    QMenuBar* bar = nullptr;
    if (auto* main = qobject_cast<QMainWindow*>(window)) {
        bar = main->menuBar();
    } else {
        bar = new QMenuBar(window);
        window->layout()->setMenuBar(bar);
    }
    auto* menus = new AppMenus({model_, *windows_, *delegate_}, window, bar);
    if (updater_) menus->setUpdater(updater_);
    return window;
}

QWidget* TolvaneApp::servedWindow(QWidget* window) {
    // A window without menus still takes the keys every window shares.
    AppWideCommands::of(*delegate_, *windows_).serve(window);
    return window;
}

void TolvaneApp::declareWebViewWindows() {
    WindowManager::Scene webViews;
    webViews.identifier = QStringLiteral("webViews");
    webViews.byValue = true;
    webViews.title = tr("Web Views");
    webViews.defaultSize = QSize(420, 460);
    webViews.make = [this](const QString& udid) -> QWidget* {
        return withMenus(new WebViewsWindow(model_, udid.toStdString()));
    };
    windows_->declare(std::move(webViews));
    WebInspectorWindows::shared()->setFactory(
        [this](const RemoteWebInspector::Target& target) -> std::shared_ptr<RemoteWebInspector> {
            auto inspector = std::make_shared<WebInspectorWindow>(target);
            webInspectorWindows_.emplace_back(inspector->window());
            std::erase_if(webInspectorWindows_, [](const QPointer<QWidget>& window) { return !window; });
            withMenus(inspector->window());
            return inspector;
        });
}

void TolvaneApp::wireModel() {
    // The main window's approval sheet and the hand-off banners over every
    // mirror answer the user's part: the gate opens the main window first.
    model_->toolCalls().canAskUser = [] { return true; };
    WindowManager* windows = windows_.get();
    model_->windowOnScreen = [windows](const std::string& key) {
        if (!MainQueue::isMainThread()) return false;
        QWidget* window = key == "main" ? windows->window(QStringLiteral("main"))
                                        : windows->window(QString(), QString::fromStdString(key));
        return window && window->isVisible() && !window->isMinimized();
    };
    // A mirror is on screen when a window on screen shows a device's picture.
    model_->mirrorShownOnScreen = [windows] {
        if (!MainQueue::isMainThread()) return false;
        for (const auto& open : windows->openWindows()) {
            if (!open.widget || !open.widget->isVisible() || open.widget->isMinimized()) continue;
            for (auto* view : open.widget->findChildren<DeviceScreenView*>())
                if (view->isVisible()) return true;
        }
        return false;
    };
    model_->toolCalls().showApprovals = WindowManager::approvalsShower(windows);
    model_->toolCalls().openApprovals = WindowManager::approvalsOpener(windows);

    // The status chip's popovers: the mirror's status and the slow Wi-Fi notice.
    std::weak_ptr<AppModel> weakModel = model_;
    MirrorStatusChip::PopoverViews popovers;
    popovers.details = [weakModel](const std::shared_ptr<DeviceSession>& session, VisibilitySwitch* inspector,
                                   std::function<void()> dismiss, QWidget* parent) -> QWidget* {
        MirrorStatusPopover::Environment environment;
        if (auto model = weakModel.lock()) {
            environment.defaults = model->defaults();
            environment.deviceFiles = model->deviceFiles();
            environment.reconnect = [model](const std::string& udid) { model->reconnect(udid); };
        }
        environment.inspectorPresented = inspector;
        environment.dismiss = std::move(dismiss);
        environment.issueActions = [weakModel](const DeviceRecord& device, const DeviceIssue& issue,
                                               QWidget* parent) -> QWidget* {
            auto model = weakModel.lock();
            if (!model) return nullptr;
            return new IssueActions({model}, device, issue, IssueActions::ControlSize::small, parent);
        };
        return new MirrorStatusPopover(session, std::move(environment), parent);
    };
    popovers.slowWiFiNotice = [](QWidget* parent) -> QWidget* { return new SlowWiFiNotice(parent); };
    MirrorStatusChip::setPopoverViews(std::move(popovers));
    // The inspector's Settings tab is the device settings pane, and every
    // write of the stored tab (from the popovers too) reaches the inspector.
    DevicePanel::setSettingsPane([](std::shared_ptr<AppModel> model, QWidget* parent) -> QWidget* {
        return new DeviceSettingsPane(std::move(model), parent);
    });
    DevicePanel::watchDefaults(*model_->defaults());
}

void TolvaneApp::activate() {
    if (attention_) attention_->activate();
}

void TolvaneApp::showMainWindow() { windows_->open(QStringLiteral("main")); }

void TolvaneApp::openLaunchWindows() {
    if (windows_->restoreOpenWindows() == 0) windows_->open(QStringLiteral("main"));
    // A saved setting that can't be used is said over the window, with the
    // value used instead, rather than in the log alone.
    // So is a settings file that couldn't be read whole, and how to mend it.
    const auto trouble = model_->defaults()->fileTrouble();
    if (const auto& problems = model_->settingProblems(); !problems.empty() || trouble) {
        std::string text = trouble.value_or("");
        for (const auto& problem : problems) text += (text.empty() ? "" : "\n\n") + problem;
        model_->deviceJobs().setError(text, (trouble ? QObject::tr("Tolvane’s Settings Couldn’t All Be Read")
                                                     : QObject::tr("A Saved Setting Can’t Be Used"))
                                                .toStdString());
    }
    // A change that couldn't be saved is said over the window it was made in.
    std::weak_ptr<AppModel> weakModel = model_;
    model_->defaults()->setOnSaveFailure([weakModel](const std::string& sentence) {
        MainQueue::post([weakModel, sentence] {
            if (auto model = weakModel.lock())
                model->deviceJobs().setError(sentence, QObject::tr("A Setting Couldn’t Be Saved").toStdString());
        });
    });
}

}  // namespace tolvane
