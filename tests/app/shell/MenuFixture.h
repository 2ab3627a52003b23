#pragma once
// What the menu tests stand on: a real app model over a registry without
// sources, a window with a menu bar, and in it a focusable view that
// publishes whatever focused values the test gives it, as a device view,
// a canvas or the main window would.
#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QVBoxLayout>
#include <memory>

#include "QtTestSupport.h"
#include "TestSupport.h"
#include "appmodel/AppModel.h"
#include "approvals/ActForUser.h"
#include "approvals/HandoffCenter.h"
#include "common/FocusedValues.h"
#include "foundation/KeychainStore.h"
#include "foundation/MainQueue.h"
#include "foundation/UserDefaults.h"
#include "registry/DeviceRegistry.h"
#include "shell/WindowManager.h"
#include "viewcapture/ViewCaptureStore.h"

namespace tolvane::testing {

class PublishingView : public QWidget, public FocusedValuePublisher {
  public:
    explicit PublishingView(QWidget* parent = nullptr) : QWidget(parent) { setFocusPolicy(Qt::StrongFocus); }
    void publishFocusedValues(FocusedValues& values) const override { values = published; }
    // Publishes new values and says so, as a view does.
    void publish(FocusedValues values) {
        published = std::move(values);
        noteFocusedValuesChanged();
    }
    FocusedValues published;
};

struct MenuFixture : ::testing::Test {
    TempDir dir;
    ScopedEnv endpoint{"TOLVANE_MCP_ENDPOINT_FILE", (dir / "mcp.json").string()};
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<DeviceRegistry> registry;
    std::shared_ptr<AppModel> model;
    std::unique_ptr<WindowManager> windows;
    std::unique_ptr<QMainWindow> window;
    PublishingView* view = nullptr;
    // Windows opened through the manager, as identifier and value.
    std::vector<std::pair<QString, QString>> opened;
    std::vector<std::string> features;
    // How the model's view inspector reads a device's views (any thread);
    // fails unless a test says otherwise.
    std::function<ViewHierarchySnapshot(DeviceEngine&)> captureViews;

    void SetUp() override {
        qtApplication();
        DeviceRegistry::Sources sources;
        sources.defaults = defaults;
        sources.runProbe = [](const std::string&) { return DeviceProbe(); };
        registry = DeviceRegistry::create(std::move(sources));
        AppModel::Services services;
        services.defaults = defaults;
        services.registry = registry;
        services.handoff = std::make_shared<HandoffCenter>();
        services.viewInspector = ViewInspectorStore::create(
            [this](DeviceEngine& engine, bool, const std::function<void(const std::string&)>&) {
                if (!captureViews) throw std::runtime_error("No views here");
                return captureViews(engine);
            });
        services.actForUser = std::make_shared<ActForUser>(defaults, KeychainStore{"com.vantorel.tolvane.menu-test"});
        model = std::make_shared<AppModel>(false, std::move(services));
        model->featureUsed = [this](const std::string& feature) { features.push_back(feature); };

        windows = std::make_unique<WindowManager>(defaults);
        // The device windows first: they are the first scene presenting a value.
        for (const char* identifier : {"", "about", "settings", "document", "webViews", "viewHierarchy"}) {
            WindowManager::Scene scene;
            scene.identifier = QString::fromLatin1(identifier);
            scene.byValue = scene.identifier != "about" && scene.identifier != "settings";
            scene.title = scene.identifier;
            scene.make = [this, id = scene.identifier](const QString& value) {
                opened.emplace_back(id, value);
                return new QWidget;
            };
            windows->declare(scene);
        }

        window = std::make_unique<QMainWindow>();
        auto* central = new QWidget(window.get());
        auto* layout = new QVBoxLayout(central);
        view = new PublishingView(central);
        view->setMinimumSize(200, 200);
        layout->addWidget(view);
        window->setCentralWidget(central);
    }
    void TearDown() override {
        for (auto& open : windows->openWindows()) delete open.widget.data();
        window.reset();
        windows.reset();
        model.reset();
        runEvents();
        HandoffCenter::install(nullptr);
    }

    // Shows the window as the active one with the view focused.
    void showFocused() {
        window->show();
        QApplication::setActiveWindow(window.get());
        view->setFocus();
        ASSERT_TRUE(runEventsUntil([&] { return QApplication::activeWindow() == window.get() && view->hasFocus(); }));
    }
    // Moves the focus away from every publisher (the window stays active).
    void focusNothing() {
        window->centralWidget()->setFocusPolicy(Qt::StrongFocus);
        window->centralWidget()->setFocus();
        ASSERT_TRUE(runEventsUntil([&] { return window->centralWidget()->hasFocus(); }));
    }
    QMenu* menuNamed(const QString& title) {
        for (QAction* action : window->menuBar()->actions())
            if (action->menu() && action->text().remove('&') == title) return action->menu();
        return nullptr;
    }
};

}  // namespace tolvane::testing
