/*
 * Answers get_device_info in one of two ways: a battery request goes to infoBatteryAnswer, and the
 * full description is read from the device's running engine. Both build a record for programs and
 * labelled text for the agent side by side, and storeInfoRecord keeps the record only when the
 * current call wants data. On the full path an Android device's radios are read in a child task
 * beside the engine's other reads and collected near the end. Radios, lock state or display facts
 * that the device doesn't give leave their lines out instead of failing the call.
 */
#include "devicetools/DeviceInfoTool.h"

#include <cmath>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "clirecords/CLIDeviceInfo.h"
#include "clirecords/CLIDeviceList.h"
#include "devicedata/DeviceFiles.h"
#include "devices/AndroidPhone.h"
#include "devices/DeviceRecord.h"
#include "devices/SimulatorTypes.h"
#include "devicetools/DeviceHandlers.h"
#include "devicetools/DeviceListTool.h"
#include "devicetools/RadioList.h"
#include "engine/DeviceEngine.h"
#include "foundation/Task.h"
#include "foundation/TextDisplay.h"
#include "foundation/TolvaneError.h"
#include "mcp/MCPCall.h"
#include "media/MirrorSurface.h"
#include "screentools/PromptHandoff.h"
#include "toolbase/AgentHost.h"
#include "toolbase/SettingsSummary.h"
#include "toolbase/ToolArguments.h"
#include "toolbase/ToolDevices.h"
#include "toolbase/ToolRows.h"

namespace tolvane::TolvaneTools {

namespace {

using InfoRadios = std::map<DeviceRadio, bool>;

// What get_device_info is given.
struct DeviceInfoArguments {
    std::optional<std::string> device;
    bool battery;          // only the battery and storage
    bool includeSettings;  // the device's settings too
    static DeviceInfoArguments read(const nlohmann::json& arguments) {
        // The values fill the struct by position, so their order must follow the fields'. Both
        // flags are bool, so swapping them would still compile. A flag left out counts as false.
        return {deviceArgument(arguments), boolArgument("battery", arguments).value_or(false),
                boolArgument("include_settings", arguments).value_or(false)};
    }
};

// The radio read started beside the other reads; whatever path the handler
// leaves by, the read has ended before it returns.
class InfoRadioRead {
public:
    InfoRadioRead(const DeviceRecord& device, std::shared_ptr<DeviceEngine> engine) {
        // Other devices leave task_ as it was made, which value() turns into an empty map.
        if (!device.isAndroid()) return;
        // The task captures its own shared pointer, so the engine stays alive for as long as the
        // read runs.
        task_ = Task<InfoRadios>::child([engine] { return engine->radios(); }, "tolvane.device-info.radios");
    }
    ~InfoRadioRead() { task_.wait(); }
    InfoRadioRead(const InfoRadioRead&) = delete;
    InfoRadioRead& operator=(const InfoRadioRead&) = delete;

