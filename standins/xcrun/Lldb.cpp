// xcrun lldb --batch: the debugger, as far as a view-debugging script run in
// batch mode uses it. The stand-in reads the world the script would see off
// the booted virtual simulators (the candidate app processes, which one is
// in front, the element tree of the app in front and its screen's pixels),
// writes it to a private folder, and runs the batch commands with python3
// against the stand-in "lldb" module beside this program (lldb-python/).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <iostream>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Commands.h"
#include "InstalledApps.h"
#include "SimulatorHome.h"
#include "ToolExit.h"
#include "foundation/OwnerOnlyFile.h"
#include "foundation/Paths.h"
#include "foundation/Uuid.h"
#include "platform/InstallLayout.h"
#include "private/VirtualConnection.h"
#include "private/VirtualDeviceProtocol.h"
#include "private/VirtualSurface.h"

namespace tolvane::standin {

namespace fs = std::filesystem;
using nlohmann::json;
using priv::XpcValue;
namespace protocol = priv::virtualdevice;

namespace {

constexpr auto lldbAnswerTime = std::chrono::seconds(10);

std::unique_ptr<priv::VirtualConnection> connectTo(const fs::path& runtime, const char* service) {
    auto connection = std::make_unique<priv::VirtualConnection>(priv::PortTarget{runtime, service, 0});
    if (connection->open()) return nullptr;
    return connection;
}

std::string attributeText(const XpcValue& attributes, const char* name) {
    const auto* value = attributes.find(name);
    if (!value) return {};
    if (const auto* text = value->asString()) return *text;
    return {};
}

// The element tree of the app in front, flat, parents first: each with its
// id (its place in the list), parent, role, label, value, identifier and
// frame in screen points.
json frontElements(priv::VirtualConnection& accessibility) {
    auto front = accessibility.request(
        XpcValue::dictionary({{"request", XpcValue::string("frontmostApplication")}, {"displayId", XpcValue::int64(0)}}),
        lldbAnswerTime);
    json elements = json::array();
    if (!front || !front->find("element")) return elements;
    struct Pending {
        XpcValue element;
        std::optional<std::size_t> parent;
    };
    std::vector<Pending> queue{{(*front)["element"], std::nullopt}};
    for (std::size_t next = 0; next < queue.size() && elements.size() < 5000; ++next) {
        auto element = queue[next].element;
        XpcValue attributes = element["attributes"];
        if (!attributes.asDictionary()) {
            auto asked = accessibility.request(
                XpcValue::dictionary({{"request", XpcValue::string("attributes")},
                                      {"element", XpcValue::dictionary({{"pid", element["pid"]},
                                                                        {"objectID", element["objectID"]}})}}),
                lldbAnswerTime);
            if (!asked || !asked->find("attributes")) continue;
            attributes = (*asked)["attributes"];
        }
        auto rect = attributes["AXFrame"]["rect"].asNumbers(4);
        if (!rect) continue;
        json entry = {{"id", elements.size()},
                      {"pid", element["pid"].asInt64().value_or(0)},
                      {"role", attributeText(attributes, "AXRole")},
                      {"label", attributeText(attributes, "AXDescription")},
                      {"value", attributeText(attributes, "AXValue")},
                      {"identifier", attributeText(attributes, "AXIdentifier")},
                      {"frame", *rect}};
        if (queue[next].parent) entry["parent"] = *queue[next].parent;
        auto index = elements.size();
        elements.push_back(std::move(entry));
        if (const auto* children = attributes["AXChildren"].asArray()) {
            for (const auto& child : *children) queue.push_back({child["element"], index});
        }
    }
    return elements;
}

// The main display's current picture, as raw BGRA rows in `file`.
std::optional<json> screenPixels(const fs::path& runtime, const fs::path& file, double pointWidth) {
    auto device = connectTo(runtime, protocol::deviceService);
    if (!device) return std::nullopt;
    auto answer = device->request(XpcValue::dictionary({{protocol::requestKey, XpcValue::string(protocol::framebufferRequest)},
                                                        {protocol::displayKey, XpcValue::uint64(1)}}),
                                  lldbAnswerTime);
    const auto* memory = answer ? (*answer)[protocol::surfaceKey].asFd() : nullptr;
    auto surface = memory ? priv::VirtualSurface::map(*memory) : nullptr;
    if (!surface || surface->width() <= 0 || pointWidth <= 0) return std::nullopt;
    const auto* pixels = surface->lockReadOnly();
    std::string bytes(reinterpret_cast<const char*>(pixels), surface->bytesPerRow() * static_cast<std::size_t>(surface->height()));
    surface->unlockReadOnly();
    writeOwnerOnlyFile(file, bytes);
    return json{{"pixels", file.string()},
                {"pixelWidth", surface->width()},
                {"pixelHeight", surface->height()},
                {"bytesPerRow", surface->bytesPerRow()},
                {"scale", surface->width() / pointWidth}};
}

// What the debugger finds for the candidate processes: apps installed on a
// booted simulator are debuggable, system apps and other processes are not.
// The home's lock is held only while its records are read: the device's
// own answers come without it.
json worldFor(SimulatorHome& home, const std::set<long>& pids, const fs::path& folder) {
    json world = {{"processes", json::object()}, {"support", "/usr/lib/libViewDebuggerSupport.dylib"}};
    struct Candidate {
        long pid;
        fs::path runtime;
        bool debuggable;
    };
    std::vector<Candidate> candidates;
    for (const auto& device : home.devices()) {
        if (!device.booted()) continue;
        InstalledApps apps(home, device);
        for (const auto& [bundleID, process] : apps.allRunning()) {
            if (!pids.count(process.pid)) continue;
            auto app = apps.find(bundleID);
            candidates.push_back({process.pid, home.runtimeFolder(device.udid), app && !app->system});
        }
    }
    home.unlock();  // the debugger's run touches no simulator state

    std::map<fs::path, json> frontOf;  // each device's element tree, read once
    for (const auto& candidate : candidates) {
        json entry = json::object();
        if (!candidate.debuggable) {
            entry["attachError"] = "attach failed: Not allowed to attach to process.";
            world["processes"][std::to_string(candidate.pid)] = entry;
            continue;
        }
        auto read = frontOf.find(candidate.runtime);
        if (read == frontOf.end()) {
            json elements = json::array();
            if (auto accessibility = connectTo(candidate.runtime, protocol::accessibilityService)) {
                elements = frontElements(*accessibility);
            }
            if (!elements.empty() && !world.contains("screen")) {
                auto width = elements[0]["frame"][2].get<double>();
                if (auto screen = screenPixels(candidate.runtime, folder / "screen.bgra", width)) world["screen"] = *screen;
            }
            read = frontOf.emplace(candidate.runtime, std::move(elements)).first;
        }
        const auto& elements = read->second;
        bool front = !elements.empty() && elements[0].value("pid", 0L) == candidate.pid;
        entry["front"] = front;
        if (front) entry["elements"] = elements;
        world["processes"][std::to_string(candidate.pid)] = entry;
    }
    return world;
}

fs::path moduleFolder() {
    return InstallLayout::programPath().value_or(fs::path()).parent_path() / "lldb-python";
}

}  // namespace

void runLldb(SimulatorHome& home, const Words& words) {
    std::vector<std::string> commands;
    bool batch = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const auto& word = words[i];
        if (word == "--batch" || word == "-b") {
            batch = true;
        } else if (word == "--no-lldbinit" || word == "-x" || word == "--no-use-colors" || word == "-X") {
        } else if ((word == "-o" || word == "--one-line") && i + 1 < words.size()) {
            commands.push_back(words[++i]);
        } else {
            throw ToolExit{1, "", fmt::format("error: unknown or ambiguous option '{}'\n", word)};
        }
    }
    if (!batch) throw ToolExit{1, "", "error: the stand-in debugger runs in batch mode only (--batch)\n"};

