#pragma once
// What the tests of the sidebar's menus and questions stand on: a real app
// model over a registry without sources that lists the records a test
// stores, the usage features it counted, a window for the questions to sit
// on, and menus written out as text lines, one per item.
#include <gtest/gtest.h>

#include <QtGui/QAction>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QtTestSupport.h"
#include "TestSupport.h"
#include "appmodel/AppModel.h"
#include "approvals/ActForUser.h"
#include "approvals/HandoffCenter.h"
#include "foundation/KeychainStore.h"
#include "foundation/UserDefaults.h"
#include "registry/DeviceRegistry.h"
#include "sidebar/SidebarMenus.h"

namespace tolvane::testing {

struct SidebarRig : ::testing::Test {
    TempDir dir;
    ScopedEnv endpoint{"TOLVANE_MCP_ENDPOINT_FILE", (dir / "mcp.json").string()};
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<DeviceRegistry> registry;
    std::shared_ptr<AppModel> model;
    std::unique_ptr<QWidget> window;
    std::vector<std::string> features;
    // What the readiness check of a real device answers, by UDID (asked on
    // the registry's own threads); an empty answer for the others.
    struct Probes {
        std::mutex mutex;
        std::map<std::string, DeviceProbe> answers;
    };
    std::shared_ptr<Probes> probes = std::make_shared<Probes>();

    // The sources the registry is made with; none by default.
    virtual DeviceRegistry::Sources registrySources() {
        DeviceRegistry::Sources sources;
        sources.runProbe = [probes = probes](const std::string& udid) {
            std::lock_guard lock(probes->mutex);
            const auto found = probes->answers.find(udid);
            return found == probes->answers.end() ? DeviceProbe() : found->second;
        };
        return sources;
    }
    // Lists a real device whose readiness check answers as its record says.
    void storeReal(const DeviceRecord& device) {
        if (device.probe) {
            std::lock_guard lock(probes->mutex);
            probes->answers[device.udid.text()] = *device.probe;
        }
        registry->store(device);
    }

    void SetUp() override {
        qtApplication();
        auto sources = registrySources();
        sources.defaults = defaults;
        registry = DeviceRegistry::create(std::move(sources));
        AppModel::Services services;
        services.defaults = defaults;
        services.registry = registry;
        services.handoff = std::make_shared<HandoffCenter>();
        services.actForUser =
            std::make_shared<ActForUser>(defaults, KeychainStore{"com.vantorel.tolvane.sidebar-menu-test"});
        model = std::make_shared<AppModel>(false, std::move(services));
        model->featureUsed = [this](const std::string& feature) { features.push_back(feature); };
        window = std::make_unique<QWidget>();
        window->resize(400, 300);
        window->show();
    }
    void TearDown() override {
        window.reset();
        model.reset();
        runEvents();
        HandoffCenter::install(nullptr);
    }

    // The window-modal box open over the window whose text is `title`.
    QMessageBox* boxTitled(const std::string& title) {
        for (auto* box : window->findChildren<QMessageBox*>())
            if (box->isVisible() && box->text().toStdString() == title) return box;
        return nullptr;
    }
    static QAbstractButton* button(QMessageBox* box, const std::string& text) {
        for (auto* b : box->buttons())
            if (b->text().remove('&').toStdString() == text) return b;
        return nullptr;
    }
};

// One line per item: "-" for a separator, the title, " >" for a submenu,
// " [off]" when disabled, " [red]" when its title is drawn in red.
inline std::vector<std::string> menuLines(QMenu* menu) {
    std::vector<std::string> lines;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) {
            lines.push_back("-");
            continue;
        }
        std::string line = action->text().toStdString();
        if (action->menu()) line += " >";
        if (!action->isEnabled()) line += " [off]";
        if (action->property(SidebarMenus::redTitle).toBool()) line += " [red]";
        lines.push_back(line);
    }
    return lines;
}

inline QAction* menuItem(QMenu* menu, const std::string& title) {
    for (QAction* action : menu->actions())
        if (action->text().toStdString() == title) return action;
    return nullptr;
}

inline QMenu* submenu(QMenu* menu, const std::string& title) {
    QAction* item = menuItem(menu, title);
    return item ? item->menu() : nullptr;
}

}  // namespace tolvane::testing