    // Unknown when the read failed.
    InfoRadios value() {
        if (!task_.valid()) return {};
        try {
            return task_.value();
        } catch (const CancellationError&) {
            // Cancellation isn't a failed read: it goes on to the caller. Its handler stands ahead
            // of the general one so that it isn't swallowed there.
            throw;
        } catch (const std::exception&) {
            return {};
        }
    }

private:
    Task<InfoRadios> task_;
};

void storeInfoRecord(const nlohmann::json& record) {
    // Outside a call there is nothing to store into. Callers pass their typed record, which has
    // already been turned into JSON by the time this check runs.
    if (auto call = MCPCall::current(); call && call->wantsData) storeRecord(call, record);
}

// The settings line's text, read from the device's running engine.
std::string infoSettings(DeviceEngine& engine) {
    const auto summary = settingsSummary(engine.settings());
    // An empty summary becomes words, so a settings line that was asked for still says something.
    return summary.empty() ? "not reported" : summary;
}

std::vector<MCPContent> infoBatteryAnswer(const DeviceInfoArguments& arguments, const ToolContext& context) {
    // The qualification is needed: the variable being declared hides the function of the same name
    // in its own initializer.
    const auto device = TolvaneTools::device(arguments.device, false, *context.host);
    std::optional<std::string> noBattery;
    if (device.isWatch())
        noBattery = device.name + " is an Apple Watch: Tolvane can't read its battery.";
    else if (device.isSimulator())
        noBattery = device.name + " is a simulator: it has no battery of its own.";
    // The settings asked for beside the battery are still answered, with
    // why there is no battery; the battery alone is refused.
    if (noBattery && !arguments.includeSettings) throw TolvaneError::refusal(ToolErrorCode::unsupported, *noBattery);
    // Reached only when settings were asked for too, as the battery alone was refused just above.
    // The record's battery and storage stay empty and only its settings are filled in.
    if (noBattery) {
        CLIBatteryInfo record{device.name, device.udid.text(), std::nullopt, std::nullopt, std::nullopt};
        record.settings = infoSettings(*deviceAndEngine(arguments.device, *context.host).second);
        storeInfoRecord(record);
        return {MCPContent::makeText("battery: none: " + *noBattery + "\nsettings: " + *record.settings)};
    }
    // The vitals come through deviceFiles(), so a battery request without settings doesn't call
    // deviceAndEngine at all.
    const auto vitals = context.host->deviceFiles().vitals(device);

    CLIBatteryInfo record{device.name, device.udid.text(), std::nullopt, std::nullopt, std::nullopt};
    const auto battery = vitals.batterySummary();
    const auto storage = vitals.storageSummary();
    // The summary decides whether the record gets a battery. The facts behind it are then copied
    // as the device gave them.
    if (battery) {
        CLIBattery facts;
        facts.level = vitals.batteryLevel;
        facts.charging = vitals.isCharging;
        facts.pluggedIn = vitals.isPluggedIn;
        facts.health = vitals.batteryHealth;
        facts.temperature = vitals.batteryTemperature;
        facts.cycles = vitals.batteryCycles;
        record.battery = facts;
    }
    // Either figure alone is enough for a storage entry; the other then stays empty in it.
    if (vitals.storageCapacity || vitals.storageAvailable)
        record.storage = CLIStorage{vitals.storageCapacity, vitals.storageAvailable};
    // The battery stands in for the description, not for the settings asked
    // for beside it: those come from the device's running engine.
    if (arguments.includeSettings)
        record.settings = infoSettings(*deviceAndEngine(arguments.device, *context.host).second);
    storeInfoRecord(record);

    std::vector<std::string> lines;
    if (battery) lines.push_back("battery: " + *battery);
    if (storage) lines.push_back("storage: " + *storage);
    // Checked before the settings line is added. Otherwise settings alone would fill the list and
    // hide that the device gave neither battery nor storage.
    if (lines.empty()) lines.push_back(device.name + " didn't say its battery or storage.");
    if (record.settings) lines.push_back("settings: " + *record.settings);
    std::string text;
    for (const auto& line : lines) text += (text.empty() ? "" : "\n") + line;
    return {MCPContent::makeText(text)};
}

std::string infoOSLine(const DeviceRecord& device) {
    // Version 15 at API level 35 reads "Android 15 (API 35)"; with neither known it reads "Android
    // ?".
    auto line = device.platformName() + " " + device.osVersion.value_or("?");
    if (device.androidPhone && device.androidPhone->apiLevel)
        line += " (API " + std::to_string(*device.androidPhone->apiLevel) + ")";
    return line;
}

// Cuts the fraction off instead of rounding: 402.9 gives "402". The value must be finite and fit
// 64 bits, because the conversion is undefined outside that range.
std::string infoWholeNumber(double value) { return std::to_string(static_cast<std::int64_t>(value)); }

std::string infoDisplayLine(const AndroidDisplay& display) {
    auto line = infoWholeNumber(display.pixels.width) + "x" + infoWholeNumber(display.pixels.height) + " px, " +
                std::to_string(display.density) + " dpi";
    // Rounded, not cut: a rate of 59.94 reads "up to 60 Hz", where cutting would give 59.
    if (display.refreshRate) line += ", up to " + std::to_string(std::llround(*display.refreshRate)) + " Hz";
    return line;
}

// Whether the device is locked, when it tells: a locked one with who alone
// can unlock it.
std::optional<std::string> infoLockedLine(const DeviceRecord& device, std::optional<bool> locked) {
    // No value means the device didn't tell, which is kept apart from false: the caller then adds
    // no line, while false gives "locked: no".
    if (!locked) return std::nullopt;
    if (!*locked) return "locked: no";
    const char* reason = device.isAndroid() ? "PIN, pattern or password" : "Face ID or passcode";
    return "locked: yes \u2014 " + onlyUserCanUnlock(&device, reason, promptHandling("passcode", device.udid.text()));
}

}  // namespace

std::string engineName(const DeviceEngine& engine, const DeviceRecord& device) {
    if (engine.kind() == EngineKind::simulator && device.simulator) {
        const auto& simulator = *device.simulator;
        // The product family wins when it is there, and the runtime identifier is read only
        // without one. An iOS result, or none, falls through to the engine kind's own label.
        const auto platform = simulator.productFamily
                                  ? simulatorPlatformFromProductFamily(*simulator.productFamily)
                                  : simulatorPlatformFromRuntimeIdentifier(simulator.runtimeIdentifier);
        if (platform && *platform != SimulatorPlatform::iOS)
            return std::string(simulatorPlatformName(*platform)) + " Simulator";
    }
    return std::string(rawValue(engine.kind()));
}

std::vector<MCPContent> getDeviceInfo(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = DeviceInfoArguments::read(json);
    if (arguments.battery) return infoBatteryAnswer(arguments, context);

    // This pair holds the record and the engine pointer that the references below point into, so
    // it has to stay in scope to the end of the function.
    auto resolved = deviceAndEngine(arguments.device, *context.host);
    const DeviceRecord& device = resolved.first;
    auto& engine = *resolved.second;
    // Started before the engine reads below so that they overlap. If one of them throws, the
    // destructor still waits for the task, and it runs before the pair above is destroyed.
    InfoRadioRead radioRead(device, resolved.second);
    const Size screen = engine.screenSize();
    const auto status = engine.status();
    const auto surface = engine.surface();
    // Without a surface there are no frames to count, so the rate is given as 0.
    const int fps = surface ? surface->framesPerSecond() : 0;
    const auto engineLabel = engineName(engine, device);
    const AndroidPhone* phone = device.androidPhone ? &*device.androidPhone : nullptr;

    CLIDeviceInfo record;
    record.name = device.name;
    record.udid = device.udid.text();
    record.kind = CLIDevice::kindOf(device);
    record.model = model(device);
    record.platform = device.platformName();
    record.osVersion = device.osVersion;
    if (phone) record.apiLevel = phone->apiLevel;
    record.connection = device.connectionLabel();
    // The record keeps the size as toHalfPoint gives it, while the screen_points line cuts it to
    // whole numbers, so the two can differ by a fraction.
    record.screen = CLISize{toHalfPoint(screen.width), toHalfPoint(screen.height)};
    record.engine = engineLabel;
    record.mirror = status.mirrorPath;
    record.fps = fps;
    record.inputReady = status.inputReady;

    std::vector<std::string> lines{
        "name: " + device.name,
        "model: " + record.model,
        "os: " + infoOSLine(device),
        "connection: " + record.connection,
        "screen_points: " + infoWholeNumber(screen.width) + "x" + infoWholeNumber(screen.height),
        "engine: " + engineLabel + ", mirror: " + status.mirrorPath + " @ " + std::to_string(fps) +
            " fps, input_ready: " + (status.inputReady ? "true" : "false"),
    };
    if (phone && phone->manufacturer) {
        record.manufacturer = AndroidPhone::capitalizedBrand(*phone->manufacturer);
        lines.push_back("manufacturer: " + *record.manufacturer);
    }
    if (phone) {
        auto serial = "serial: " + device.udid.text();
        if (auto wifi = phone->wifiSerial()) serial += ", Wi-Fi link " + *wifi;
        lines.push_back(serial);
        if (phone->display) lines.push_back("display: " + infoDisplayLine(*phone->display));
    }

    record.locked = engine.isLocked();
    if (auto line = infoLockedLine(device, record.locked)) lines.push_back(std::move(*line));

    // Collected after the other reads, so this waits only for what is left of the task. An empty
    // map, from another kind of device or a failed read, leaves both the line and the record's
    // radios out.
    const auto radios = radioRead.value();
    if (!radios.empty()) {
        // The record's map is sorted by name, while the text line keeps the order radioList gives.
        std::map<std::string, bool> byName;
        std::string line;
        for (const auto& radio : radioList(radios)) {
            byName[radio.first] = radio.second;
            line += (line.empty() ? "" : ", ") + radio.first + ": " + (radio.second ? "on" : "off");
        }
        record.radios = byName;
        lines.push_back(line);
    }

    if (arguments.includeSettings) {
        record.settings = infoSettings(engine);
        lines.push_back("settings: " + *record.settings);
    }

    storeInfoRecord(record);
    // The values the device gives stay on their lines: a line break in its
    // name is written out (\u{A}), not a line that reads as another value.
    std::string text;
    // Escaped line by line before joining: escaping the joined text would also write out the
    // breaks that separate the lines.
    for (const auto& line : lines) text += (text.empty() ? "" : "\n") + text::escapedForDisplay(line);
    return {MCPContent::makeText(text)};
}

}  // namespace tolvane::TolvaneTools
