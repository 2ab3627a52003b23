#include "Screens.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>
#include <sstream>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "foundation/Json.h"
#include "foundation/OwnerOnlyFile.h"
#include "foundation/Paths.h"
#include "logging/Log.h"

namespace tolvane::screens {

using nlohmann::json;

std::string stateText(const StateValue& value) {
    if (auto b = std::get_if<bool>(&value)) return *b ? "1" : "0";
    if (auto d = std::get_if<double>(&value)) return formatDouble(*d);
    return std::get<std::string>(value);
}

std::string expandTemplate(std::string_view text, const AppState& state) {
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        auto open = text.find('{', at);
        auto close = open == std::string_view::npos ? open : text.find('}', open);
        if (close == std::string_view::npos) break;
        out.append(text.substr(at, open - at));
        auto name = text.substr(open + 1, close - open - 1);
        if (auto found = state.find(name); found != state.end())
            out += stateText(found->second);
        else
            out.append(text.substr(open, close - open + 1));
        at = close + 1;
    }
    out.append(text.substr(at));
    return out;
}

// ---- The built-in screens ------------------------------------------------

namespace {

struct KindDisplay {
    const char* role;
    int width, height;
    double scale;
    std::optional<Rect> window = std::nullopt;
};

// The displays of a kind of device, the smallest first.
std::vector<KindDisplay> kindDisplays(std::string_view productType) {
    if (productType == foldableProductType) return {{"cover", 1398, 2034, 3}, {"inner", 2007, 2853, 3}};
    if (productType.starts_with("iPad")) return {{"main", 1668, 2420, 2}};
    // A 16:9 view of the room with the app's window in the middle of it.
    if (productType.starts_with(headsetProductTypePrefix)) return {{"main", 2560, 1440, 2, Rect(440, 40, 400, 640)}};
    return {{"main", 1206, 2622, 3}};
}

// The home screen's icons: the test app's, then those of the system apps
// the simulator comes with (a headset has only Safari and Settings), so the
// home screen reads as a real one does.
nlohmann::ordered_json homeIcons(std::string_view productType) {
    struct Icon {
        const char* bundleID;
        const char* label;
        const char* color;
        bool onHeadsets;
    };
    static constexpr Icon icons[] = {
        {testAppBundleID, "Tolvane Test", "#3478F6", true},
        {"com.apple.mobilesafari", "Safari", "#1E90FF", true},
        {settingsAppBundleID, "Settings", "#8E8E93", true},
        {"com.apple.mobileslideshow", "Photos", "#FF9F0A", false},
        {mapsAppBundleID, "Maps", "#34C759", false},
        {"com.apple.MobileSMS", "Messages", "#30D158", false},
        {"com.apple.mobilemail", "Mail", "#0A84FF", false},
    };
    const bool headset = productType.starts_with(headsetProductTypePrefix);
    auto list = nlohmann::ordered_json::array();
    for (const auto& icon : icons)
        if (!headset || icon.onHeadsets)
            list.push_back({{"bundleID", icon.bundleID}, {"label", icon.label}, {"color", icon.color}});
    return list;
}

}  // namespace

