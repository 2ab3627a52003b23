#pragma once
// The desktop's accessibility bus, of the test's own: a session bus daemon
// on a socket in a temporary folder, Debian's at-spi-bus-launcher offering
// the accessibility bus there and the registry of applications on that bus
// (at-spi2-registryd), with DBUS_SESSION_BUS_ADDRESS naming the session bus
// and Qt told to publish its widgets for the object's lifetime, so that a Qt
// program started meanwhile publishes them there. The test then
// finds a control as an assistive tool does, by its accessible name and
// role, and reads where it lies on the screen or invokes its action.
//
//   XvfbDisplay display(dir / "x");          // first: the registry reads DISPLAY
//   AccessibilityBus access(dir / "a11y");
//   ... start the app ...
//   auto record = access.waitFor("Record", "push button");
//   display.run({"xdotool", "mousemove", ..., record->middleX(), ...});
//
// Everything it starts ends with it.
#include <systemd/sd-bus.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TestSupport.h"

namespace tolvane::testing {

class AccessibilityBus {
  public:
    static constexpr const char* daemon = "/usr/bin/dbus-daemon";
    static constexpr const char* launcher = "/usr/libexec/at-spi-bus-launcher";
    static constexpr const char* registry = "/usr/libexec/at-spi2-registryd";

    // One accessible object as the bus tells of it.
    struct Element {
        std::string bus, path;
        std::string name, role, description;
        std::uint64_t states = 0;
        int x = 0, y = 0, width = 0, height = 0;  // on the screen
        int depth = 0;                            // 1: a window of an application
        bool active() const { return states & (std::uint64_t{1} << stateActive); }  // a window the user is in
        bool showing() const { return states & (std::uint64_t{1} << stateShowing); }
        bool checked() const { return states & (std::uint64_t{1} << stateChecked); }
        bool selected() const { return states & (std::uint64_t{1} << stateSelected); }
        bool enabled() const { return states & (std::uint64_t{1} << stateEnabled); }
        bool focused() const { return states & (std::uint64_t{1} << stateFocused); }
        bool focusable() const { return states & (std::uint64_t{1} << stateFocusable); }
        int middleX() const { return x + width / 2; }
        int middleY() const { return y + height / 2; }
    };
    // One event an application sent on the bus, as a screen reader hears it:
    // the object it came from, the kind ("showing" for a state change of
    // that name) and its first detail (1: the state turned on).
    struct Event {
        std::string bus, path, member, kind;
        int detail1 = 0;
    };
    // The bit numbers of the states in the set the bus sends.
    static constexpr int stateActive = 1, stateChecked = 4, stateEnabled = 8, stateFocusable = 11, stateFocused = 12,
                         stateSelected = 23, stateShowing = 25;

