// The screens file a user or a test edits in a virtual device's data folder:
// refused with a reason, or read into screens that every one of its apps
// can show, with an element tree whose parents come before their children.
#include "fuzz/FuzzSupport.h"
#include "simdevice/AccessibilitySnapshot.h"
#include "simdevice/Scene.h"
#include "screens/Screens.h"

// Alerts are laid out by measuring their text, through fontconfig, whose
// caches last the process's life: what it holds at exit is no leak.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libcairo.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane::simdevice;
    ScreensModel model;
    try {
        model = parseScreens(tolvane::fuzz::text(data, size));
    } catch (const ScreensError&) {
        return 0;
    }
    tolvane::fuzz::check(!model.displays.empty(), "a model has a display");
    const auto& display = model.displays.front();
    const tolvane::Size panel{display.width / display.scale, display.height / display.scale};
    auto check = [&](const UiState& ui) {
        const auto scene = layoutScene(model, display, ui);
        const auto snapshot = accessibilitySnapshotOf(scene, panel, ui.turns, 1, ui.front);
        tolvane::fuzz::check(!snapshot.elements.empty() && snapshot.elements[0].role == "AXApplication",
                             "the application element comes first");
        for (std::size_t i = 0; i < snapshot.elements.size(); ++i)
            if (snapshot.elements[i].parent)
                tolvane::fuzz::check(*snapshot.elements[i].parent < i, "a parent comes before its children");
        touchedItem(scene, {panel.width / 2, panel.height / 2});
        snapshot.hitTest({panel.width / 2, panel.height / 2});
    };
    UiState ui;
    check(ui);
    for (const auto& [bundleID, app] : model.apps) {
        for (const auto& [name, screen] : app.screens) {
            AppRun run;
            run.screens = {name};
            run.state = app.state;
            ui.front = bundleID;
            ui.running[bundleID] = run;
            for (const auto& element : screen.elements) {
                if (element.role == "textField") ui.running[bundleID].focus = element.id;
                if (element.action.type == ActionDefinition::Type::alert)
                    ui.alert = AlertState{element.action.title, element.action.buttons, {}, false};
            }
            ui.turns = 1;
            check(ui);
        }
    }
    return 0;
}