namespace {

nlohmann::ordered_json testApp(double width) {
    using ojson = nlohmann::ordered_json;
    const double rowWidth = width - 40;
    auto frame = [&](double y, double h) { return ojson::array({20, y, rowWidth, h}); };
    ojson main = {
        {"title", "Tolvane Test"},
        {"elements", ojson::array({
            {{"id", "counter"}, {"role", "button"}, {"label", "Count"}, {"value", "{count}"},
             {"frame", frame(120, 50)}, {"action", {{"type", "set"}, {"state", "count"}, {"add", 1}}},
             {"hold", {{"type", "set"}, {"state", "count"}, {"value", 0}}}},
            {{"id", "wifi"}, {"role", "switch"}, {"label", "Wi-Fi"}, {"value", "{wifi}"}, {"frame", frame(180, 44)},
             {"action", {{"type", "toggle"}, {"state", "wifi"}}}},
            {{"id", "name"}, {"role", "textField"}, {"label", "Name"}, {"placeholder", "Your name"},
             {"value", "{name}"}, {"frame", frame(234, 44)}, {"action", {{"type", "focus"}, {"state", "name"}}}},
            {{"id", "volume"}, {"role", "slider"}, {"label", "Volume"}, {"value", "{volume}"},
             {"frame", frame(288, 44)},
             {"action", {{"type", "set"}, {"state", "volume"}, {"from", "touchX"}}}},
            {{"id", "hello"}, {"role", "button"}, {"label", "Show Alert"}, {"frame", frame(342, 44)},
             {"action", {{"type", "alert"}, {"title", "Hello"}, {"buttons", ojson::array({"OK", "Cancel"})}}}},
            {{"id", "list"}, {"role", "button"}, {"label", "List"}, {"frame", frame(396, 44)},
             {"action", {{"type", "navigate"}, {"screen", "list"}}}},
            {{"id", "openedURL"}, {"role", "staticText"}, {"label", "Opened URL"}, {"value", "{openedURL}"},
             {"frame", frame(450, 50)}},
        })},
    };
    ojson list = {
        {"title", "Rows"},
        {"back", "main"},
        {"elements", ojson::array({
            {{"id", "rows"}, {"role", "list"}, {"frame", ojson::array({0, 100, width, 752})},
             {"rows", {{"count", 60}, {"label", "Row {i}"}, {"height", 44}}}},
        })},
    };
    return {{"name", "Tolvane Test"},
            {"start", "main"},
            {"state", {{"count", 0}, {"wifi", true}, {"name", ""}, {"volume", 0.5}, {"openedURL", ""}}},
            {"urlState", "openedURL"},
            {"screens", {{"main", main}, {"list", list}}}};
}

}  // namespace

std::string testAppJson(double width) { return testApp(width).dump(1); }

std::string seedScreensJson(std::string_view productType) {
    if (isTVProduct(productType)) return tvScreensJson();
    if (isWatchProduct(productType)) return watchScreensJson();
    if (isAndroidProduct(productType)) return androidScreensJson();
    using ojson = nlohmann::ordered_json;
    const auto kind = kindDisplays(productType);
    // Points of the smallest display, or of the window the apps show in.
    const double width = kind.front().window ? kind.front().window->width() : kind.front().width / kind.front().scale;
    const double rowWidth = width - 40;
    auto frame = [&](double y, double h) { return ojson::array({20, y, rowWidth, h}); };
    ojson sketch = {
        {"title", "Sketch"},
        {"elements", ojson::array({
            {{"id", "canvas"}, {"role", "canvas"}, {"label", "Canvas"}, {"frame", frame(120, 500)}},
        })},
    };
    ojson zoom = {
        {"title", "Zoom"},
        {"elements", ojson::array({
            {{"id", "picture"}, {"role", "zoomable"}, {"label", "Picture"},
             {"value", "scale {scale}, rotation {rotation}"}, {"frame", frame(120, 400)},
             {"action", {{"type", "zoom"}, {"state", "scale"}, {"rotation", "rotation"}}}},
        })},
    };
    ojson seed = {
        {"version", 1},
        {"displays", ojson::array()},
        {"statusBar", {{"time", "clock"}, {"carrier", "Tolvane"}, {"battery", 100}}},
        {"home", {{"icons", homeIcons(productType)}}},
        {"apps",
         {{testAppBundleID, testApp(width)},
          {sketchAppBundleID, {{"name", "Tolvane Sketch"}, {"start", "main"}, {"screens", {{"main", sketch}}}}},
          {zoomAppBundleID,
           {{"name", "Tolvane Zoom"},
            {"start", "main"},
            {"state", {{"scale", 1}, {"rotation", 0}}},
            {"screens", {{"main", zoom}}}}},
          {settingsAppBundleID, ojson::parse(settingsAppJson(width))},
          {mapsAppBundleID, ojson::parse(mapsAppJson(width))},
          {safariAppBundleID, ojson::parse(safariAppJson(width))}}},
    };
    for (std::size_t i = 0; i < kind.size(); ++i) {
        seed["displays"].push_back({{"id", i + 1},
                                    {"role", kind[i].role},
                                    {"pixels", ojson::array({kind[i].width, kind[i].height})},
                                    {"scale", kind[i].scale},
                                    {"class", 0}});
        if (const auto& w = kind[i].window)
            seed["displays"].back()["window"] = ojson::array({w->minX(), w->minY(), w->width(), w->height()});
    }
    return seed.dump(1);
}

