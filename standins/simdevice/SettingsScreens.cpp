// The Settings app of phones, iPads and headsets: the pages of the radios
// an agent switches the way a person would, by the switch on each page.
#include "Screens.h"

#include <nlohmann/json.hpp>

namespace tolvane::simdevice {

// Describes the app as JSON text: the screens, the state their switches share and the links that
// open a page. Only the rows' width follows the argument; their places down the page are fixed.
std::string settingsAppJson(double width) {
    using ojson = nlohmann::ordered_json;
    // Rows keep 20 points free on each side, so a width of 390 gives rows of 350.
    auto frame = [&](double y, double h) { return ojson::array({20, y, width - 40, h}); };
    // Each row's target must be a key of the screens object below. Rows are 44 high and 54 apart,
    // which leaves gaps of 10.
    ojson root = {
        {"title", "Settings"},
        {"elements", ojson::array({
            {{"id", "wifiRow"}, {"role", "button"}, {"label", "Wi-Fi"}, {"frame", frame(120, 44)},
             {"action", {{"type", "navigate"}, {"screen", "wifi"}}}},
            {{"id", "bluetoothRow"}, {"role", "button"}, {"label", "Bluetooth"}, {"frame", frame(174, 44)},
             {"action", {{"type", "navigate"}, {"screen", "bluetooth"}}}},
        })},
    };
    // The switch shows and toggles the same state key, wifi, which has to exist in the app's
    // state.
    ojson wifi = {
        {"title", "Wi-Fi"},
        {"back", "root"},
        {"elements", ojson::array({
            {{"id", "wifiSwitch"}, {"role", "switch"}, {"label", "Wi-Fi"}, {"value", "{wifi}"},
             {"frame", frame(120, 44)}, {"action", {{"type", "toggle"}, {"state", "wifi"}}}},
            {{"id", "network"}, {"role", "staticText"}, {"label", "Tolvane Lab"}, {"frame", frame(174, 44)}},
        })},
    };
    // Unlike Wi-Fi, this switch has an alert for going off; the confirm text must match one of its
    // buttons exactly.
    ojson bluetooth = {
        {"title", "Bluetooth"},
        {"back", "root"},
        {"elements", ojson::array({
            {{"id", "bluetoothSwitch"}, {"role", "switch"}, {"label", "Bluetooth"}, {"value", "{bluetooth}"},
             {"frame", frame(120, 44)},
             {"action",
              {{"type", "toggle"},
               {"state", "bluetooth"},
               {"offAlert",
                {{"title", "Turn Off Bluetooth?"},
                 {"buttons", ojson::array({"Cancel", "Turn Off"})},
                 {"confirm", "Turn Off"}}}}}},
        })},
    };
    // Both radios start on.
    ojson app = {
        {"name", "Settings"},
        {"start", "root"},
        {"state", {{"wifi", true}, {"bluetooth", true}}},
        {"urls", {{"prefs:root=WIFI", "wifi"}, {"prefs:root=Bluetooth", "bluetooth"}}},
        {"screens", {{"root", root}, {"wifi", wifi}, {"bluetooth", bluetooth}}},
    };
    return app.dump();
}

}  // namespace tolvane::simdevice