    explicit AccessibilityBus(const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder);
        // A session bus of its own, where the launcher offers the address
        // of the accessibility bus (the one way Qt 6.4 takes it: its
        // AT_SPI_BUS_ADDRESS path announces the bus before it listens).
        const auto socket = folder / "session";
        session_address_ = "unix:path=" + socket.string();
        // With no folder of services to start on demand: a service asked
        // for before it runs would otherwise be started by the daemon,
        // out of this object's reach.
        const auto config = folder / "session.conf";
        writeFile(config, R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <auth>EXTERNAL</auth>
  <listen>)" + session_address_ + R"(</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
        session_ = std::make_unique<ChildProcess>(
            daemon, std::vector<std::string>{"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile"},
            folder);
        session_env_ = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", session_address_);
        session_bus_ = waitForConnection(session_address_);
        if (!session_bus_) throw std::runtime_error("the session bus didn't start: " + session_->standardError());
        // The launcher starts the accessibility bus daemon at once (its
        // socket under $HOME/.cache) and ends it when it is told to end.
        launcher_ = std::make_unique<ChildProcess>(
            launcher, std::vector<std::string>{"at-spi-bus-launcher", "--launch-immediately"}, folder);
        waitUntil(
            [&] {
                address_ = busAddress();
                return !address_.empty();
            },
            std::chrono::seconds(30));
        if (address_.empty()) throw std::runtime_error("no accessibility bus: " + launcher_->standardError());
        bus_ = waitForConnection(address_);
        if (!bus_) throw std::runtime_error("the accessibility bus takes no connection at " + address_);
        // The registry is started here rather than on demand by the bus
        // (which would leave it running once the bus is gone).
        registry_ = std::make_unique<ChildProcess>(registry, std::vector<std::string>{"at-spi2-registryd"}, folder);
        if (!waitUntil([&] { return hasOwner("org.a11y.atspi.Registry"); }, std::chrono::seconds(30)))
            throw std::runtime_error("the accessibility registry didn't start: " + registry_->standardError());
        // Qt publishes its widgets whether or not a screen reader runs.
        always_on_ = std::make_unique<ScopedEnv>("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    }
    ~AccessibilityBus() {
        heard_slot_ = sd_bus_slot_unref(heard_slot_);
        bus_.reset();
        session_bus_.reset();
        registry_.reset();
        // Killed outright, the launcher would leave its bus daemon behind.
        launcher_->signal(SIGTERM);
        launcher_->waitForEnd(std::chrono::seconds(20));
        launcher_.reset();
        session_.reset();
    }
    const std::string& address() const { return address_; }

    // Every showing object of the applications on the bus now, depth first
    // (hidden ones and what they hold are left out, as on the screen). On a
    // loaded machine an application can fail every call of one read, which
    // then holds it as a blank object with nothing in it, as if its windows
    // had gone: such a read is asked again rather than taken (for up to
    // 10 s: the registry may still list an application that has ended).
    std::vector<Element> elements() {
        std::vector<Element> found;
        waitUntil(
            [&] {
                found.clear();
                for (const auto& [bus, path] :
                     children("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"))
                    collect(bus, path, found, 0);
                // Every application names its role; one that named none didn't answer.
                return std::none_of(found.begin(), found.end(),
                                    [](const Element& e) { return e.depth == 0 && e.role.empty(); });
            },
            std::chrono::seconds(10));
        return found;
    }
    // The first showing object of `role` ("push button", "slider",
    // "toggle button"...; any when empty) whose name is `name`, once one is.
    // `comesWith`, when given, matches an object that shows only with the
    // wanted one (its label, say): a read that holds it but not the wanted
    // one ends the wait at once, with none, for the wanted one came wrong.
    std::optional<Element> waitFor(const std::string& name, const std::string& role = {},
                                   std::chrono::milliseconds timeout = std::chrono::seconds(60),
                                   const std::function<bool(const Element&)>& comesWith = {}) {
        return waitForMatch([&](const Element& e) { return e.name == name && (role.empty() || e.role == role); },
                            timeout, comesWith);
    }
    std::optional<Element> waitForMatch(const std::function<bool(const Element&)>& wanted,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(60),
                                        const std::function<bool(const Element&)>& comesWith = {}) {
        std::optional<Element> seen;
        waitUntil(
            [&] {
                const auto showing = [](const Element& e) { return e.width > 0 && e.height > 0; };
                auto all = elements();
                for (auto& e : all)
                    if (wanted(e) && showing(e)) {
                        seen = std::move(e);
                        return true;
                    }
                return comesWith && std::any_of(all.begin(), all.end(),
                                                [&](const Element& e) { return comesWith(e) && showing(e); });
            },
            timeout);
        return seen;
    }
    // The object that has the keyboard focus now, as a screen reader finds
    // it: the innermost focused one of the active window; none when nothing
    // has it. (A list's current row says it is focused whether or not the
    // list has the focus: it counts only inside a focused list; and what
    // hands its focus on to another, as a scroll area's inside does, says
    // it is focused but can't take the focus itself.)
    std::optional<Element> focused() {
        std::optional<Element> found;
        for (auto& e : sayFocused(true)) {
            const bool takesFocus = e.focusable() || e.role == "menu item";  // a menu's item is never "focusable"
            if (takesFocus) found = std::move(e);
        }
        return found;
    }
    // Every object that says it is focused now, depth first, of the active
    // window only or of every window; a list's current row only inside a
    // focused list (it says it is focused whether or not the list is).
    std::vector<Element> sayFocused(bool activeWindowOnly = false) {
        std::vector<Element> found;
        bool inActive = false, listFocused = false;
        for (auto& e : elements()) {
            if (e.depth == 1) inActive = e.active();
            const bool list = e.role == "tree" || e.role == "table" || e.role == "list" || e.role == "tree table";
            const bool item = e.role == "tree item" || e.role == "table cell" || e.role == "list item";
            if (list) listFocused = e.focused();
            if ((inActive || !activeWindowOnly) && e.focused() && (!item || listFocused))
                found.push_back(std::move(e));
        }
        return found;
    }
    // The object at `path` of `bus` as the bus tells of it now (an event's
    // source, which walking the windows may not reach: the widgets inside a
    // list's row are no children of the list's items).
    Element element(const std::string& bus, const std::string& path) {
        Element e;
        e.bus = bus;
        e.path = path;
        readStates(e);
        readRest(e);
        return e;
    }
    // Whether no showing object is named `name` within the timeout.
    bool waitForGone(const std::string& name, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        return waitUntil(
            [&] {
                for (const auto& e : elements())
                    if (e.name == name) return false;
                return true;
            },
            timeout);
    }
    // Invokes the object's action number `index` (a button's press); true
    // when the application says it did.
    bool doAction(const Element& e, int index = 0) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        const int r = sd_bus_call_method(bus_.get(), e.bus.c_str(), e.path.c_str(), "org.a11y.atspi.Action", "DoAction",
                                         &error, &reply, "i", index);
        int done = 0;
        if (r >= 0) sd_bus_message_read(reply, "b", &done);
        lastFailure_ = r < 0 ? std::string(error.name ? error.name : "error") + ": " +
                                   (error.message ? error.message : std::strerror(-r))
                     : done ? std::string()
                            : std::string("the application answered that it did nothing");
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        return r >= 0 && done;
    }
    // Why the last doAction() failed; empty when it didn't.
    const std::string& lastFailure() const { return lastFailure_; }
    // The text an object holds (a text field's contents); empty when it
    // holds none.
    std::string textOf(const Element& e) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        std::string held;
        if (sd_bus_call_method(bus_.get(), e.bus.c_str(), e.path.c_str(), "org.a11y.atspi.Text", "GetText", &error,
                               &reply, "ii", 0, -1) >= 0) {
            const char* read = nullptr;
            if (sd_bus_message_read(reply, "s", &read) > 0 && read) held = read;
        }
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        return held;
    }
    // Sets the value of a slider (or another object with a value); true
    // when the application took it.
    bool setValue(const Element& e, double value) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        const int r = sd_bus_set_property(bus_.get(), e.bus.c_str(), e.path.c_str(), "org.a11y.atspi.Value",
                                          "CurrentValue", &error, "d", value);
        sd_bus_error_free(&error);
        return r >= 0;
    }
    // Asks the applications to send events of `type`, as a screen reader
    // does ("object:state-changed:showing"): an application sends only
    // what someone listens for. From now on heard() keeps them.
    void listenFor(const std::string& type) {
        if (!heard_slot_ &&
            sd_bus_add_match(bus_.get(), &heard_slot_, "type='signal',interface='org.a11y.atspi.Event.Object'",
                             &AccessibilityBus::onEvent, this) < 0)
            throw std::runtime_error("can't listen for the applications' events");
        sd_bus_error error = SD_BUS_ERROR_NULL;
        const int r = sd_bus_call_method(bus_.get(), "org.a11y.atspi.Registry", "/org/a11y/atspi/registry",
                                         "org.a11y.atspi.Registry", "RegisterEvent", &error, nullptr, "s",
                                         type.c_str());
        const std::string why = error.message ? error.message : "";
        sd_bus_error_free(&error);
        if (r < 0) throw std::runtime_error("the registry refused to register " + type + ": " + why);
    }
    // Every event heard since listenFor(), oldest first.
    const std::vector<Event>& heard() {
        while (sd_bus_process(bus_.get(), nullptr) > 0) {
        }
        return heard_;
    }
    // Whether an event `wanted` is heard within the timeout.
    bool waitForEvent(const std::function<bool(const Event&)>& wanted,
                      std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        return waitUntil(
            [&] {
                const auto& events = heard();
                return std::any_of(events.begin(), events.end(), wanted);
            },
            timeout);
    }
    std::string describeHeard() {
        std::string text;
        for (const auto& e : heard())
            text += e.member + " " + e.kind + " " + std::to_string(e.detail1) + " from " + e.bus + e.path + "\n";
        return text;
    }
    // A readable listing of what elements() finds, for failure messages.
    std::string describe() {
        std::string text;
        for (const auto& e : elements())
            text += "[" + e.role + "] \"" + e.name + "\" " + e.description + " at " + std::to_string(e.x) + "," +
                    std::to_string(e.y) + " " + std::to_string(e.width) + "x" + std::to_string(e.height) + "\n";
        return text;
    }