// ---- Reading -------------------------------------------------------------

namespace {

[[noreturn]] void refuse(const std::string& where, std::string_view why) {
    throw ScreensError(fmt::format("{}: {}", where, why));
}

const json& member(const json& object, const std::string& where, const char* key) {
    auto found = object.find(key);
    if (found == object.end()) refuse(where, fmt::format("\"{}\" is missing", key));
    return *found;
}

std::string text(const json& value, const std::string& where) {
    if (!value.is_string()) refuse(where, "needs a text");
    return value.get<std::string>();
}

std::string optionalText(const json& object, const std::string& where, const char* key) {
    auto found = object.find(key);
    return found == object.end() ? std::string() : text(*found, where + "." + key);
}

double number(const json& value, const std::string& where) {
    if (!value.is_number()) refuse(where, "needs a number");
    double d = value.get<double>();
    if (!std::isfinite(d)) refuse(where, "needs a finite number");
    return d;
}

const json& object(const json& value, const std::string& where) {
    if (!value.is_object()) refuse(where, "needs an object");
    return value;
}

const json& array(const json& value, const std::string& where) {
    if (!value.is_array()) refuse(where, "needs an array");
    return value;
}

// [x, y, width, height]
Rect rectangle(const json& value, const std::string& where) {
    array(value, where);
    if (value.size() != 4) refuse(where, "needs four numbers");
    double f[4];
    for (int i = 0; i < 4; ++i) f[i] = number(value[i], where);
    return Rect(f[0], f[1], f[2], f[3]);
}

StateValue stateValue(const json& value, const std::string& where) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return number(value, where);
    if (value.is_string()) return value.get<std::string>();
    refuse(where, "needs a bool, a number or a text");
}

ActionDefinition readAction(const json& value, const std::string& where) {
    object(value, where);
    ActionDefinition action;
    const auto type = text(member(value, where, "type"), where + ".type");
    auto needState = [&] { action.state = text(member(value, where, "state"), where + ".state"); };
    if (type == "set") {
        action.type = ActionDefinition::Type::set;
        needState();
        if (auto add = value.find("add"); add != value.end()) action.add = number(*add, where + ".add");
        if (auto put = value.find("value"); put != value.end()) action.value = stateValue(*put, where + ".value");
        action.from = optionalText(value, where, "from");
        if (!action.from.empty() && action.from != "touchX") refuse(where + ".from", "only \"touchX\" is known");
        if (!action.add && !action.value && action.from.empty())
            refuse(where, "a set action needs \"add\", \"value\" or \"from\"");
    } else if (type == "toggle") {
        action.type = ActionDefinition::Type::toggle;
        needState();
        if (auto ask = value.find("offAlert"); ask != value.end()) {
            const auto askWhere = where + ".offAlert";
            object(*ask, askWhere);
            action.title = text(member(*ask, askWhere, "title"), askWhere + ".title");
            const auto& buttons = array(member(*ask, askWhere, "buttons"), askWhere + ".buttons");
            for (std::size_t i = 0; i < buttons.size(); ++i)
                action.buttons.push_back(text(buttons[i], fmt::format("{}.buttons[{}]", askWhere, i)));
            action.confirm = text(member(*ask, askWhere, "confirm"), askWhere + ".confirm");
            if (std::find(action.buttons.begin(), action.buttons.end(), action.confirm) == action.buttons.end())
                refuse(askWhere + ".confirm", "names none of the buttons");
        }
    } else if (type == "focus") {
        action.type = ActionDefinition::Type::focus;
        needState();
    } else if (type == "navigate") {
        action.type = ActionDefinition::Type::navigate;
        action.screen = text(member(value, where, "screen"), where + ".screen");
    } else if (type == "launch") {
        action.type = ActionDefinition::Type::launch;
        action.bundleID = text(member(value, where, "bundleID"), where + ".bundleID");
    } else if (type == "alert") {
        action.type = ActionDefinition::Type::alert;
        action.title = text(member(value, where, "title"), where + ".title");
        const auto& buttons = array(member(value, where, "buttons"), where + ".buttons");
        for (std::size_t i = 0; i < buttons.size(); ++i)
            action.buttons.push_back(text(buttons[i], fmt::format("{}.buttons[{}]", where, i)));
        if (action.buttons.empty()) refuse(where + ".buttons", "an alert needs a button");
    } else if (type == "zoom") {
        action.type = ActionDefinition::Type::zoom;
        needState();
        action.rotation = text(member(value, where, "rotation"), where + ".rotation");
    } else {
        refuse(where + ".type", fmt::format("\"{}\" is not an action", type));
    }
    return action;
}

