/*
 * Simulates the phone's display from the screens model: what is in front, typed into, scrolled,
 * locked or pulled down, and how that looks. Impl::layout() turns this state into a tree of Nodes
 * in pixels, which draw() paints, xml() writes out and tap() searches for bars, icons and alert
 * buttons. Impl's methods take no lock themselves, so the public methods hold its mutex around
 * every change and then call save(), which hands the state to PhoneState as JSON. The constructor
 * reads that JSON back, so a restarted phone shows what it showed before.
 */
#include "PhoneScreen.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <ctime>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "PhoneState.h"
#include "foundation/Json.h"
#include "foundation/Text.h"
#include "foundation/TextDisplay.h"
#include "screens/Drawing.h"
#include "screens/InterfaceTurns.h"
#include "screens/Screens.h"

namespace tolvane::androiddevice {

using screens::ActionDefinition;
using screens::AppState;
using screens::ElementDefinition;
using screens::StateValue;

namespace {

// Also the value of foreground that means the home screen: open() takes it without looking for an
// installed package and gives it no pid.
constexpr const char* launcherPackage = "com.google.android.apps.nexuslauncher";
// Heights in points of the status bar, an app's top bar and the navigation
// bar at the bottom.
constexpr double statusBarHeight = 44;
// Lists end where this bar begins, and a swipe that goes home must start within it.
constexpr double navigationBarHeight = 48;
constexpr double iconSize = 60;
// The width of one launcher column; a row is 24 points taller than this, which leaves room for the
// label.
constexpr double iconCell = 96;

// The number of the animation's frame at a moment: the whole periods of
// 1/rate second of the steady clock so far.
std::int64_t animationFrame(std::chrono::steady_clock::time_point at, int rate) {
    // Dividing two durations gives a whole count. At a rate of 60 the period is 16,666,666 ns,
    // since the division drops the fraction. The rate must be above zero, which callers get by
    // treating animationRate()'s 0 as no animation.
    return at.time_since_epoch() / std::chrono::nanoseconds(1'000'000'000 / rate);
}

// An alert's widest, in points: a dialog of a landscape screen doesn't
// span it.
constexpr double alertWidest = 360;

// One thing on the screen, in pixels, as the drawing and the UI Automator
// dump both see it.
struct Node {
    // For a launcher icon this is the app's package name, which tap() passes to open().
    std::string id;       // resource id without the package
    std::string className;
    std::string text{};
    std::string description{};
    // An EditText's hint, which it shows (as its text) while it holds none.
    std::string hint{};
    // Measured from the display's corner for children too, not from their parent, so drawing and
    // dumping need no offset passed down.
    double x = 0, y = 0, w = 0, h = 0;  // pixels
    bool clickable = false, checkable = false, checked = false, focused = false, scrollable = false;
    // Picks the branch of drawNode(). List rows have "row" and the pulled down panel "shade";
    // navigation nodes match no branch there, because draw() paints that bar itself.
    std::string role{};   // the screens file's role, or "icon", "navigation", "title", "alert", "alertTitle", "alertButton"
    // As 0xRRGGBB, set for launcher icons.
    std::uint32_t color = 0;
    double fraction = 0;  // slider position
    // Painted by drawNode() just for lists, the shade and alerts, while xml() walks them for any
    // node.
    std::vector<Node> children{};
    std::string idSpace{};  // the package the id belongs to, when not the app's ("android")
};

// What is neither a bool nor a double has to be a string here, or std::get would throw.
nlohmann::json toJson(const StateValue& v) {
    if (auto b = std::get_if<bool>(&v)) return *b;
    if (auto d = std::get_if<double>(&v)) return *d;
    return std::get<std::string>(v);
}

// Every number comes back as a double, so a stored 3 becomes 3.0; null, arrays and objects become
// an empty string. The type matters, because toggling, adding and typing each look for one type
// and treat a value of another as missing.
StateValue fromJson(const nlohmann::json& j) {
    if (j.is_boolean()) return j.get<bool>();
    if (j.is_number()) return j.get<double>();
    return j.is_string() ? j.get<std::string>() : std::string();
}

// Splits 0xRRGGBB into Cairo's 0 to 1 channels: 0x1A73E8 gives 26/255, 115/255 and 232/255, about
// 0.10, 0.45 and 0.91.
void setColor(cairo_t* cr, std::uint32_t rgb, double alpha = 1) {
    cairo_set_source_rgba(cr, ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0, alpha);
}

// The y is the text's baseline, not its top. The width counts just for centred text: an advance of
// 80 in a width of 200 starting at x 100 is drawn from 160.
void drawText(cairo_t* cr, const std::string& text, double x, double y, double size, std::uint32_t color, bool bold = false,
              bool centred = false, double width = 0) {
    if (text.empty()) return;
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    setColor(cr, color);
    cairo_move_to(cr, centred ? x + (width - extents.x_advance) / 2 : x, y);
    cairo_show_text(cr, text.c_str());
}

// An attribute's value as UI Automator's serializer writes it: line breaks
// and tabs as character references, so that a reader keeps them.
std::string attributeValue(std::string_view text) {
    // The references go in after the markup is escaped, since escaping them as well would spoil
    // their ampersands.
    std::string out;
    for (char c : text::escapedMarkup(text)) {
        if (c == '\n') out += "&#10;";
        else if (c == '\r') out += "&#13;";
        else if (c == '\t') out += "&#9;";
        else out += c;
    }
    return out;
}

// Cairo hands over the PNG in pieces, so each one is appended to the vector that the closure
// points to.
cairo_status_t appendPng(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

// The screen's state and the behaviour of its parts. None of these methods calls save(), so a
// public method can combine several of them and write the result once.
struct PhoneScreen::Impl {
    explicit Impl(PhoneState& s) : state(s) {
        model = screens::loadScreens(state.options().home, screens::androidProductType);
        // The model must have at least one display; the first is the phone's, and the options
        // below may replace its size and density.
        const auto& display = model.displays.front();
        widthPixels = display.width;
        heightPixels = display.height;
        scale = display.scale;
        if (const auto& size = state.options().displaySize) std::tie(widthPixels, heightPixels) = *size;
        // Android counts density against a baseline of 160 dots per inch, so 420 gives 2.625
        // pixels per point. A density of zero or less is ignored, as the scale is divided by
        // later.
        if (const auto density = state.options().displayDensity; density && *density > 0) scale = *density / 160.0;
        restore();
    }

    // Borrowed, so it must outlive the screen: PhoneDevice declares state_ before screen_, which
    // has the screen destroyed first.
    PhoneState& state;
    // Not recursive: a public method holding it must not call another that locks. typeKeys()
    // therefore takes no lock of its own and lets typeText() and key() each take it.
    mutable std::mutex mutex;
    // Loaded once and then left alone; whatever changes while the phone runs goes in the fields
    // below.
    screens::ScreensModel model;
    // The upright display, whatever the rotation; shown() gives the size as turned.
    int widthPixels = 1080, heightPixels = 2424;
    // Pixels per point. The screens file's frames are in points, touches and Nodes in pixels.
    double scale = 2.625;
    // What is shown, kept in the phone's state file.
    std::string foreground = launcherPackage;
    // An app without an entry shows its start screen.
    std::map<std::string, std::string> screenOf;  // package → screen shown
    // Filled by stateOf() the first time an app's state is needed, so go through that rather than
    // index it for a package that may be new.
    std::map<std::string, AppState> appStates;
    // The apps whose processes run, by package, with their pids.
    std::map<std::string, int> running;
    // A key in the foreground app's state, empty while no field is being edited. It has no meaning
    // for another app, so whatever changes the foreground clears it.
    std::string focus;  // the text state keys go to
    // The focused field's whole text is selected (Ctrl+A): what is typed,
    // pasted or deleted next replaces it, as in an EditText.
    bool allSelected = false;
    // The title and the button labels, the first label being button1, the rightmost.
    std::optional<std::pair<std::string, std::vector<std::string>>> alert;
    // While false the picture is black and taps do nothing; what was in front stays as it was.
    bool awake = true;
    // The keyguard: its PIN, whether it is up, and the PIN entry with what
    // was entered in it so far.
    std::string lockPin;
    // Goes up when the screen turns off with a PIN set, and comes down on the right PIN or when
    // the PIN is removed.
    bool locked = false;
    bool askingPin = false;
    std::string enteredPin;
    // One offset serves whatever list is shown, so opening an app or moving to another screen sets
    // it back to 0.
    double scroll = 0;  // points a list is scrolled by
    // The shade's screen of the system UI while it is pulled down; empty
    // while it is up.
    std::string panel;
    // Overrides that are kept and reported back; layout and drawing go by widthPixels,
    // heightPixels and scale.
    std::optional<std::pair<int, int>> size;
    std::optional<int> density;

    // Each key is optional and a missing one leaves its default, which save() relies on when it
    // omits fields. A new field needs a line in both methods.
    void restore() {
        // Anything but an object leaves the defaults: the launcher in front, awake and unlocked.
        const auto json = readJson(state.screenState());
        if (!json.is_object()) return;
        foreground = json.value("foreground", std::string(launcherPackage));
        if (auto s = json.find("screens"); s != json.end() && s->is_object())
            for (auto& [k, v] : s->items())
                if (v.is_string()) screenOf[k] = v.get<std::string>();
        // A restored app has exactly the values saved for it: stateOf() adds the model's starting
        // values just for packages without an entry.
        if (auto s = json.find("states"); s != json.end() && s->is_object())
            for (auto& [pkg, values] : s->items())
                if (values.is_object())
                    for (auto& [k, v] : values.items()) appStates[pkg][k] = fromJson(v);
        // Running apps keep their pids when the phone's program restarts, as open() gives a new
        // pid just to a package not listed here.
        if (auto r = json.find("running"); r != json.end() && r->is_object())
            for (auto& [pkg, pid] : r->items())
                if (pid.is_number_integer()) running[pkg] = pid.get<int>();
        focus = json.value("focus", std::string());
        allSelected = json.value("allSelected", false);
        awake = json.value("awake", true);
        lockPin = json.value("lockPin", std::string());
        locked = json.value("locked", false);
        askingPin = json.value("askingPin", false);
        enteredPin = json.value("enteredPin", std::string());
        scroll = json.value("scroll", 0.0);
        panel = json.value("panel", std::string());
        if (auto a = json.find("alert"); a != json.end() && a->is_object())
            alert = {a->value("title", std::string()), a->value("buttons", std::vector<std::string>{})};
        // An override needs both numbers; an array of another length is passed over.
        if (auto w = json.find("size"); w != json.end() && w->is_array() && w->size() == 2)
            size = std::pair{(*w)[0].get<int>(), (*w)[1].get<int>()};
        if (auto d = json.find("density"); d != json.end() && d->is_number_integer()) density = d->get<int>();
    }

    void save() {
        nlohmann::json json{{"foreground", foreground}, {"screens", screenOf}, {"focus", focus}, {"awake", awake},
                            {"scroll", scroll}, {"running", running}};
        // Starts as an empty object, so the key is there even when no app has a state yet.
        auto& states = json["states"] = nlohmann::json::object();
        for (auto& [pkg, values] : appStates)
            for (auto& [k, v] : values) states[pkg][k] = toJson(v);
        if (alert) json["alert"] = {{"title", alert->first}, {"buttons", alert->second}};
        if (size) json["size"] = {size->first, size->second};
        if (density) json["density"] = *density;
        if (!lockPin.empty()) json["lockPin"] = lockPin;
        if (allSelected) json["allSelected"] = true;
        if (!panel.empty()) json["panel"] = panel;
        // The commas make this one statement under the if: the PIN entry is stored just while the
        // keyguard is up, and restore() otherwise falls back to not asking and nothing entered.
        if (locked) json["locked"] = true, json["askingPin"] = askingPin, json["enteredPin"] = enteredPin;
        state.setScreenState(json.dump());
    }

    // The display turned by `turns`, in pixels.
    Size shown(int turns) const { return screens::interfaceSize(Size{double(widthPixels), double(heightPixels)}, turns); }
    // The rotation is read from the phone's settings on each call, so a changed setting takes
    // effect without the screen being told.
    Size shown() const { return shown(displayRotation(state)); }

    // Null for an app that the screens file does not describe, even an installed one; with such a
    // package in front, layout() shows the launcher.
    const screens::AppDefinition* app(const std::string& package) const {
        auto it = model.apps.find(package);
        return it == model.apps.end() ? nullptr : &it->second;
    }

    // The first call for a package copies the model's starting values, or leaves the state empty
    // for an app the model lacks. Because forceStop() erases the entry, the next call starts the
    // app afresh. The reference stays good while other packages are added, as map entries don't
    // move.
    AppState& stateOf(const std::string& package) {
        auto [it, fresh] = appStates.try_emplace(package);
        if (fresh)
            if (auto* a = app(package)) it->second = a->state;
        return it->second;
    }

    // Null when the model lacks the app or the screen's name, which a saved state may still hold
    // after the screens file changed. Callers have to check.
    const screens::ScreenDefinition* currentScreen() {
        auto* a = app(foreground);
        if (!a) return nullptr;
        auto it = screenOf.find(foreground);
        const std::string name = it == screenOf.end() ? a->start : it->second;
        auto screen = a->screens.find(name);
        return screen == a->screens.end() ? nullptr : &screen->second;
    }

    // Everything shown on the display of that size, top of the screen first.
    Node layout() { return layout(shown()); }
    // Children are in painting order, so the alert, added last, lies over the app. It isn't const
    // because stateOf() may add an app's starting values on the way.
    Node layout(Size size) {
        const double width = size.width, height = size.height;
        Node root{"", "android.widget.FrameLayout"};
        root.w = width;
        root.h = height;
        const double p = scale;
        // The panel takes the place of the app's nodes instead of joining them, and the alert is
        // held back until the panel closes.
        if (!panel.empty()) {
            root.children.push_back(shade(size));
        } else if (foreground == launcherPackage || !app(foreground)) {
            // On 1080 pixels at 2.625 the display is 411.4 points wide, and (411.4 - 20) / 96
            // gives 4 columns. At least one keeps the remainder and division below from dividing
            // by zero on a very narrow display.
            const int columns = std::max(1, int((width / p - 20) / iconCell));
            // The launcher shows the apps the screens file names, then any
            // other app installed since.
            auto icons = model.icons;
            // Adds to a copy, so the model's own icons stay as loaded. Inside this loop p is a
            // package and hides the scale.
            for (const auto& p : state.packages())
                if (!p.system && std::none_of(icons.begin(), icons.end(), [&](auto& i) { return i.bundleID == p.name; }))
                    icons.push_back({p.name, p.label, 0x7E57C2});
            // Counts the icons laid out, not those looked at, so an app that isn't installed
            // leaves no gap.
            int i = 0;
            for (const auto& icon : icons) {
                if (!state.package(icon.bundleID)) continue;
                Node n{icon.bundleID, "android.widget.TextView", icon.label, icon.label};
                n.x = (20 + (i % columns) * iconCell) * p;
                // With 4 columns, i = 5 falls in column 1 of row 1: x is 20 + 96 = 116 and y is 44
                // + 40 + 120 = 204, both in points.
                n.y = (statusBarHeight + 40 + (i / columns) * (iconCell + 24)) * p;
                n.w = iconCell * p;
                n.h = (iconCell + 16) * p;
                n.clickable = true;
                n.role = "icon";
                n.color = icon.color;
                root.children.push_back(std::move(n));
                ++i;
            }
        } else {
            // Without a screen the app still shows its title bar, with no text in it.
            auto* screen = currentScreen();
            auto& values = stateOf(foreground);
            Node title{"title", "android.widget.TextView", screen ? screen->title : ""};
            title.role = "title";
            title.x = 0, title.y = statusBarHeight * p, title.w = width, title.h = 56 * p;
            root.children.push_back(title);
            if (screen) {
                for (const auto& e : screen->elements) root.children.push_back(elementNode(e, values, size));
            }
        }
        // The navigation bar: back, home and recent apps.
        const char* buttons[][2] = {{"back", "Back"}, {"home", "Home"}, {"recent_apps", "Overview"}};
        // Three equal thirds, present over the launcher, an app or the shade alike. draw() centres
        // its glyphs in the same thirds, so the two must change together.
        for (int b = 0; b < 3; ++b) {
            Node n{buttons[b][0], "android.widget.ImageView", "", buttons[b][1]};
            n.role = "navigation";
            n.x = b * width / 3.0;
            n.y = height - navigationBarHeight * p;
            n.w = width / 3.0;
            n.h = navigationBarHeight * p;
            n.clickable = true;
            root.children.push_back(std::move(n));
        }
        if (alert && panel.empty()) {
            // As an AlertDialog lays itself out: the framework's parentPanel
            // holding its title and its buttons, the positive one (button1)
            // rightmost.
            Node a{"parentPanel", "android.widget.LinearLayout"};
            a.idSpace = "android";
            a.role = "alert";
            // Upright, 411.4 points less 80 leaves 331.4, below the limit; turned, 923.4 points
            // would leave 843.4, so the alert stays at 360.
            a.w = std::min(width - 80 * p, alertWidest * p), a.h = 160 * p;
            a.x = (width - a.w) / 2, a.y = height / 2.0 - 100 * p;
            Node title{"alertTitle", "android.widget.TextView", alert->first};
            title.idSpace = "android";
            title.role = "alertTitle";
            title.x = a.x + 24 * p, title.y = a.y + 20 * p, title.w = a.w - 48 * p, title.h = 32 * p;
            a.children.push_back(std::move(title));
            for (std::size_t k = 0; k < alert->second.size(); ++k) {
                Node button{"button" + std::to_string(k + 1), "android.widget.Button", alert->second[k]};
                button.idSpace = "android";
                button.role = "alertButton";
                button.clickable = true;
                button.w = 100 * p, button.h = 44 * p;
                // In an alert 360 points wide, the first button starts 250 points from its left
                // edge, the second at 140 and the third at 30.
                button.x = a.x + a.w - (k + 1) * (button.w + 10 * p);
                button.y = a.y + a.h - button.h - 10 * p;
                a.children.push_back(std::move(button));
            }
            root.children.push_back(std::move(a));
        }
        return root;
    }

    // The shade pulled down over the screen, down to the navigation bar: the
    // system UI's panel (its quick settings panel or its notification
    // stack, by their resource ids), its header and the screen's elements.
    Node shade(Size size) {
        const double p = scale;
        // A panel name other than the quick settings one is shown as the notification stack.
        const bool settings = panel == screens::quickSettingsScreen;
        Node n{settings ? "quick_settings_panel" : "notification_stack_scroller", "android.widget.FrameLayout"};
        n.idSpace = screens::androidSystemUIPackage;
        n.role = "shade";
        n.w = size.width;
        n.h = size.height - navigationBarHeight * p;
        // The panel's content is a screen of the system UI's entry in the model; without one just
        // an empty header shows.
        const screens::ScreenDefinition* screen = nullptr;
        if (const auto* systemUI = app(screens::androidSystemUIPackage))
            if (const auto found = systemUI->screens.find(panel); found != systemUI->screens.end())
                screen = &found->second;
        Node title{"header_title", "android.widget.TextView", screen ? screen->title : ""};
        title.idSpace = screens::androidSystemUIPackage;
        title.role = "title";
        title.y = statusBarHeight * p, title.w = size.width, title.h = 56 * p;
        n.children.push_back(std::move(title));
        // The elements read the system UI's own state, not that of the app behind the panel.
        if (screen)
            for (const auto& e : screen->elements)
                n.children.push_back(elementNode(e, stateOf(screens::androidSystemUIPackage), size));
        // elementNode() leaves the id's package open, which would otherwise mean the app. Rows of
        // a list lie one level deeper and take the package that xml() passes down from the shade.
        for (auto& child : n.children)
            if (child.idSpace.empty()) child.idSpace = screens::androidSystemUIPackage;
        return n;
    }

    // Where an element lays out on the shown screen, in points. A list fills
    // what it is given as a RecyclerView matching its parent does: across
    // the screen when it spans the upright one, and down to the navigation
    // bar at most, so a turned screen's list is as wide as it shows and
    // ends where the screen does.
    Rect laidOut(const ElementDefinition& e, Size shown) const {
        // Drawing, tapping and scrolling all take their frame from here, so a list is touched
        // where it is seen. Other roles keep the frame of the screens file.
        if (e.role != "list") return e.frame;
        Rect frame = e.frame;
        // The half point of tolerance lets a frame that ends at 411 count as spanning 411.4
        // points. On the turned display that list becomes 923.4 points wide.
        const double uprightWidth = widthPixels / scale;
        if (frame.minX() <= 0 && frame.maxX() >= uprightWidth - 0.5) frame.size.width = shown.width / scale;
        const double bottom = shown.height / scale - navigationBarHeight;
        // Turned, the display is 411.4 points high and the bar starts at 363.4, so a list from 100
        // to 800 is cut to 263.4. One that starts below the bar gets no height rather than a
        // negative one.
        if (frame.maxY() > bottom) frame.size.height = std::max(0.0, bottom - frame.minY());
        return frame;
    }

    // Builds the node that both the picture and the dump use. A role without a branch below stays
    // a plain View with its label as description.
    Node elementNode(const ElementDefinition& e, const AppState& values, Size shown) {
        const double p = scale;
        const std::string value = screens::expandTemplate(e.value, values);
        const Rect frame = laidOut(e, shown);
        Node n{e.id, "android.view.View", "", ""};
        n.role = e.role;
        n.x = frame.minX() * p, n.y = frame.minY() * p, n.w = frame.width() * p, n.h = frame.height() * p;
        n.clickable = e.action.type != ActionDefinition::Type::none;
        if (e.role == "button") {
            n.className = "android.widget.Button";
            // A label "Count" with the value 3 reads "Count 3".
            n.text = value.empty() ? e.label : e.label + " " + value;
        } else if (e.role == "staticText") {
            n.className = "android.widget.TextView";
            n.text = value.empty() ? e.label : value;
            n.description = e.label;
        } else if (e.role == "textField") {
            n.className = "android.widget.EditText";
            // An empty field carries its placeholder as text, which is why drawNode() compares the
            // text with the hint to decide on grey.
            n.text = value.empty() ? e.placeholder : value;
            n.hint = e.placeholder;
            n.description = e.label;
            // Focus is held by state name, so fields that share a state are focused together. The
            // second test keeps a field without a state from matching an empty focus.
            n.focused = focus == e.action.state && !focus.empty();
        } else if (e.role == "switch") {
            n.className = "android.widget.Switch";
            n.text = e.label;
            n.checkable = true;
            // Any expanded value but exactly "1", an empty one too, counts as off.
            n.checked = value == "1";
        } else if (e.role == "slider") {
            n.className = "android.widget.SeekBar";
            n.description = e.label;
            // Text that isn't a number reads as 0, and values beyond the ends stay on the track.
            n.fraction = std::clamp(std::atof(value.c_str()), 0.0, 1.0);
            n.text = value;
        } else if (e.role == "list") {
            n.className = "androidx.recyclerview.widget.RecyclerView";
            n.scrollable = true;
            const double rowHeight = e.rows.height;
            for (int i = 0; i < e.rows.count; ++i) {
                const double top = frame.minY() + i * rowHeight - scroll;
                // Rows wholly outside the list are left out. With rows of 50, a list starting at
                // 100 and a scroll of 120, rows 0 and 1 end at 30 and 80 and are skipped; row 2
                // runs from 80 to 130 and is kept. It keeps its full bounds, and drawNode() clips
                // what sticks out.
                if (top + rowHeight <= frame.minY() || top >= frame.maxY()) continue;
                // A row's label can use just i, counted from 1; the app's state isn't passed to
                // it.
                AppState row{{"i", double(i + 1)}};
                Node r{"row", "android.widget.TextView", screens::expandTemplate(e.rows.label, row)};
                r.role = "row";
                r.x = n.x, r.y = top * p, r.w = n.w, r.h = rowHeight * p;
                n.children.push_back(std::move(r));
            }
        } else {
            n.description = e.label;
        }
        return n;
    }

    // Carries out an element's action on the foreground app. The touch comes in pixels and matters
    // just for values set from "touchX".
    void act(const ElementDefinition& e, double touchX) {
        auto& values = stateOf(foreground);
        const auto& a = e.action;
        switch (a.type) {
            case ActionDefinition::Type::set: {
                if (a.from == "touchX") {
                    // At a scale of 2, a touch at 300 pixels is 150 points, which is 0.5 along a
                    // frame from 50 to 250. The width counts as at least 1, so an element without
                    // one doesn't divide by zero.
                    values[a.state] = std::clamp((touchX / scale - e.frame.minX()) / std::max(1.0, e.frame.width()), 0.0, 1.0);
                } else if (a.add) {
                    auto it = values.find(a.state);
                    // A missing value or one that isn't a number counts as 0, so the first step of
                    // a counter gives the amount added.
                    const double now = it != values.end() && std::holds_alternative<double>(it->second) ? std::get<double>(it->second) : 0;
                    values[a.state] = now + *a.add;
                } else if (a.value) {
                    values[a.state] = *a.value;
                }
                break;
            }
            case ActionDefinition::Type::toggle: {
                auto it = values.find(a.state);
                // A missing value or one that isn't a bool counts as off, so the first toggle
                // turns it on.
                const bool on = it != values.end() && std::holds_alternative<bool>(it->second) && std::get<bool>(it->second);
                values[a.state] = !on;
                break;
            }
            case ActionDefinition::Type::navigate:
                screenOf[foreground] = a.screen;
                scroll = 0;
                break;
            case ActionDefinition::Type::focus:
                // A tap in a field puts the caret there, ending a selection.
                focus = a.state;
                allSelected = false;
                break;
            case ActionDefinition::Type::launch: open(a.bundleID); break;
            case ActionDefinition::Type::alert: alert = {a.title, a.buttons}; break;
            default: break;
        }
    }

    // Brings an app to the front without resetting it: an app opened before returns to its last
    // screen with its values. False when the package isn't installed, and then nothing has
    // changed.
    bool open(const std::string& package) {
        if (package != launcherPackage && !state.package(package)) return false;
        // An app already running keeps its pid; after forceStop() it gets a new one here.
        if (package != launcherPackage && !running.contains(package)) running[package] = state.newAppPid(appUid(state, package));
        foreground = package;
        clearFocus();
        alert.reset();
        panel.clear();
        scroll = 0;
        return true;
    }

    void clearFocus() {
        focus.clear();
        allSelected = false;
    }

    // The focused field's text, when it holds one.
    std::string* focusedText() {
        if (focus.empty()) return nullptr;
        // Null as well when the state holds a bool or a number. Typing and pasting then put text
        // in its place, while delete leaves it alone.
        return std::get_if<std::string>(&stateOf(foreground)[focus]);
    }

    // A selection that covers the field goes; true when there was one.
    bool replaceSelection() {
        // The flag is dropped even when the field holds no string, so a selection is used up by
        // the first edit.
        if (!allSelected) return false;
        allSelected = false;
        if (auto* text = focusedText()) text->clear();
        return true;
    }

    // The app left behind keeps running, with its state and its screen.
    void goHome() {
        foreground = launcherPackage;
        clearFocus();
        alert.reset();
        panel.clear();
    }

    // One press undoes one thing, the frontmost first: the panel, the alert, the editing of a
    // field, then the screen. An app's screen that names none to go back to leads home.
    void back() {
        if (!panel.empty()) {
            panel.clear();
            return;
        }
        if (alert) {
            alert.reset();
            return;
        }
        if (!focus.empty()) {
            clearFocus();
            return;
        }
        auto* screen = currentScreen();
        if (screen && !screen->back.empty()) {
            screenOf[foreground] = screen->back;
            scroll = 0;
        } else {
            goHome();
        }
    }

    // The screen went off: a phone with a PIN locks.
    void screenOff() {
        awake = false;
        panel.clear();
        // Without a PIN the phone never locks here, so waking it shows the app at once.
        if (lockPin.empty()) return;
        locked = true;
        // Each time it goes off, a PIN entry left half done starts over.
        askingPin = false;
        enteredPin.clear();
    }

    // A key while the keyguard is up; false for the keys it leaves to the
    // phone (power and wake).
    bool keyguardKey(const std::string& key) {
        if (key == "KEYCODE_POWER" || key == "KEYCODE_WAKEUP" || key == "KEYCODE_SLEEP") return false;
        // Until dismissKeyguard() brings up the PIN entry, the other keys are swallowed: true
        // tells key() that the press is dealt with.
        if (!askingPin) return true;
        if (key == "KEYCODE_DEL" && !enteredPin.empty()) enteredPin.pop_back();
        if (key == "KEYCODE_ENTER") {
            // The right PIN takes the keyguard down. A wrong one leaves the entry up, and either
            // way the digits are cleared for the next try.
            if (enteredPin == lockPin) locked = askingPin = false;
            enteredPin.clear();
        }
        return true;
    }

    void tap(double x, double y) {
        if (!awake || locked) return;
        const auto root = layout();
        // The right and bottom edges are left out, so a touch on the line between two neighbours
        // belongs to one of them: at 1080 pixels wide, x = 360 is home, not back.
        auto inside = [&](const Node& n) { return x >= n.x && x < n.x + n.w && y >= n.y && y < n.y + n.h; };
        // While the panel is down it takes every tap, and just the back and home buttons answer.
        if (!panel.empty()) {
            for (auto& n : root.children)
                if (n.role == "navigation" && inside(n)) n.id == "back" ? back() : n.id == "home" ? goHome() : void();
            return;
        }
        // An alert is modal: a tap outside its buttons does nothing, on the navigation bar too.
        // The loop walks the layout's own copy of the buttons, so clearing the alert inside it is
        // harmless.
        if (alert) {
            for (auto& n : root.children)
                if (n.role == "alert")
                    for (auto& b : n.children)
                        if (b.role == "alertButton" && inside(b)) alert.reset();
            return;
        }
        for (auto& n : root.children) {
            if (!inside(n)) continue;
            if (n.role == "navigation") {
                if (n.id == "back") back();
                else if (n.id == "home") goHome();
                // The recent apps button ends here as well, so its tap doesn't reach an element
                // behind the bar.
                return;
            }
            if (n.role == "icon") {
                open(n.id);
                return;
            }
        }
        // App elements are searched in the model, since Nodes carry no action. The first one
        // listed that holds the point takes the tap, even if it has no action.
        if (auto* screen = currentScreen()) {
            for (const auto& e : screen->elements) {
                const Rect r = laidOut(e, shown());
                if (x / scale >= r.minX() && x / scale < r.maxX() && y / scale >= r.minY() && y / scale < r.maxY()) {
                    // Has to come before act(): clearing afterwards would drop the focus that an
                    // element's focus action had just set.
                    if (e.role != "textField") clearFocus();
                    act(e, x);
                    return;
                }
            }
            // A tap on an empty part of the screen ends editing.
            clearFocus();
        }
    }

    void draw(cairo_t* cr, Size size) {
        const auto root = layout(size);
        const double p = scale;
        const double width = root.w, height = root.h;
        // The same test as in layout(), so an app that the model lacks gets the launcher's colours
        // along with its icons.
        const bool onHome = foreground == launcherPackage || !app(foreground);
        setColor(cr, onHome ? 0x1B3A4B : 0xFFFFFF);
        cairo_paint(cr);
        if (!awake) {
            cairo_set_source_rgb(cr, 0, 0, 0);
            cairo_paint(cr);
            return;
        }
        // The status bar: the time on the left, on the right the battery's
        // level as the phone's battery service has it (an emulator's
        // console sets it with power capacity).
        const std::uint32_t barText = onHome ? 0xFFFFFF : 0x202124;
        // The model either fixes the time, which keeps pictures repeatable, or says "clock" for
        // the current time in UTC, written like 9:05.
        std::string clock = model.statusBar.time;
        if (clock == "clock") {
            const auto t = std::time(nullptr);
            std::tm tm{};
            gmtime_r(&t, &tm);
            clock = fmt::format("{}:{:02d}", tm.tm_hour, tm.tm_min);
        }
        drawText(cr, clock, 24 * p, 30 * p, 15 * p, barText, true);
        drawText(cr, fmt::format("{}%", state.battery().level), width - 70 * p, 30 * p, 14 * p, barText);
        for (const auto& n : root.children) drawNode(cr, n);
        // The navigation bar's glyphs.
        const double barY = height - navigationBarHeight * p;
        // Painted after the nodes, so the bar covers whatever reaches beneath it and an alert's
        // dimming doesn't darken it.
        setColor(cr, onHome ? 0x10232E : 0xF1F3F4);
        cairo_rectangle(cr, 0, barY, width, navigationBarHeight * p);
        cairo_fill(cr);
        setColor(cr, onHome ? 0xFFFFFF : 0x5F6368);
        // The glyphs are a triangle, a circle and a square, each 18 points across and centred in
        // its third of the bar.
        const double cy = barY + navigationBarHeight * p / 2, r = 9 * p;
        const double third = width / 3.0;
        cairo_move_to(cr, third / 2 + r, cy - r);
        cairo_line_to(cr, third / 2 - r, cy);
        cairo_line_to(cr, third / 2 + r, cy + r);
        cairo_close_path(cr);
        cairo_fill(cr);
        cairo_arc(cr, third * 1.5, cy, r, 0, 2 * M_PI);
        cairo_fill(cr);
        cairo_rectangle(cr, third * 2.5 - r, cy - r, 2 * r, 2 * r);
        cairo_fill(cr);
        // The band steps down the display once per rate frames, about a second: at a rate of 60,
        // frame 30 of a sweep starts at half the height. It is painted last, over everything else.
        if (const int rate = animationRate(state); rate > 0) {
            // The animation's band, at this frame's step of its sweep.
            const auto frame = animationFrame(std::chrono::steady_clock::now(), rate);
            setColor(cr, 0xE8710A);
            cairo_rectangle(cr, 0, height * double(frame % rate) / rate, width, height / 8);
            cairo_fill(cr);
        }
    }

    void drawNode(cairo_t* cr, const Node& n) {
        const double p = scale;
        const double size = 16 * p;
        // Text is placed by its baseline, so it is set 0.35 of its size below the middle to look
        // centred. At a scale of 1, a node at y 100 and 44 high has its baseline at 122 + 5.6 =
        // 127.6.
        const double baseline = n.y + n.h / 2 + size * 0.35;
        if (n.role == "icon") {
            setColor(cr, n.color);
            // A radius of half the size makes the icon a circle.
            screens::roundedRectPath(cr, Rect(n.x + (n.w - iconSize * p) / 2, n.y, iconSize * p, iconSize * p), iconSize * p / 2);
            cairo_fill(cr);
            drawText(cr, n.text, n.x, n.y + (iconSize + 22) * p, 12 * p, 0xFFFFFF, false, true, n.w);
        } else if (n.role == "title") {
            drawText(cr, n.text, 20 * p, n.y + 38 * p, 22 * p, 0x202124, true);
        } else if (n.role == "button") {
            setColor(cr, 0x1A73E8);
            screens::roundedRectPath(cr, Rect(n.x, n.y, n.w, n.h), n.h / 2);
            cairo_fill(cr);
            drawText(cr, n.text, n.x, baseline, size, 0xFFFFFF, true, true, n.w);
        } else if (n.role == "staticText") {
            drawText(cr, n.text, n.x, baseline, size, 0x202124);
        } else if (n.role == "textField") {
            setColor(cr, n.focused ? 0x1A73E8 : 0x80868B);
            cairo_set_line_width(cr, (n.focused ? 2 : 1) * p);
            cairo_move_to(cr, n.x, n.y + n.h);
            cairo_line_to(cr, n.x + n.w, n.y + n.h);
            cairo_stroke(cr);
            // The hint shows, greyed, while the field holds no text.
            const bool empty = n.text.empty() || (!n.hint.empty() && n.text == n.hint);
            drawText(cr, n.text, n.x + 4 * p, baseline, size, empty ? 0x80868B : 0x202124);
        } else if (n.role == "switch") {
            drawText(cr, n.text, n.x, baseline, size, 0x202124);
            // The track sits at the node's right end. On it the knob's centre is 12 points from
            // the left when off and 32 when on.
            const double tw = 44 * p, th = 24 * p, tx = n.x + n.w - tw, ty = n.y + (n.h - th) / 2;
            setColor(cr, n.checked ? 0x1A73E8 : 0xBDC1C6);
            screens::roundedRectPath(cr, Rect(tx, ty, tw, th), th / 2);
            cairo_fill(cr);
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_arc(cr, n.checked ? tx + tw - th / 2 : tx + th / 2, ty + th / 2, th / 2 - 3 * p, 0, 2 * M_PI);
            cairo_fill(cr);
        } else if (n.role == "slider") {
            const double cy = n.y + n.h / 2;
            setColor(cr, 0xBDC1C6);
            cairo_rectangle(cr, n.x, cy - 2 * p, n.w, 4 * p);
            cairo_fill(cr);
            setColor(cr, 0x1A73E8);
            // The filled part is laid over the grey track, and the knob over both.
            cairo_rectangle(cr, n.x, cy - 2 * p, n.w * n.fraction, 4 * p);
            cairo_fill(cr);
            cairo_arc(cr, n.x + n.w * n.fraction, cy, 10 * p, 0, 2 * M_PI);
            cairo_fill(cr);
        } else if (n.role == "list") {
            // The clip cuts rows that are partly scrolled out. Without the save and restore around
            // it, everything painted after the list would be clipped too.
            cairo_save(cr);
            cairo_rectangle(cr, n.x, n.y, n.w, n.h);
            cairo_clip(cr);
            for (const auto& row : n.children) {
                drawText(cr, row.text, row.x + 20 * p, row.y + row.h / 2 + size * 0.35, size, 0x202124);
                setColor(cr, 0xE0E0E0);
                cairo_rectangle(cr, row.x, row.y + row.h - p, row.w, p);
                cairo_fill(cr);
            }
            cairo_restore(cr);
        } else if (n.role == "shade") {
            setColor(cr, 0xE8EAED);
            cairo_rectangle(cr, n.x, n.y, n.w, n.h);
            cairo_fill(cr);
            for (const auto& c : n.children) drawNode(cr, c);
        } else if (n.role == "alert") {
            cairo_set_source_rgba(cr, 0, 0, 0, 0.4);
            // Darkens the whole picture painted so far, not just the alert's surroundings, before
            // the white box goes on top.
            cairo_paint(cr);
            cairo_set_source_rgb(cr, 1, 1, 1);
            screens::roundedRectPath(cr, Rect(n.x, n.y, n.w, n.h), 24 * p);
            cairo_fill(cr);
            for (const auto& c : n.children) {
                if (c.role == "alertTitle") drawText(cr, c.text, c.x, c.y + 24 * p, 20 * p, 0x202124, true);
                else drawText(cr, c.text, c.x, c.y + c.h / 2 + size * 0.35, size, 0x1A73E8, true, true, c.w);
            }
        }
    }

    // Appends a node and, by recursion, its children. The package passed in is the window's; an
    // idSpace replaces it in the resource id alone, as in "android:id/button1".
    void xml(std::string& out, const Node& n, int index, const std::string& package) const {
        auto flag = [](bool b) { return b ? "true" : "false"; };
        // Left and right edges are rounded each by themselves rather than adding a rounded width,
        // so neighbours that share an edge still share it in the dump. Text fields count as
        // focusable even without an action.
        out += fmt::format(
            "<node index=\"{}\" text=\"{}\" resource-id=\"{}\" class=\"{}\" package=\"{}\" content-desc=\"{}\" "
            "checkable=\"{}\" checked=\"{}\" clickable=\"{}\" enabled=\"true\" focusable=\"{}\" focused=\"{}\" "
            "scrollable=\"{}\" long-clickable=\"false\" password=\"false\" selected=\"false\" bounds=\"[{},{}][{},{}]\" "
            "hint=\"{}\"",
            index, attributeValue(n.text),
            n.id.empty() ? "" : attributeValue((n.idSpace.empty() ? package : n.idSpace) + ":id/" + n.id), n.className,
            attributeValue(package), attributeValue(n.description), flag(n.checkable), flag(n.checked), flag(n.clickable),
            flag(n.clickable || n.className == "android.widget.EditText"), flag(n.focused), flag(n.scrollable),
            int(std::lround(n.x)), int(std::lround(n.y)), int(std::lround(n.x + n.w)), int(std::lround(n.y + n.h)),
            attributeValue(n.hint));
        if (n.children.empty()) {
            out += " />";
            return;
        }
        out += ">";
        for (std::size_t i = 0; i < n.children.size(); ++i) {
            const auto& child = n.children[i];
            // The navigation bar and the shade belong to the system UI, and so does all that lies
            // inside them.
            xml(out, child, int(i),
                child.role == "navigation" || child.role == "shade" ? screens::androidSystemUIPackage : package);
        }
        out += "</node>";
    }
};

// Besides giving the codes, this tells key() which names are keys, so the keyguard doesn't swallow
// an unknown name.
const std::map<std::string, int>& androidKeyCodes() {
    static const std::map<std::string, int> codes = {
        {"KEYCODE_HOME", 3}, {"KEYCODE_BACK", 4}, {"KEYCODE_DPAD_UP", 19}, {"KEYCODE_DPAD_DOWN", 20},
        {"KEYCODE_DPAD_LEFT", 21}, {"KEYCODE_DPAD_RIGHT", 22}, {"KEYCODE_DPAD_CENTER", 23}, {"KEYCODE_VOLUME_UP", 24},
        {"KEYCODE_VOLUME_DOWN", 25}, {"KEYCODE_POWER", 26}, {"KEYCODE_CAMERA", 27}, {"KEYCODE_TAB", 61},
        {"KEYCODE_SPACE", 62}, {"KEYCODE_ENTER", 66}, {"KEYCODE_DEL", 67}, {"KEYCODE_MENU", 82},
        {"KEYCODE_SEARCH", 84}, {"KEYCODE_MEDIA_PLAY_PAUSE", 85}, {"KEYCODE_PAGE_UP", 92}, {"KEYCODE_PAGE_DOWN", 93},
        {"KEYCODE_ESCAPE", 111}, {"KEYCODE_FORWARD_DEL", 112}, {"KEYCODE_MOVE_HOME", 122}, {"KEYCODE_MOVE_END", 123},
        {"KEYCODE_VOLUME_MUTE", 164}, {"KEYCODE_APP_SWITCH", 187}, {"KEYCODE_WAKEUP", 224}, {"KEYCODE_SLEEP", 223},
        {"KEYCODE_PASTE", 279}, {"KEYCODE_COPY", 278}, {"KEYCODE_CUT", 277}, {"KEYCODE_SYSRQ", 120},
    };
    return codes;
}

std::optional<std::string> typedCharacter(int keyCode, int metaState) {
    constexpr int shiftOn = 0x1, altOn = 0x2, ctrlOn = 0x1000;
    // With Alt or Ctrl held a key is a shortcut and types nothing.
    if (metaState & (altOn | ctrlOn)) return std::nullopt;
    const bool shift = metaState & shiftOn;
    // Code 31 is two past the first letter, so it types c, or C with Shift.
    if (keyCode >= 29 && keyCode <= 54) return std::string(1, char((shift ? 'A' : 'a') + (keyCode - 29)));
    // Code 9 picks index 2 of either string: 2, or @ with Shift. Both must stay in the order of
    // the codes.
    if (keyCode >= 7 && keyCode <= 16) return std::string(1, (shift ? ")!@#$%^&*(" : "0123456789")[keyCode - 7]);
    // KEYCODE_COMMA … KEYCODE_SLASH as a US keyboard has them.
    static const std::map<int, std::pair<char, char>> signs = {
        {55, {',', '<'}}, {56, {'.', '>'}}, {68, {'`', '~'}}, {69, {'-', '_'}}, {70, {'=', '+'}}, {71, {'[', '{'}},
        {72, {']', '}'}}, {73, {'\\', '|'}}, {74, {';', ':'}}, {75, {'\'', '"'}}, {76, {'/', '?'}}, {77, {'@', '@'}},
        {81, {'+', '+'}},
    };
    const auto sign = signs.find(keyCode);
    if (sign == signs.end()) return std::nullopt;
    return std::string(1, shift ? sign->second.second : sign->second.first);
}

// The screen keeps no caret position: text is added and deleted at the end of the field. For these
// keys just the end of a selection is left to do.
bool movesCaret(const std::string& key) {
    return key == "KEYCODE_DPAD_UP" || key == "KEYCODE_DPAD_DOWN" || key == "KEYCODE_DPAD_LEFT" ||
           key == "KEYCODE_DPAD_RIGHT" || key == "KEYCODE_MOVE_HOME" || key == "KEYCODE_MOVE_END" ||
           key == "KEYCODE_PAGE_UP" || key == "KEYCODE_PAGE_DOWN";
}

PhoneScreen::PhoneScreen(PhoneState& state) : impl_(std::make_unique<Impl>(state)) {}
PhoneScreen::~PhoneScreen() = default;

// Returns 0, meaning no animation, for a property that is missing, not a number, zero or negative.
// The cap of 1000 is applied before narrowing to int, so a huge value can't overflow.
int animationRate(const PhoneState& state) {
    const auto rate = text::decimalInteger(state.property(animateProperty).value_or(""));
    return rate && *rate > 0 ? int(std::min<std::int64_t>(*rate, 1000)) : 0;
}

std::chrono::steady_clock::time_point nextAnimationFrame(int rate) {
    // The same period as animationFrame() uses, so the moment returned is exactly where its count
    // goes up by one. The rate must be above zero.
    const std::chrono::nanoseconds period(1'000'000'000 / rate);
    return std::chrono::steady_clock::time_point((animationFrame(std::chrono::steady_clock::now(), rate) + 1) * period);
}

int displayRotation(const PhoneState& state) {
    const auto text = state.setting("system", "user_rotation").value_or("0");
    const auto turns = text::decimalInteger(text);
    // Brings any number into 0 to 3: 5 gives 1, and -1 gives 3 because of the 4 added after the
    // first remainder. A setting that isn't a number means upright.
    return turns ? int(((*turns % 4) + 4) % 4) : 0;
}

// Read without the lock, as the upright size and the scale don't change after construction.
int PhoneScreen::width() const { return impl_->widthPixels; }
int PhoneScreen::height() const { return impl_->heightPixels; }
int PhoneScreen::shownWidth() const { return int(impl_->shown().width); }
int PhoneScreen::shownHeight() const { return int(impl_->shown().height); }
// Rounding undoes what floating point loses on the way: 2.625 * 160 is reported as 420.
int PhoneScreen::physicalDensity() const { return int(std::lround(impl_->scale * 160)); }

int PhoneScreen::density() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->density.value_or(physicalDensity());
}

void PhoneScreen::overrideSize(std::optional<std::pair<int, int>> size) {
    std::lock_guard lock(impl_->mutex);
    // An empty value takes the override away, and the next save leaves it out.
    impl_->size = size;
    impl_->save();
}

std::optional<std::pair<int, int>> PhoneScreen::sizeOverride() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->size;
}

void PhoneScreen::overrideDensity(std::optional<int> density) {
    std::lock_guard lock(impl_->mutex);
    impl_->density = density;
    impl_->save();
}

std::optional<int> PhoneScreen::densityOverride() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->density;
}

void PhoneScreen::tap(double x, double y) {
    std::lock_guard lock(impl_->mutex);
    impl_->tap(x, y);
    impl_->save();
}

// Just writes a log line. The screen reacts when the gesture arrives as a tap or a swipe.
void PhoneScreen::touchDown(double x, double y) {
    impl_->state.log({"main", 'I', "InputDispatcher", fmt::format("Touch down at ({:.0f}, {:.0f})", x, y),
                      PhoneState::now(), 0});
}

void PhoneScreen::swipe(double x1, double y1, double x2, double y2) {
    std::lock_guard lock(impl_->mutex);
    // A short swipe is a tap; one up from the bottom edge, over the
    // navigation bar, goes home, as the system's navigation gesture does; a
    // longer one scrolls the list it starts on.
    const double bottom = impl_->shown().height;
    // 8 points are 21 pixels at 2.625. The tap lands where the finger went down.
    if (std::hypot(x2 - x1, y2 - y1) < 8 * impl_->scale) {
        impl_->tap(x1, y1);
    } else if (y1 >= bottom - navigationBarHeight * impl_->scale && y1 - y2 >= bottom / 8) {
        if (impl_->awake && !impl_->locked) impl_->goHome();
    } else if (auto* screen = impl_->currentScreen()) {
        for (const auto& e : screen->elements) {
            if (e.role != "list") continue;
            // The furthest a list scrolls, with its last row at its lower edge: 20 rows of 50 in a
            // list 600 high give 400. A list shorter than its frame gives 0 and stays put.
            const double most =
                std::max(0.0, e.rows.count * e.rows.height - impl_->laidOut(e, impl_->shown()).height());
            // A finger moving up gives a positive distance and moves on through the list: 210
            // pixels at 2.625 are 80 points.
            impl_->scroll = std::clamp(impl_->scroll + (y1 - y2) / impl_->scale, 0.0, most);
        }
    }
    impl_->save();
}

bool PhoneScreen::key(const std::string& key) {
    // Keys that are accepted though they may do nothing. Space and paste are handled first while a
    // field is focused; listed here, they still count as known when none is.
    static const std::vector<std::string> others = {
        "KEYCODE_DPAD_UP", "KEYCODE_DPAD_DOWN", "KEYCODE_DPAD_LEFT", "KEYCODE_DPAD_RIGHT", "KEYCODE_DPAD_CENTER",
        "KEYCODE_VOLUME_UP", "KEYCODE_VOLUME_DOWN", "KEYCODE_VOLUME_MUTE", "KEYCODE_CAMERA", "KEYCODE_TAB",
        "KEYCODE_MENU", "KEYCODE_SEARCH", "KEYCODE_MEDIA_PLAY_PAUSE", "KEYCODE_PAGE_UP", "KEYCODE_PAGE_DOWN",
        "KEYCODE_ESCAPE", "KEYCODE_FORWARD_DEL", "KEYCODE_MOVE_HOME", "KEYCODE_MOVE_END", "KEYCODE_APP_SWITCH",
        "KEYCODE_COPY", "KEYCODE_CUT", "KEYCODE_SYSRQ", "KEYCODE_SPACE", "KEYCODE_PASTE"};
    std::lock_guard lock(impl_->mutex);
    auto& s = *impl_;
    // The keyguard comes before all else. Power and wake keys get past it, and so does an unknown
    // name, to be refused below.
    if (s.locked && androidKeyCodes().count(key) && s.keyguardKey(key)) {
        s.save();
        return true;
    }
    if (key == "KEYCODE_HOME") s.goHome();
    else if (key == "KEYCODE_BACK") s.back();
    else if (key == "KEYCODE_POWER") s.awake ? s.screenOff() : void(s.awake = true);
    else if (key == "KEYCODE_WAKEUP") s.awake = true;
    else if (key == "KEYCODE_SLEEP") s.screenOff();
    else if (key == "KEYCODE_ENTER") s.clearFocus();
    else if (key == "KEYCODE_DEL") {
        // A selection goes whole; else the character before the caret.
        auto* text = s.focusedText();
        if (!s.replaceSelection() && text && !text->empty()) {
            // Whole UTF-8 characters go.
            auto end = text->size() - 1;
            while (end > 0 && (static_cast<unsigned char>((*text)[end]) & 0xC0) == 0x80) --end;
            // For an "é", the bytes C3 A9, the loop steps back from the continuation byte A9 to
            // C3, and both are erased.
            text->erase(end);
        }
    } else if (key == "KEYCODE_SPACE" && !s.focus.empty()) {
        // The selection goes first, so the space replaces it instead of being wiped with it.
        s.replaceSelection();
        if (auto* text = s.focusedText()) *text += ' ';
    } else if (key == "KEYCODE_PASTE" && !s.focus.empty()) {
        // A field that holds no text yet takes the clipboard as its text.
        s.replaceSelection();
        auto& value = s.stateOf(s.foreground)[s.focus];
        if (auto* text = std::get_if<std::string>(&value)) *text += s.state.clipboard();
        else value = s.state.clipboard();
    } else if (std::find(others.begin(), others.end(), key) == others.end()) {
        // An unknown key has changed nothing, so there is nothing to save.
        return false;
    } else if (movesCaret(key)) {
        // Moving the caret ends a selection.
        s.allSelected = false;
    }
    s.save();
    return true;
}

bool PhoneScreen::selectAll() {
    std::lock_guard lock(impl_->mutex);
    // Needs a focused field but not text in it.
    if (impl_->locked || !impl_->awake || impl_->focus.empty()) return false;
    impl_->allSelected = true;
    impl_->save();
    return true;
}

// Returns whether anything took the text: the PIN entry while locked, else the focused field.
// Fields take it at their end, or in place of a selection.
bool PhoneScreen::typeText(const std::string& text) {
    std::lock_guard lock(impl_->mutex);
    if (impl_->locked) {
        // Only the PIN entry takes text while the keyguard is up.
        if (!impl_->askingPin) return false;
        impl_->enteredPin += text;
        impl_->save();
        return true;
    }
    if (impl_->focus.empty()) return false;
    impl_->replaceSelection();
    auto& value = impl_->stateOf(impl_->foreground)[impl_->focus];
    if (auto* current = std::get_if<std::string>(&value)) *current += text;
    else value = text;
    impl_->save();
    return true;
}

bool PhoneScreen::typeKeys(const std::string& text) {
    bool taken = false;
    // Types each line and presses Enter at each line break, so "1234" with a break after it enters
    // a PIN and submits it. The empty piece after a final break is not typed. An empty text still
    // goes to typeText() once, so that the answer tells whether something would take text.
    for (std::size_t from = 0; from <= text.size();) {
        const auto lineEnd = std::min(text.find('\n', from), text.size());
        if (lineEnd > from || text.empty()) taken = typeText(text.substr(from, lineEnd - from)) || taken;
        if (lineEnd < text.size()) key("KEYCODE_ENTER");
        from = lineEnd + 1;
    }
    return taken;
}

bool PhoneScreen::launch(const std::string& package, const std::string& url) {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->open(package)) return false;
    // The URL goes into the app's state if it names a place for one, and a URL listed for a screen
    // opens that screen. Any other URL leaves the app where it was.
    if (auto* app = impl_->app(package); app && !url.empty()) {
        if (!app->urlState.empty()) impl_->stateOf(package)[app->urlState] = url;
        if (auto screen = app->urlScreens.find(url); screen != app->urlScreens.end()) impl_->screenOf[package] = screen->second;
    }
    impl_->save();
    return true;
}

void PhoneScreen::forceStop(const std::string& package) {
    std::lock_guard lock(impl_->mutex);
    // A stopped app starts over: its state and its screen go.
    impl_->appStates.erase(package);
    impl_->screenOf.erase(package);
    impl_->running.erase(package);
    if (impl_->foreground == package) impl_->goHome();
    impl_->save();
}

std::vector<std::pair<std::string, int>> PhoneScreen::runningApps() const {
    std::lock_guard lock(impl_->mutex);
    std::vector<std::pair<std::string, int>> apps(impl_->running.begin(), impl_->running.end());
    // By pid, lowest first, where the map is in order of package names.
    std::sort(apps.begin(), apps.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    return apps;
}

std::string PhoneScreen::foregroundPackage() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->foreground;
}

std::string PhoneScreen::foregroundActivity() const {
    // Locks just long enough to copy the name; the lookup that follows works on that copy.
    const auto package = foregroundPackage();
    if (package == launcherPackage) return std::string(launcherPackage) + "/.NexusLauncherActivity";
    auto installed = impl_->state.package(package);
    return package + "/" + (installed && !installed->activity.empty() ? installed->activity : ".MainActivity");
}

bool PhoneScreen::awake() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->awake;
}

