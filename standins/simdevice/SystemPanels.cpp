/*
 * Lays out the home process's panels as items of a Scene. layoutSystemPanel() adds a backdrop,
 * then calls the layout for the panel in UiState, which adds its items with the backdrop's index
 * as parent, and at last marks everything added as shell. Labels go through systemText(), while
 * keys keep the English names or bundle IDs and so don't change with the language. Nothing is kept
 * between calls: the scene is built from the state and model passed in.
 */
#include "SystemPanels.h"

#include <algorithm>

#include "SystemLanguage.h"
#include "foundation/Text.h"

namespace tolvane::simdevice {

namespace {

constexpr double margin = 16;

SceneItem& addPanelItem(Scene& scene, SceneItem item) {
    // The returned reference lasts only until the next item is added, as the vector may move its
    // items when it grows.
    scene.items.push_back(std::move(item));
    return scene.items.back();
}

SceneItem text(int parent, std::string key, std::string label, Rect frame, bool heading = false) {
    return sceneItem(SceneItem::Kind::panelText, parent, std::move(key), "AXStaticText", std::move(label), 48,
                     heading ? traitStaticText | traitHeader : traitStaticText, frame);
}

// The identifiers a phone's Control Center gives its modules; none for the rest.
std::string controlIdentifier(std::string_view name) {
    // Goes by the English name, not the translated label, so the identifiers are the same in each
    // language. Bluetooth is a toggle that gets none.
    if (name == "Airplane Mode") return "airplane-button";
    if (name == "Wi-Fi") return "wifi-button";
    if (name == "Orientation Lock") return "orientation-lock";
    if (name == "Focus") return "focus-module";
    return "";
}

void layoutControlCenter(Scene& scene, int panel, const UiState& state) {
    // Two columns, centred. A scene 390 wide has room for 171 each, so the cap gives 150 and left
    // is 37; at 320 the width is 136 and left is 16, the plain margin.
    const double width = std::min(150.0, (scene.size.width - 3 * margin) / 2);
    const double left = (scene.size.width - 2 * width - margin) / 2;
    for (std::size_t i = 0; i < state.controls.size(); ++i) {
        const auto& [name, on] = state.controls[i];
        // Fills row by row: toggle 3 goes to the second column of the second row. Rows are 80
        // apart and 64 high, which leaves 16 between them.
        const Rect frame(left + static_cast<double>(i % 2) * (width + margin),
                         statusBarHeight + 40 + static_cast<double>(i / 2) * 80, width, 64);
        auto toggle = sceneItem(SceneItem::Kind::panelToggle, panel, "controls/" + name, "AXButton",
                                systemText(name, state.language), 9, on ? traitButton | traitSelected : traitButton,
                                frame);
        // The state is given in four places, the traits above, value, selected and on, and they
        // have to agree. typed carries the English name, whatever the label says.
        toggle.value = on ? "1" : "0";
        toggle.selected = on;
        toggle.on = on;
        toggle.typed = name;
        toggle.identifier = controlIdentifier(name);
        addPanelItem(scene, std::move(toggle));
    }
}

void layoutNotificationCenter(Scene& scene, int panel, const UiState& state) {
    const double width = scene.size.width - 2 * margin;
    addPanelItem(scene, text(panel, "notifications/time", state.statusTime, Rect(margin, statusBarHeight + 30, width, 72)));
    addPanelItem(scene, text(panel, "notifications/title", systemText("Notification Center", state.language),
                    Rect(margin, statusBarHeight + 110, width, 40), true));
    addPanelItem(scene, text(panel, "notifications/empty", systemText("No Older Notifications", state.language),
                    Rect(margin, scene.size.height / 2, width, 40)));
}

void layoutSpotlight(Scene& scene, int panel, const UiState& state, const ScreensModel& model) {
    const double cancelWidth = 80;
    const double top = statusBarHeight + 12;
    auto field = sceneItem(SceneItem::Kind::textField, panel, "spotlight/search", "AXTextField",
                           systemText("Search", state.language), 49, traitTextEntry,
                           Rect(margin, top, scene.size.width - 2 * margin - cancelWidth, 44));
    field.placeholder = systemText("Search", state.language);
    field.value = state.spotlightQuery;
    // The field has the focus as long as the panel is laid out, even when the keyboard is hidden.
    field.focused = true;
    addPanelItem(scene, std::move(field));
    auto cancel = sceneItem(SceneItem::Kind::panelButton, panel, "spotlight/cancel", "AXButton",
                            systemText("Cancel", state.language), 9, traitButton,
                            Rect(scene.size.width - margin - cancelWidth + 8, top, cancelWidth - 8, 44));
    cancel.typed = "cancel";
    addPanelItem(scene, std::move(cancel));

    // An empty query matches each icon, so "No Results" without a query appears only when the Home
    // Screen has no icons.
    const auto matches = spotlightMatches(model, state.spotlightQuery, state.language);
    const double headingTop = top + 60;
    const double width = scene.size.width - 2 * margin;
    if (matches.empty()) {
        addPanelItem(scene, text(panel, "spotlight/none", systemText("No Results", state.language),
                        Rect(margin, headingTop, width, 40)));
    } else {
        addPanelItem(scene, text(panel, "spotlight/heading",
                        systemText(state.spotlightQuery.empty() ? "Siri Suggestions" : "Top Hits", state.language),
                        Rect(margin, headingTop, width, 32), true));
    }
    // A scene 390 wide gets 3 columns of 130. The lower bound of 1 keeps the division below valid
    // for a scene narrower than 100.
    const int columns = std::max(1, static_cast<int>(scene.size.width / 100));
    const double column = scene.size.width / columns;
    // One row of icons, clear of the keyboard.
    for (std::size_t i = 0; i < matches.size() && i < static_cast<std::size_t>(columns); ++i) {
        const auto& icon = *matches[i];
        auto item = sceneItem(SceneItem::Kind::icon, panel, "spotlight/" + icon.bundleID, "AXButton",
                              systemText(icon.label, state.language), 44, traitButton,
                              Rect(static_cast<double>(i) * column + 4, headingTop + 40, column - 8, 104));
        // The untranslated label, so the identifier stays the same when the language changes the
        // visible name.
        item.identifier = icon.label;
        item.bundleID = icon.bundleID;
        item.colour = icon.color;
        addPanelItem(scene, std::move(item));
    }
    // Added after the panel's own items, yet still before layoutSystemPanel() marks the shell
    // items, so the keyboard's items are marked as well.
    if (!state.keyboardHidden) layoutKeyboard(scene, state);
}

void layoutAppSwitcher(Scene& scene, int panel, const UiState& state, const ScreensModel& model) {
    if (state.recent.empty()) {
        addPanelItem(scene, text(panel, "switcher/none", systemText("No Recent Apps", state.language),
                        Rect(margin, scene.size.height / 2 - 20, scene.size.width - 2 * margin, 40)));
        return;
    }
    const double width = (scene.size.width - 3 * margin) / 2;
    // The cap makes two rows and three margins fit under the status bar. When it applies, a third
    // row starts exactly at the screen's lower edge.
    const double height = std::min(width * 1.9, (scene.size.height - statusBarHeight - 3 * margin) / 2);
    for (std::size_t i = 0; i < state.recent.size(); ++i) {
        const auto& bundleID = state.recent[i];
        // An app that runs but isn't in the model still gets a card, labelled with its bundle ID.
        const auto app = model.apps.find(bundleID);
        const Rect frame(margin + static_cast<double>(i % 2) * (width + margin),
                         statusBarHeight + margin + static_cast<double>(i / 2) * (height + margin), width, height);
        // Cards past the screen's end are there to swipe to, not to touch.
        auto card = sceneItem(SceneItem::Kind::appCard, panel, "switcher/" + bundleID, "AXButton",
                              app == model.apps.end() ? bundleID : app->second.name, 9, traitButton, frame);
        // The frame keeps its full place and only the clip is cut to the screen. A card wholly
        // outside has no intersection and gets a clip of zero size at its own origin.
        card.clip = frame.intersection(Rect(0, 0, scene.size.width, scene.size.height));
        if (card.clip.isNull()) card.clip = Rect(frame.origin, Size{});
        card.bundleID = bundleID;
        addPanelItem(scene, std::move(card));
    }
}

const char* panelName(SystemPanel panel) {
    switch (panel) {
        case SystemPanel::controlCenter: return "Control Center";
        case SystemPanel::notificationCenter: return "Notification Center";
        case SystemPanel::spotlight: return "Spotlight";
        case SystemPanel::appSwitcher: return "App Switcher";
        case SystemPanel::none: break;
    }
    return "";
}

}  // namespace

std::vector<const HomeIcon*> spotlightMatches(const ScreensModel& model, const std::string& query,
                                              const std::string& language) {
    const std::string wanted = text::lowercased(query);
    std::vector<const HomeIcon*> found;
    for (const auto& icon : model.icons) {
        // Searches the name as shown, so in French "set" doesn't find Settings, which reads
        // "Réglages". An empty query is found at position 0 of each name. The pointers lead into
        // model.icons and hold only while that list is unchanged.
        if (text::lowercased(systemText(icon.label, language)).find(wanted) != std::string::npos)
            found.push_back(&icon);
    }
    return found;
}

void layoutSystemPanel(Scene& scene, const UiState& state, const ScreensModel& model) {
    // The index the backdrop is about to get, used as the parent of the panel's items. An index
    // stays right while the vector grows, where a reference would not.
    const int panel = static_cast<int>(scene.items.size());
    const std::string name = panelName(state.panel);
    auto backdrop = sceneItem(SceneItem::Kind::panel, 0, "panel/" + name, "AXGroup",
                              systemText(name, state.language), 3, 0,
                              Rect(0, 0, scene.size.width, scene.size.height));
    addPanelItem(scene, std::move(backdrop));
    switch (state.panel) {
        case SystemPanel::controlCenter: layoutControlCenter(scene, panel, state); break;
        case SystemPanel::notificationCenter: layoutNotificationCenter(scene, panel, state); break;
        case SystemPanel::spotlight: layoutSpotlight(scene, panel, state, model); break;
        case SystemPanel::appSwitcher: layoutAppSwitcher(scene, panel, state, model); break;
        // With no panel the backdrop alone is added, under an empty name.
        case SystemPanel::none: break;
    }
    // Starts at the backdrop, so items that were in the scene before keep their own mark.
    for (auto i = static_cast<std::size_t>(panel); i < scene.items.size(); ++i) scene.items[i].shell = true;
}

}  // namespace tolvane::simdevice