const std::set<std::string, std::less<>>& knownRoles() {
    static const std::set<std::string, std::less<>> roles{"button", "staticText", "textField", "switch", "slider",
                                                          "list", "canvas", "zoomable"};
    return roles;
}

ElementDefinition readElement(const json& value, const std::string& where) {
    object(value, where);
    ElementDefinition element;
    element.id = text(member(value, where, "id"), where + ".id");
    if (element.id.empty()) refuse(where + ".id", "is empty");
    element.role = text(member(value, where, "role"), where + ".role");
    if (!knownRoles().contains(element.role)) refuse(where + ".role", fmt::format("\"{}\" is not a role", element.role));
    element.label = optionalText(value, where, "label");
    element.value = optionalText(value, where, "value");
    element.placeholder = optionalText(value, where, "placeholder");
    element.frame = rectangle(member(value, where, "frame"), where + ".frame");
    if (element.frame.width() < 0 || element.frame.height() < 0) refuse(where + ".frame", "has a negative size");
    if (auto traits = value.find("traits"); traits != value.end()) {
        if (!traits->is_number_unsigned()) refuse(where + ".traits", "needs an unsigned number");
        element.traits = traits->get<std::uint64_t>();
    }
    if (auto action = value.find("action"); action != value.end())
        element.action = readAction(*action, where + ".action");
    if (auto hold = value.find("hold"); hold != value.end()) element.hold = readAction(*hold, where + ".hold");
    if (element.role == "list") {
        const auto rowsWhere = where + ".rows";
        const auto& rows = object(member(value, where, "rows"), rowsWhere);
        double count = number(member(rows, rowsWhere, "count"), rowsWhere + ".count");
        if (count < 0 || count > 10000 || count != std::floor(count))
            refuse(rowsWhere + ".count", "needs a whole number from 0 to 10000");
        element.rows.count = static_cast<int>(count);
        element.rows.label = optionalText(rows, rowsWhere, "label");
        if (auto height = rows.find("height"); height != rows.end())
            element.rows.height = number(*height, rowsWhere + ".height");
        if (element.rows.height < 1) refuse(rowsWhere + ".height", "needs at least one point");
    }
    return element;
}

