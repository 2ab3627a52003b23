/*
 * Answers one control command at a time by reading or changing the device's processes, pasteboard
 * and screen. The built-in commands are tried first, by name; any other name is looked up in a
 * table that static registrations fill. That table is shared by the whole program and guarded by
 * its own mutex, which is held for the lookup but not while a handler runs. A name found in
 * neither place gives no answer line, which leaves the reply to the caller.
 */
#include "appledevice/ServiceControl.h"

#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "appledevice/DeviceProcesses.h"
#include "appledevice/DeviceScreen.h"
#include "appledevice/DeviceState.h"
#include "appledevice/PasteboardService.h"

namespace tolvane::appledevice {

namespace {

// The mutex guards the map; lock it for every access, as registration and lookup both do.
struct ControlCommands {
    std::mutex mutex;
    std::map<std::string, ControlCommand::Handler> handlers;
};

ControlCommands& controlCommands() {
    // Built at the first call, so a registration in another source file finds it whichever file is
    // initialised first. It is never deleted, so it also stays usable while other statics are
    // destroyed at exit.
    static ControlCommands* commands = new ControlCommands;  // used by static registrations
    return *commands;
}

}  // namespace

// A name registered twice keeps the later handler. The order of static initialisation across
// source files isn't fixed, so names should be unique. A built-in command's name can't be taken
// over, because those are compared first.
ControlCommand::ControlCommand(std::string name, Handler handler) {
    auto& commands = controlCommands();
    std::lock_guard lock(commands.mutex);
    commands.handlers.insert_or_assign(std::move(name), std::move(handler));
}

std::optional<std::string> serviceControl(DeviceState& state, DeviceScreen& screen, const std::string& command,
                                          std::istream& arguments) {
    if (command == "launch") {
        std::string bundle;
        arguments >> bundle;
        // A missing or all-blank argument leaves the string empty.
        if (bundle.empty()) return "error launch takes a bundle identifier";
        // The app comes to the front on the screen when the screens have it.
        screen.launch(bundle);
        return "ok " + std::to_string(state.launchProcess(bundle));
    }
    if (command == "processes") {
        auto list = nlohmann::json::array();
        for (const auto& process : state.processes().running())
            list.push_back({{"pid", process.pid},
                            {"name", process.name},
                            {"bundle", process.bundleIdentifier},
                            {"app", process.isApplication}});
        return "ok " + list.dump();
    }
    if (command == "pasteboard") {
        auto& pasteboard = state.pasteboard();
        auto items = nlohmann::json::array();
        // Each item lists only its representations' types, so the answer stays small however large
        // the data is.
        for (const auto& item : pasteboard.items()) {
            auto types = nlohmann::json::array();
            for (const auto& representation : item) types.push_back(representation.typeIdentifier);
            items.push_back({{"types", types}});
        }
        const auto plain = pasteboard.text();
        // No plain text becomes a JSON null, which keeps it apart from an empty string.
        const nlohmann::json text = plain ? nlohmann::json(*plain) : nlohmann::json();
        nlohmann::json answer{{"changeCount", pasteboard.changeCount()}, {"items", items}, {"text", text}};
        // Pasteboard text may hold bytes that aren't UTF-8. The default dump would throw on them;
        // this mode puts a replacement character in their place.
        return "ok " + answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    if (command == "pasteboard-text") {
        std::string text;
        // Takes the rest of the line with its inner spaces, without the leading ones. With no
        // argument the text is set to an empty string.
        std::getline(arguments >> std::ws, text);
        state.pasteboard().setText(text);
        return "ok";
    }
    if (command == "pasteboard-promised") {
        std::string type;
        std::size_t count = 0;
        // The size may be at most 64 * 1,048,576 = 67,108,864 bytes, checked before the buffer is
        // allocated.
        if (!(arguments >> type >> count) || count > (64u << 20)) return "error pasteboard-promised takes a type and a size";
        state.pasteboard().setItems({{{type, std::vector<std::uint8_t>(count, 'a'), true}}});
        return "ok";
    }
    if (command == "pasteboard-screenshot") {
        const std::string description = "Screenshot";
        state.pasteboard().setItems({{{"public.png", screen.png(), true},
                                      {"public.utf8-plain-text",
                                       std::vector<std::uint8_t>(description.begin(), description.end()), false}}});
        return "ok";
    }
    ControlCommand::Handler registered;
    {
        // The handler is copied out under the lock and called after it is released, so one that
        // blocks, as "springboard-hold" lets others do, can't stall registration or other
        // commands' lookup.
        auto& commands = controlCommands();
        std::lock_guard lock(commands.mutex);
        if (auto found = commands.handlers.find(command); found != commands.handlers.end()) registered = found->second;
    }
    if (registered) return registered(state, screen, arguments);
    return std::nullopt;
}

}  // namespace tolvane::appledevice
