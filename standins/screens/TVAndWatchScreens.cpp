// The built-in screens of the kinds that are not phones: a TV seen from a
// sofa and driven by its focus, and a watch's small round-cornered screen.
#include <nlohmann/json.hpp>

#include "Screens.h"

namespace tolvane::screens {

namespace {

using ojson = nlohmann::ordered_json;

ojson display(int width, int height, double scale, int displayClass) {
    return ojson::array({{{"id", 1},
                          {"role", "main"},
                          {"pixels", ojson::array({width, height})},
                          {"scale", scale},
                          {"class", displayClass}}});
}

ojson icon(const char* bundleID, const char* label, const char* colour) {
    return {{"bundleID", bundleID}, {"label", label}, {"color", colour}};
}

ojson button(const char* id, const char* label, const char* value, ojson frame, ojson action) {
    ojson element = {{"id", id}, {"role", "button"}, {"label", label}};
    if (*value) element["value"] = value;
    element["frame"] = std::move(frame);
    element["action"] = std::move(action);
    return element;
}

ojson screens(ojson displays, const char* carrier, ojson icons, ojson state, ojson appScreens) {
    return {
        {"version", 1},
        {"displays", std::move(displays)},
        {"statusBar", {{"time", "clock"}, {"carrier", carrier}, {"battery", 100}}},
        {"home", {{"icons", std::move(icons)}}},
        {"apps",
         {{testAppBundleID,
           {{"name", "Tolvane Test"}, {"start", "main"}, {"state", std::move(state)}, {"screens", std::move(appScreens)}}}}},
    };
}

ojson countAction() { return {{"type", "set"}, {"state", "count"}, {"add", 1}}; }

}  // namespace

bool isTVProduct(std::string_view productType) { return productType.starts_with("AppleTV"); }
bool isWatchProduct(std::string_view productType) { return productType.starts_with("Watch"); }

std::string tvScreensJson() {
    // Large buttons, two in a row, far enough apart for the focus to move
    // between them with the arrows.
    ojson main = {
        {"title", "Tolvane Test"},
        {"elements", ojson::array({
            button("counter", "Count", "{count}", ojson::array({160, 200, 520, 120}), countAction()),
            {{"id", "wifi"}, {"role", "switch"}, {"label", "Wi-Fi"}, {"value", "{wifi}"},
             {"frame", ojson::array({720, 200, 520, 120})}, {"action", {{"type", "toggle"}, {"state", "wifi"}}}},
            button("hello", "Show Alert", "", ojson::array({160, 360, 520, 120}),
                   {{"type", "alert"}, {"title", "Hello"}, {"buttons", ojson::array({"OK", "Cancel"})}}),
        })},
    };
    return screens(display(1920, 1080, 1, 1), "",
                   ojson::array({icon(testAppBundleID, "Tolvane Test", "#3478F6"),
                                 icon("com.apple.TVSettings", "Settings", "#8E8E93")}),
                   {{"count", 0}, {"wifi", true}}, {{"main", main}})
        .dump(1);
}

std::string watchScreensJson() {
    // 208 x 248 points: kept clear of the rounded corners at the sides. A
    // tap on the field opens the watch's keyboard over the whole screen.
    ojson main = {
        {"elements", ojson::array({
            button("counter", "Count", "{count}", ojson::array({10, 56, 92, 40}), countAction()),
            {{"id", "message"}, {"role", "textField"}, {"label", "Message"}, {"placeholder", "Reply"},
             {"value", "{message}"}, {"frame", ojson::array({106, 56, 92, 40})},
             {"action", {{"type", "focus"}, {"state", "message"}}}},
            {{"id", "rows"}, {"role", "list"}, {"frame", ojson::array({0, 100, 208, 148})},
             {"rows", {{"count", 30}, {"label", "Row {i}"}, {"height", 40}}}},
        })},
    };
    return screens(display(416, 496, 2, 0), "", ojson::array({icon(testAppBundleID, "Tolvane Test", "#3478F6")}),
                   {{"count", 0}, {"message", ""}}, {{"main", main}})
        .dump(1);
}

}  // namespace tolvane::screens