void PhoneScreen::setLockPin(std::optional<std::string> pin) {
    std::lock_guard lock(impl_->mutex);
    impl_->lockPin = pin.value_or("");
    // Removing the PIN also takes the keyguard down. Setting one doesn't lock the phone until its
    // screen goes off.
    if (!pin) impl_->locked = impl_->askingPin = false;
    impl_->save();
}

std::optional<std::string> PhoneScreen::lockPin() const {
    std::lock_guard lock(impl_->mutex);
    if (impl_->lockPin.empty()) return std::nullopt;
    return impl_->lockPin;
}

bool PhoneScreen::locked() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->locked;
}

// Brings up the PIN entry but doesn't unlock; that takes the PIN and then Enter through key().
void PhoneScreen::dismissKeyguard() {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->locked || !impl_->awake) return;
    impl_->askingPin = true;
    impl_->save();
}

bool PhoneScreen::editing() const {
    std::lock_guard lock(impl_->mutex);
    return !impl_->focus.empty();
}

void PhoneScreen::expandPanel(Panel panel) {
    // Returns before the lock is taken, because collapsePanels() takes it itself.
    if (panel == Panel::none) return collapsePanels();
    std::lock_guard lock(impl_->mutex);
    if (!impl_->awake || impl_->locked) return;
    impl_->panel = panel == Panel::quickSettings ? screens::quickSettingsScreen : screens::notificationsScreen;
    impl_->clearFocus();
    impl_->save();
}