    // The pids the script will ask for are in its arguments file, named by
    // the last command; any other run sees every app.
    std::set<long> pids;
    for (const auto& command : commands) {
        auto space = command.find(' ');
        if (space == std::string::npos || command.compare(0, space, "tolvane_viewdebug") != 0) continue;
        auto path = command.substr(space + 1);
        while (!path.empty() && (path.front() == ' ' || path.front() == '"')) path.erase(path.begin());
        while (!path.empty() && (path.back() == ' ' || path.back() == '"')) path.pop_back();
        std::ifstream in(path);
        auto arguments = json::parse(in, nullptr, false);
        if (arguments.is_object() && arguments["pids"].is_array()) {
            for (const auto& pid : arguments["pids"]) {
                if (pid.is_number_integer()) pids.insert(pid.get<long>());
            }
        }
    }

    auto folder = paths::temporary() / ("tolvane-lldb-" + Uuid::random().string());
    makeOwnerOnlyFolders(folder);
    auto world = worldFor(home, pids, folder);
    world["removeFolder"] = folder.string();
    auto worldFile = folder / "world.json";
    writeOwnerOnlyFile(worldFile, world.dump());

    std::vector<std::string> argv{"python3", "-B", (moduleFolder() / "lldb.py").string(), worldFile.string()};
    argv.insert(argv.end(), commands.begin(), commands.end());
    std::vector<char*> raw;
    for (auto& word : argv) raw.push_back(word.data());
    raw.push_back(nullptr);
    std::cout << std::flush;
    // The debugger removes the world's folder when its run ends.
    ::execvp("python3", raw.data());
    auto why = std::strerror(errno);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    throw ToolExit{72, "", fmt::format("xcrun: error: can't run python3: {}\n", why)};
}

}  // namespace tolvane::standin
