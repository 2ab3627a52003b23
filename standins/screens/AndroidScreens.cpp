// The built-in screens of the virtual Android phone.
#include <nlohmann/json.hpp>

#include "Screens.h"

namespace tolvane::screens {

bool isAndroidProduct(std::string_view productType) { return productType.starts_with("Android"); }

std::string androidScreensJson() {
    using ojson = nlohmann::ordered_json;
    // A Pixel 9's panel: 1080 x 2424 pixels at 420 dpi, 2.625 pixels a point.
    constexpr int widthPixels = 1080, heightPixels = 2424;
    constexpr double scale = 420.0 / 160.0;
    const double width = widthPixels / scale;
    struct Icon {
        const char* package;
        const char* label;
        const char* color;
    };
    static constexpr Icon icons[] = {
        {testAppBundleID, "Tolvane Test", "#3478F6"},
        {"com.android.chrome", "Chrome", "#1A73E8"},
        {"com.android.settings", "Settings", "#5F6368"},
    };
    auto home = ojson::array();
    for (const auto& icon : icons) home.push_back({{"bundleID", icon.package}, {"label", icon.label}, {"color", icon.color}});
    auto browser = ojson{
        {"name", "Chrome"},
        {"start", "main"},
        {"state", {{"url", ""}}},
        {"urlState", "url"},
        {"screens",
         {{"main",
           {{"title", "Chrome"},
            {"elements", ojson::array({{{"id", "url_bar"}, {"role", "staticText"}, {"label", "Address"},
                                        {"value", "{url}"}, {"frame", ojson::array({20, 120, width - 40, 44})}}})}}}}},
    };
    auto settings = ojson{
        {"name", "Settings"},
        {"start", "main"},
        {"screens",
         {{"main",
           {{"title", "Settings"},
            {"elements", ojson::array({{{"id", "about"}, {"role", "staticText"}, {"label", "About phone"},
                                        {"frame", ojson::array({20, 120, width - 40, 44})}}})}}}}},
    };
    // The shade: its notifications (none yet) and its quick settings tiles,
    // two a row under its header.
    auto tiles = ojson::array();
    const char* tileNames[] = {"Internet", "Bluetooth", "Flashlight", "Do Not Disturb"};
    const double tileWidth = (width - 52) / 2;
    for (int i = 0; i < 4; ++i)
        tiles.push_back({{"id", "tile" + std::to_string(i + 1)},
                         {"role", "button"},
                         {"label", tileNames[i]},
                         {"frame", ojson::array({20 + (i % 2) * (tileWidth + 12), 120 + (i / 2) * 72, tileWidth, 60})}});
    auto systemUI = ojson{
        {"name", "System UI"},
        {"start", notificationsScreen},
        {"screens",
         {{notificationsScreen,
           {{"title", "Notifications"},
            {"elements", ojson::array({{{"id", "no_notifications"}, {"role", "staticText"}, {"label", "No notifications"},
                                        {"frame", ojson::array({20, 120, width - 40, 44})}}})}}},
          {quickSettingsScreen, {{"title", "Quick Settings"}, {"elements", tiles}}}}},
    };
    ojson seed = {
        {"version", 1},
        {"displays", ojson::array({{{"id", 1}, {"role", "main"}, {"pixels", ojson::array({widthPixels, heightPixels})},
                                    {"scale", scale}, {"class", 0}}})},
        {"statusBar", {{"time", "clock"}, {"carrier", "Tolvane"}, {"battery", 87}}},
        {"home", {{"icons", home}}},
        {"apps",
         {{testAppBundleID, ojson::parse(testAppJson(width))},
          {"com.android.chrome", browser},
          {"com.android.settings", settings},
          {androidSystemUIPackage, systemUI}}},
    };
    return seed.dump(1);
}

}  // namespace tolvane::screens
