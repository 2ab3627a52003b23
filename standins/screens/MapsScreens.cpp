// Maps on a phone, an iPad or a headset: where the device thinks it is (the
// location the simulator simulates) and what a "maps:" link searched for.
#include "Screens.h"

#include <nlohmann/json.hpp>

namespace tolvane::screens {

std::string mapsAppJson(double width) {
    using ojson = nlohmann::ordered_json;
    auto frame = [&](double y, double h) { return ojson::array({20, y, width - 40, h}); };
    ojson main = {
        {"title", "Maps"},
        {"elements", ojson::array({
            {{"id", "currentLocation"}, {"role", "staticText"}, {"label", "Current Location"},
             {"value", "{location}"}, {"frame", frame(120, 44)}},
            {{"id", "search"}, {"role", "staticText"}, {"label", "Search"}, {"value", "{openedURL}"},
             {"frame", frame(174, 44)}},
        })},
    };
    ojson app = {
        {"name", "Maps"},
        {"start", "main"},
        {"state", {{locationStateKey, "Not simulated"}, {"openedURL", ""}}},
        {"urlState", "openedURL"},
        {"screens", {{"main", main}}},
    };
    return app.dump();
}

}  // namespace tolvane::screens