AppDefinition readApp(const json& value, const std::string& where) {
    object(value, where);
    AppDefinition app;
    app.name = text(member(value, where, "name"), where + ".name");
    app.start = text(member(value, where, "start"), where + ".start");
    app.urlState = optionalText(value, where, "urlState");
    if (auto state = value.find("state"); state != value.end()) {
        object(*state, where + ".state");
        for (const auto& [key, v] : state->items()) app.state[key] = stateValue(v, where + ".state." + key);
    }
    if (auto urls = value.find("urls"); urls != value.end()) {
        object(*urls, where + ".urls");
        for (const auto& [url, screen] : urls->items()) app.urlScreens[url] = text(screen, where + ".urls." + url);
    }
    const auto& screens = object(member(value, where, "screens"), where + ".screens");
    for (const auto& [name, screenValue] : screens.items()) {
        const auto screenWhere = where + ".screens." + name;
        object(screenValue, screenWhere);
        ScreenDefinition screen;
        screen.title = optionalText(screenValue, screenWhere, "title");
        screen.back = optionalText(screenValue, screenWhere, "back");
        const auto& elements = array(member(screenValue, screenWhere, "elements"), screenWhere + ".elements");
        std::set<std::string, std::less<>> ids;
        for (std::size_t i = 0; i < elements.size(); ++i) {
            auto element = readElement(elements[i], fmt::format("{}.elements[{}]", screenWhere, i));
            if (!ids.insert(element.id).second)
                refuse(fmt::format("{}.elements[{}].id", screenWhere, i), fmt::format("\"{}\" is used twice", element.id));
            screen.elements.push_back(std::move(element));
        }
        app.screens.emplace(name, std::move(screen));
    }
    // Every screen named must exist, and every state an action changes.
    auto needScreen = [&](const std::string& name, const std::string& at) {
        if (!app.screens.contains(name)) refuse(at, fmt::format("no screen \"{}\"", name));
    };
    needScreen(app.start, where + ".start");
    for (const auto& [url, screen] : app.urlScreens) needScreen(screen, where + ".urls." + url);
    if (!app.urlState.empty()) {
        auto state = app.state.find(app.urlState);
        if (state == app.state.end() || !std::holds_alternative<std::string>(state->second))
            refuse(where + ".urlState", fmt::format("no text state \"{}\"", app.urlState));
    }
    for (const auto& [name, screen] : app.screens) {
        const auto screenWhere = where + ".screens." + name;
        if (!screen.back.empty()) needScreen(screen.back, screenWhere + ".back");
        for (const auto& element : screen.elements) {
            for (const auto& [action, name] : {std::pair{&element.action, ".action"}, std::pair{&element.hold, ".hold"}}) {
                const auto actionWhere = screenWhere + "." + element.id + name;
                if (action->type == ActionDefinition::Type::navigate) needScreen(action->screen, actionWhere + ".screen");
                if (action->state.empty()) continue;
                auto state = app.state.find(action->state);
                if (state == app.state.end())
                    refuse(actionWhere + ".state", fmt::format("no state \"{}\"", action->state));
                const bool fits = action->type == ActionDefinition::Type::toggle ? std::holds_alternative<bool>(state->second)
                                  : action->type == ActionDefinition::Type::focus
                                      ? std::holds_alternative<std::string>(state->second)
                                  : action->type == ActionDefinition::Type::zoom || action->add || !action->from.empty()
                                      ? std::holds_alternative<double>(state->second)
                                      : true;
                if (!fits) refuse(actionWhere + ".state", fmt::format("\"{}\" is of the wrong kind", action->state));
                if (action->type != ActionDefinition::Type::zoom) continue;
                auto turn = app.state.find(action->rotation);
                if (turn == app.state.end() || !std::holds_alternative<double>(turn->second))
                    refuse(actionWhere + ".rotation", fmt::format("no number state \"{}\"", action->rotation));
            }
        }
    }
    return app;
}

std::uint32_t colour(const std::string& text, const std::string& where) {
    bool ok = text.size() == 7 && text[0] == '#';
    for (std::size_t i = 1; ok && i < text.size(); ++i) ok = std::isxdigit(static_cast<unsigned char>(text[i]));
    if (!ok) refuse(where, "needs a colour as #RRGGBB");
    return static_cast<std::uint32_t>(std::stoul(text.substr(1), nullptr, 16));
}

}  // namespace