void PhoneScreen::collapsePanels() {
    std::lock_guard lock(impl_->mutex);
    impl_->panel.clear();
    impl_->save();
}

PhoneScreen::Panel PhoneScreen::panel() const {
    std::lock_guard lock(impl_->mutex);
    if (impl_->panel == screens::quickSettingsScreen) return Panel::quickSettings;
    if (impl_->panel == screens::notificationsScreen) return Panel::notifications;
    return Panel::none;
}

// Takes its own copy since Cairo wants bytes it may write to. The surface borrows them, so the
// picture has to live until the surface is destroyed.
std::vector<std::uint8_t> pngOf(ScreenPicture picture) {
    auto* surface = cairo_image_surface_create_for_data(picture.pixels.data(), CAIRO_FORMAT_RGB24, picture.width,
                                                        picture.height, picture.width * 4);
    std::vector<std::uint8_t> out;
    cairo_surface_write_to_png_stream(surface, appendPng, &out);
    cairo_surface_destroy(surface);
    return out;
}

// picture() has let go of the lock by the time the PNG is made, so encoding doesn't hold up input.
std::vector<std::uint8_t> PhoneScreen::png() const {
    return pngOf(picture());
}

ScreenPicture PhoneScreen::picture() const {
    std::lock_guard lock(impl_->mutex);
    // Read once and passed on to draw(): were the rotation read again there, a change in between
    // could lay the screen out for another shape than the buffer's.
    const Size shown = impl_->shown();
    ScreenPicture picture{int(shown.width), int(shown.height), {}};
    // Four bytes a pixel: 1080 by 2424 takes 10,471,680. Sizes are widened before multiplying, so
    // a large display doesn't overflow int.
    picture.pixels.resize(std::size_t(picture.width) * std::size_t(picture.height) * 4);
    // Cairo draws straight into the picture's bytes: its RGB24 is that layout
    // on a little-endian machine, and its rows of 4-byte pixels need no padding.
    auto* surface = cairo_image_surface_create_for_data(picture.pixels.data(), CAIRO_FORMAT_RGB24, picture.width,
                                                        picture.height, picture.width * 4);
    auto* cr = cairo_create(surface);
    impl_->draw(cr, shown);
    cairo_destroy(cr);
    // Makes sure that all drawing has reached the bytes before they are handed out.
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    return picture;
}

std::string PhoneScreen::uiAutomatorXml() const {
    std::lock_guard lock(impl_->mutex);
    // Read once, so that the rotation written in the dump and the bounds below it agree.
    const int turns = displayRotation(impl_->state);
    const auto root = impl_->layout(impl_->shown(turns));
    std::string out = fmt::format("<?xml version='1.0' encoding='UTF-8' standalone='yes' ?><hierarchy rotation=\"{}\">",
                                  turns);
    // The shade is the system UI's window, in front of the app's.
    impl_->xml(out, root, 0, impl_->panel.empty() ? impl_->foreground : std::string(screens::androidSystemUIPackage));
    out += "</hierarchy>";
    return out;
}

}  // namespace tolvane::androiddevice
