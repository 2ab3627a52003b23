/*
 * Answers home screen requests over a property list stream, one after another until the stream
 * yields no more. Connections and control commands share one SpringBoardState in the device,
 * guarded by its mutex. An icon request is noted there first and may be held back until the
 * control channel releases it, while layout and orientation are answered at once from the screen,
 * the app settings and the pose.
 */
#include "appledevice/SpringBoardService.h"

#include <set>

#include <nlohmann/json.hpp>

#include "appledevice/CoreDeviceControlService.h"
#include "appledevice/DevicePose.h"
#include "appledevice/DeviceScreen.h"
#include "appledevice/DeviceState.h"
#include "appledevice/DeviceStream.h"
#include "appledevice/LockdownShims.h"
#include "appledevice/ServiceControl.h"

namespace tolvane::appledevice {

namespace {

const LockdownShimRegistration springBoardRegistration{{springBoardServiceName, true, serveSpringBoard}};

// Null both when the key is missing and when its value isn't text, so callers need a single check.
const std::string* springBoardText(const PlistDictionary& message, const char* key) {
    const auto* value = message.find(key);
    return value ? value->string() : nullptr;
}

// The lock is held while the JSON is built, so the three values belong to the same moment.
const ControlCommand springBoardSeen{"springboard", [](DeviceState& device, DeviceScreen&, std::istream&) {
    auto& state = device.part<SpringBoardState>();
    std::lock_guard lock(state.mutex);
    return "ok " + nlohmann::json{{"asked", state.asked},
                                  {"connections", state.connections},
                                  {"waiting", state.waiting}}
                       .dump();
}};

const ControlCommand springBoardHold{"springboard-hold", [](DeviceState& device, DeviceScreen&, std::istream& in) {
    std::string value;
    in >> value;
    // Any other word, or none, is refused before the state is touched, so a typing error doesn't
    // release held answers.
    if (value != "on" && value != "off") return std::string("error springboard-hold on|off");
    auto& state = device.part<SpringBoardState>();
    {
        std::lock_guard lock(state.mutex);
        state.holding = value == "on";
    }
    // Notifying after "on" does no harm: woken waiters test the flag again and go back to sleep.
    state.released.notify_all();
    return std::string("ok");
}};

// Records the request and waits while answers are held.
void noteAsked(SpringBoardState& state, const std::string& bundleId) {
    std::unique_lock lock(state.mutex);
    state.asked.push_back(bundleId);
    ++state.waiting;
    // Waiting gives up the mutex, so "springboard" can still report and "springboard-hold off" can
    // still get in. When nothing is held, this returns at once and the raised count is never seen
    // from outside.
    state.released.wait(lock, [&] { return !state.holding; });
    --state.waiting;
}

}  // namespace

void serveSpringBoard(DeviceStream& stream, ServiceContext& context) {
    auto& state = context.device.part<SpringBoardState>();
    {
        std::lock_guard lock(state.mutex);
        ++state.connections;
    }
    while (auto request = stream.readPlist()) {
        const auto* message = request->dictionary();
        const auto* command = message ? springBoardText(*message, "command") : nullptr;
        // A bad request is answered and the connection stays open for the next one.
        if (!command) {
            stream.sendPlist(PlistDictionary{{"Error", "InvalidRequest"}});
            continue;
        }
        if (*command == "getIconPNGData") {
            PlistDictionary answer;
            const auto* bundleId = springBoardText(*message, "bundleId");
            // Without a "bundleId" nothing is recorded or held, and the answer is the empty
            // dictionary.
            if (bundleId) noteAsked(state, *bundleId);
            // Fetched after the wait, so a held request is answered from the screen as it is on
            // release.
            DeviceScreen* screen = context.device.screen();
            if (bundleId && screen)
                if (auto png = screen->iconPng(*bundleId)) answer.set("pngData", std::move(*png));
            stream.sendPlist(answer);
            continue;
        }
        if (*command == "getIconState") {
            // The dock first, then the pages of the home screen; this
            // device's icons are all on its first page: the screen's, then
            // those of the other apps installed, as each is put after the
            // last when it is installed.
            PropertyList::Array page;
            // Bundle ids already placed. The first to come wins: an app that is both on the screen
            // and in the settings appears once, with the screen's label and place.
            std::set<std::string> shown;
            const auto add = [&](const std::string& bundleID, const std::string& label) {
                if (!shown.insert(bundleID).second) return;
                page.push_back(PlistDictionary{
                    {"bundleIdentifier", bundleID}, {"displayIdentifier", bundleID}, {"displayName", label}});
            };
            if (DeviceScreen* screen = context.device.screen())
                for (const auto& icon : screen->homeIcons()) add(icon.bundleID, icon.label);
            for (const auto& app : context.device.coreDeviceSettings().apps()) {
                const auto* id = app.find("bundleIdentifier");
                const auto* name = app.find("name");
                const auto* hidden = app.find("isHidden");
                // An app without a text identifier can't be listed. "isHidden" counts only when it
                // is a true boolean; if it is missing or of another type, the app is shown.
                if (!id || !id->string() || (hidden && hidden->boolean() && *hidden->boolean())) continue;
                // An app without a name is labelled with its bundle id.
                add(*id->string(), name && name->string() ? *name->string() : *id->string());
            }
            // The outer array's first entry is the dock, here empty, and the second is the page.
            // Leaving the empty one out would make the page the dock.
            stream.sendPlist(PropertyList(PropertyList::Array{PropertyList::Array{}, std::move(page)}));
            continue;
        }
        if (*command == "getInterfaceOrientation") {
            // The interface turns with the device, and keeps its way while
            // the device lies flat (face up or down).
            const auto number = context.device.part<DevicePose>().orientationNumber();
            // Numbers up to 4 pass unchanged and larger ones become 1: 3 is answered as 3, 5 as 1.
            stream.sendPlist(PlistDictionary{{"interfaceOrientation", number <= 4 ? number : std::int64_t{1}}});
            continue;
        }
        stream.sendPlist(PlistDictionary{{"Error", "UnknownCommand"}});
    }
}

}  // namespace tolvane::appledevice