ScreensModel parseScreens(std::string_view text_) {
    auto root = readJson(text_);
    if (root.is_discarded()) throw ScreensError("not JSON");
    object(root, "screens");
    ScreensModel model;
    double version = number(member(root, "screens", "version"), "version");
    if (version != 1) refuse("version", fmt::format("{} is not 1", formatDouble(version)));
    const auto& displays = array(member(root, "screens", "displays"), "displays");
    if (displays.empty()) refuse("displays", "needs a display");
    for (std::size_t i = 0; i < displays.size(); ++i) {
        const auto where = fmt::format("displays[{}]", i);
        const auto& d = object(displays[i], where);
        DisplayDefinition display;
        double id = number(member(d, where, "id"), where + ".id");
        if (id < 1 || id > 0xFFFF || id != std::floor(id)) refuse(where + ".id", "needs a whole number from 1");
        display.id = static_cast<std::uint32_t>(id);
        for (const auto& other : model.displays)
            if (other.id == display.id) refuse(where + ".id", "is used twice");
        display.role = optionalText(d, where, "role");
        const auto& pixels = array(member(d, where, "pixels"), where + ".pixels");
        if (pixels.size() != 2) refuse(where + ".pixels", "needs a width and a height");
        double w = number(pixels[0], where + ".pixels"), h = number(pixels[1], where + ".pixels");
        if (w < 16 || h < 16 || w > 4096 || h > 4096 || w != std::floor(w) || h != std::floor(h))
            refuse(where + ".pixels", "needs whole numbers from 16 to 4096");
        display.width = static_cast<int>(w);
        display.height = static_cast<int>(h);
        display.scale = number(member(d, where, "scale"), where + ".scale");
        if (display.scale < 1 || display.scale > 4) refuse(where + ".scale", "needs a number from 1 to 4");
        if (auto cls = d.find("class"); cls != d.end()) {
            double c = number(*cls, where + ".class");
            if (c != 0 && c != 1) refuse(where + ".class", "needs 0 or 1");
            display.displayClass = static_cast<std::uint16_t>(c);
        }
        if (auto window = d.find("window"); window != d.end()) {
            const Rect r = rectangle(*window, where + ".window");
            if (r.width() < 1 || r.height() < 1 || r.minX() < 0 || r.minY() < 0 ||
                r.maxX() > display.width / display.scale || r.maxY() > display.height / display.scale)
                refuse(where + ".window", "needs a rectangle inside the display");
            display.window = r;
        }
        model.displays.push_back(display);
    }
    if (auto bar = root.find("statusBar"); bar != root.end()) {
        object(*bar, "statusBar");
        if (bar->contains("time")) model.statusBar.time = text((*bar)["time"], "statusBar.time");
        model.statusBar.carrier = optionalText(*bar, "statusBar", "carrier");
        if (bar->contains("battery")) {
            double battery = number((*bar)["battery"], "statusBar.battery");
            if (battery < 0 || battery > 100) refuse("statusBar.battery", "needs a number from 0 to 100");
            model.statusBar.battery = static_cast<int>(battery);
        }
    }
    if (auto home = root.find("home"); home != root.end()) {
        object(*home, "home");
        if (auto icons = home->find("icons"); icons != home->end()) {
            array(*icons, "home.icons");
            for (std::size_t i = 0; i < icons->size(); ++i) {
                const auto where = fmt::format("home.icons[{}]", i);
                const auto& icon = object((*icons)[i], where);
                HomeIcon h;
                h.bundleID = text(member(icon, where, "bundleID"), where + ".bundleID");
                h.label = text(member(icon, where, "label"), where + ".label");
                if (icon.contains("color")) h.color = colour(text(icon["color"], where + ".color"), where + ".color");
                model.icons.push_back(std::move(h));
            }
        }
    }
    if (auto apps = root.find("apps"); apps != root.end()) {
        object(*apps, "apps");
        for (const auto& [bundleID, app] : apps->items()) model.apps.emplace(bundleID, readApp(app, "apps." + bundleID));
    }
    return model;
}

std::filesystem::path screensFile(const std::filesystem::path& dataPath) {
    return dataPath / "VirtualDevice" / "screens.json";
}

ScreensModel loadScreens(const std::filesystem::path& dataPath, std::string_view productType) {
    const auto seed = seedScreensJson(productType);
    const auto file = screensFile(dataPath);
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) {
        // Written under a temporary name and renamed, so a reader never sees
        // half of it; like the rest of the device's data, the user's alone.
        try {
            makeOwnerOnlyFolders(file.parent_path());
            writeFileReplacing(file, seed, 0600);
        } catch (const std::system_error& failed) {
            Log::error(fmt::format("virtual device: couldn't write {} ({})", file.string(), failed.what()));
        }
        return parseScreens(seed);
    }
    const auto contents = paths::readContents(file);
    if (!contents) {
        Log::error(fmt::format("virtual device: couldn't read {}; using the built-in screens", file.string()));
        return parseScreens(seed);
    }
    try {
        return parseScreens(*contents);
    } catch (const ScreensError& refused) {
        Log::error(fmt::format("virtual device: {} refused ({}); using the built-in screens", file.string(),
                               refused.what()));
        return parseScreens(seed);
    }
}

}  // namespace tolvane::screens