  private:
    std::string lastFailure_;
    struct BusCloser {
        void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
    };
    using Bus = std::unique_ptr<sd_bus, BusCloser>;
    using Reference = std::pair<std::string, std::string>;  // (bus name, object path)

    Bus waitForConnection(const std::string& address) {
        Bus connected;
        waitUntil(
            [&] {
                sd_bus* bus = nullptr;
                if (sd_bus_new(&bus) < 0) return false;
                Bus owned(bus);
                if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
                    sd_bus_start(bus) < 0)
                    return false;
                // An application busy drawing answers late, never this late.
                sd_bus_set_method_call_timeout(bus, 20'000'000);
                connected = std::move(owned);
                return true;
            },
            std::chrono::seconds(60));
        return connected;
    }
    // The accessibility bus's address, as the launcher tells it on the
    // session bus; empty until it does.
    std::string busAddress() {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        std::string address;
        if (sd_bus_call_method(session_bus_.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", &error,
                               &reply, nullptr) >= 0) {
            const char* read = nullptr;
            if (sd_bus_message_read(reply, "s", &read) > 0 && read) address = read;
        }
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        return address;
    }
    bool hasOwner(const char* name) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        const int r = sd_bus_call_method(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                         "org.freedesktop.DBus", "NameHasOwner", &error, &reply, "s", name);
        int has = 0;
        if (r >= 0) sd_bus_message_read(reply, "b", &has);
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        return r >= 0 && has;
    }
    // A call with no arguments; the reply, or null when it failed (an
    // object that went between two looks).
    sd_bus_message* call(const std::string& bus, const std::string& path, const char* interface, const char* member,
                         const char* types = nullptr, std::uint32_t argument = 0) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        const int r = types ? sd_bus_call_method(bus_.get(), bus.c_str(), path.c_str(), interface, member, &error,
                                                 &reply, types, argument)
                            : sd_bus_call_method(bus_.get(), bus.c_str(), path.c_str(), interface, member, &error,
                                                 &reply, nullptr);
        sd_bus_error_free(&error);
        return r >= 0 ? reply : nullptr;
    }
    std::vector<Reference> children(const std::string& bus, const std::string& path) {
        std::vector<Reference> found;
        sd_bus_message* reply = call(bus, path, "org.a11y.atspi.Accessible", "GetChildren");
        if (!reply) return found;
        if (sd_bus_message_enter_container(reply, 'a', "(so)") > 0) {
            const char* name = nullptr;
            const char* object = nullptr;
            while (sd_bus_message_read(reply, "(so)", &name, &object) > 0) found.emplace_back(name, object);
            sd_bus_message_exit_container(reply);
        }
        sd_bus_message_unref(reply);
        return found;
    }
    std::string text(const std::string& bus, const std::string& path, const char* interface, const char* member) {
        std::string value;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        char* read = nullptr;
        if (sd_bus_get_property_string(bus_.get(), bus.c_str(), path.c_str(), interface, member, &error, &read) >= 0 &&
            read) {
            value = read;
            free(read);
        }
        sd_bus_error_free(&error);
        return value;
    }
    void collect(const std::string& bus, const std::string& path, std::vector<Element>& found, int depth) {
        // Qt's null object stands for "none"; a tree this deep is a loop.
        if (path == "/org/a11y/atspi/null" || depth > 64) return;
        Element e;
        e.bus = bus;
        e.path = path;
        e.depth = depth;
        readStates(e);
        // The application itself is never "showing"; its windows and what
        // they hold are when on the screen.
        if (depth > 0 && !e.showing()) return;
        readRest(e);
        found.push_back(e);
        for (const auto& [childBus, childPath] : children(bus, path)) collect(childBus, childPath, found, depth + 1);
    }
    void readStates(Element& e) {
        if (sd_bus_message* reply = call(e.bus, e.path, "org.a11y.atspi.Accessible", "GetState")) {
            if (sd_bus_message_enter_container(reply, 'a', "u") > 0) {
                std::uint32_t word = 0;
                for (int i = 0; i < 2 && sd_bus_message_read(reply, "u", &word) > 0; ++i)
                    e.states |= std::uint64_t{word} << (32 * i);
                sd_bus_message_exit_container(reply);
            }
            sd_bus_message_unref(reply);
        }
    }
    // The name, description, role and extents.
    void readRest(Element& e) {
        const auto& bus = e.bus;
        const auto& path = e.path;
        e.name = text(bus, path, "org.a11y.atspi.Accessible", "Name");
        e.description = text(bus, path, "org.a11y.atspi.Accessible", "Description");
        if (sd_bus_message* reply = call(bus, path, "org.a11y.atspi.Accessible", "GetRoleName")) {
            const char* role = nullptr;
            if (sd_bus_message_read(reply, "s", &role) > 0 && role) e.role = role;
            sd_bus_message_unref(reply);
        }
        if (sd_bus_message* reply = call(bus, path, "org.a11y.atspi.Component", "GetExtents", "u", 0)) {
            std::int32_t x = 0, y = 0, w = 0, h = 0;
            if (sd_bus_message_read(reply, "(iiii)", &x, &y, &w, &h) > 0) {
                e.x = x;
                e.y = y;
                e.width = w;
                e.height = h;
            }
            sd_bus_message_unref(reply);
        }
    }

    static int onEvent(sd_bus_message* message, void* self, sd_bus_error*) {
        Event e;
        const char* sender = sd_bus_message_get_sender(message);
        const char* path = sd_bus_message_get_path(message);
        const char* member = sd_bus_message_get_member(message);
        e.bus = sender ? sender : "";
        e.path = path ? path : "";
        e.member = member ? member : "";
        const char* kind = nullptr;
        std::int32_t detail1 = 0;
        if (sd_bus_message_read(message, "si", &kind, &detail1) >= 0) {
            e.kind = kind ? kind : "";
            e.detail1 = detail1;
        }
        static_cast<AccessibilityBus*>(self)->heard_.push_back(std::move(e));
        return 0;
    }

    std::vector<Event> heard_;
    sd_bus_slot* heard_slot_ = nullptr;
    std::string session_address_, address_;
    std::unique_ptr<ChildProcess> session_;
    std::unique_ptr<ScopedEnv> session_env_;
    std::unique_ptr<ChildProcess> launcher_;
    std::unique_ptr<ChildProcess> registry_;
    std::unique_ptr<ScopedEnv> always_on_;
    Bus session_bus_, bus_;
};

}  // namespace tolvane::testing
