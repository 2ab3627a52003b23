// The configuration, device-control and app-service clients against the
// virtual iPhone's services: reached by name through a real RSD handshake
// and loopback ports, the requests as the device receives them, the
// readers' checks, and the small records and conversions as tables.
#include <gtest/gtest.h>

#include "CoreDeviceFixture.h"
#include "LoopbackListener.h"
#include "RunAwaitable.h"
#include "appledevice/CoreDeviceControlService.h"
#include "appledevice/RsdService.h"
#include "protocols/quellink/IoError.h"
#include "protocols/quellink/Quellink.h"
#include "protocols/xpc/CoreDeviceControl.h"
#include "protocols/xpc/RsdHandshake.h"

namespace tolvane::quellink::coredevice {
namespace {

using appledevice::CoreDeviceFeatureService;
using appledevice::CoreDeviceSettings;
using fixture::at;
using fixture::Failure;
using fixture::failureOf;
using fixture::FeatureServiceEnd;
using fixture::keysOf;
using testing::runAwaitable;
using xpc::XPCObject;

// Device ports as loopback ports.
class LoopbackPorts : public RsdProvider {
public:
    Awaitable<OwnedStream> connectToServicePort(std::uint16_t port) override {
        try {
            co_return co_await SocketStream::connectTcp("127.0.0.1", port);
        } catch (const IoError& error) {
            throw QuellinkError::socket(error);
        }
    }
};

appledevice::DeviceIdentity controlDeviceIdentity() {
    appledevice::DeviceIdentity who;
    who.udid = "00008150-000A1B2C3D4E5F60";
    return who;
}

// The device's RSD service and its three control services, each on a
// loopback port of its own, with the ports in the RSD table.
struct ControlDevice {
    CoreDeviceSettings settings;
    CoreDeviceFeatureService configuration, deviceControl, apps;
    appledevice::RsdService rsd{controlDeviceIdentity()};
    std::vector<std::unique_ptr<appledevice::RemoteXpcServer>> servers;

    ControlDevice() {
        appledevice::serveConfiguration(configuration, settings);
        appledevice::serveDeviceControl(deviceControl, settings);
        appledevice::serveAppService(apps, settings, 2);
        for (auto [name, service] : {std::pair{"com.apple.coredevice.configuration", &configuration},
                                     std::pair{"com.apple.coredevice.devicecontrol", &deviceControl},
                                     std::pair{"com.apple.coredevice.appservice", &apps}}) {
            auto& server = *servers.emplace_back(std::make_unique<appledevice::RemoteXpcServer>(
                testing::listenOnLoopback(), [service] { return service->handler(); }));
            server.start();
            auto entry = appledevice::RsdService::defaultServices().at(name);
            entry.port = server.port();
            rsd.setService(name, entry);
        }
        auto& rsdServer = *servers.emplace_back(std::make_unique<appledevice::RemoteXpcServer>(
            testing::listenOnLoopback(), [this] { return rsd.handler(); }));
        rsdServer.start();
    }
    ~ControlDevice() {
        for (auto& server : servers) server->stop();
    }
    std::uint16_t rsdPort() const { return servers.back()->port(); }

    // Runs `body` with the device's RSD table and a provider.
    template <class T>
    T run(std::function<Awaitable<T>(const rsd::RsdHandshake&, RsdProvider&)> body) {
        auto inner = [](std::uint16_t port, std::function<Awaitable<T>(const rsd::RsdHandshake&, RsdProvider&)> f)
            -> Awaitable<T> {
            LoopbackPorts provider;
            const auto table = co_await rsd::RsdHandshake::create(co_await provider.connectToServicePort(port));
            co_return co_await f(table, provider);
        };
        return runAwaitable(inner(rsdPort(), std::move(body)));
    }
};

TEST(CoreDeviceConfiguration, ReadsAndChangesSwitchesThroughTheDevicesService) {
    ControlDevice device;
    const auto seen = device.run<std::vector<std::string>>(
        [](const rsd::RsdHandshake& table, RsdProvider& provider) -> Awaitable<std::vector<std::string>> {
            auto client = co_await table.connect<ConfigurationServiceClient>(provider);
            std::vector<std::string> seen;
            const std::string get = "com.apple.coredevice.action.getreducemotion";
            seen.push_back((co_await client.getEnabled(get, "reduceMotion")) ? "on" : "off");
            co_await client.setEnabled("com.apple.coredevice.action.setreducemotion", "reduceMotion", true);
            seen.push_back((co_await client.getEnabled(get, "reduceMotion")) ? "on" : "off");
            const PlistDictionary dark{{"style", "dark"}};
            seen.push_back(compactText(co_await client.invokeWith("com.apple.coredevice.action.setuserinterfacestyle", dark)));
            seen.push_back(compactText(co_await client.invoke("com.apple.coredevice.action.getuserinterfacestyle")));
            // Not a dictionary: refused before anything is sent.
            const auto refused = co_await failureOf(
                client.invokeWith("com.apple.coredevice.action.setshowborders", PropertyList(true)));
            seen.push_back(refused.debug);
            co_return seen;
        });
    EXPECT_EQ(seen, (std::vector<std::string>{"off", "on", "Dictionary({})", "Dictionary({\"style\": String(\"dark\")})",
                                              "CoreDevice(MalformedField(\"(input)\"))"}));
    EXPECT_EQ(device.settings.section("reduceMotion"), PropertyList(PlistDictionary{{"enabled", true}}));

    const auto received = device.configuration.received();
    ASSERT_EQ(received.size(), 5u);
    // The switch goes as {key: {"enabled": value}} under the action, protocol version 2.
    const auto& set = received[1].body;
    EXPECT_EQ(at(set, "CoreDevice.actionIdentifier"), XPCObject("com.apple.coredevice.action.setreducemotion"));
    EXPECT_FALSE(set.dictionary()->contains("CoreDevice.featureIdentifier"));
    EXPECT_EQ(at(set, "CoreDevice.CoreDeviceDDIProtocolVersion"), XPCObject(std::int64_t{2}));
    xpc::XPCDictionary enabled{{"enabled", XPCObject(true)}};
    xpc::XPCDictionary input;
    input.set("reduceMotion", XPCObject(enabled));
    EXPECT_EQ(at(set, "CoreDevice.input"), XPCObject(input));
    EXPECT_EQ(at(received[0].body, "CoreDevice.input"), XPCObject(xpc::XPCDictionary()));
}

TEST(CoreDeviceConfiguration, TheDeviceKeepsWhatEachSetActionChanges) {
    using Dict = PlistDictionary;
    struct Case {
        const char* name;  // the action's name after "get" and "set"
        Dict input;
        Dict expected;     // what "get" answers afterwards
    };
    const std::vector<Case> cases = {
        {"reducetransparency", Dict{{"reduceTransparency", Dict{{"enabled", true}}}},
         Dict{{"reduceTransparency", Dict{{"enabled", true}}}}},
        {"deviceincreasecontrast", Dict{{"increaseContrast", Dict{{"enabled", true}}}},
         Dict{{"increaseContrast", Dict{{"enabled", true}}}}},
        {"liquidglassconfiguration", Dict{{"configuration", Dict{{"opacity", 0.25}}}},
         Dict{{"configuration", Dict{{"opacity", 0.25}}}}},
        // Only the entries given change.
        {"colorfilter", Dict{{"colorFilter", Dict{{"enabled", true}}}},
         Dict{{"colorFilter", Dict{{"enabled", true}, {"filterType", Dict{{"name", "grayscale"}}}, {"intensity", 1.0}}}}},
        {"devicetextsize", Dict{{"textSize", Dict{{"size", Dict{{"extraLarge", Dict{}}}}}}},
         Dict{{"textSize", Dict{{"size", Dict{{"extraLarge", Dict{}}}}}}}},
    };
    ControlDevice device;
    const auto answers = device.run<std::vector<PropertyList>>(
        [&cases](const rsd::RsdHandshake& table, RsdProvider& provider) -> Awaitable<std::vector<PropertyList>> {
            auto client = co_await table.connect<ConfigurationServiceClient>(provider);
            std::vector<PropertyList> answers;
            for (const auto& c : cases) {
                const std::string prefix = "com.apple.coredevice.action.";
                co_await client.invokeWith(prefix + "set" + c.name, PropertyList(c.input));
                answers.push_back(co_await client.invoke(prefix + "get" + c.name));
            }
            // VoiceOver is read only: the device refuses to set it.
            const PropertyList voiceOver(Dict{{"voiceOverConfiguration", Dict{}}});
            const auto refused =
                co_await failureOf(client.invokeWith("com.apple.coredevice.action.setvoiceover", voiceOver));
            answers.push_back(refused.debug.rfind("CoreDevice(DeviceError(", 0) == 0 ? "refused" : refused.debug);
            co_return answers;
        });
    ASSERT_EQ(answers.size(), cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(answers[i], PropertyList(cases[i].expected)) << cases[i].name;
    EXPECT_EQ(answers.back(), PropertyList("refused"));
}

TEST(CoreDeviceConfiguration, AnEnabledSwitchOfAnotherShapeIsMissing) {
    struct Case {
        const char* name;
        PropertyList output;
    };
    const std::vector<Case> cases = {
        {"output not a dictionary", PropertyList("x")},
        {"no entry", PlistDictionary{{"other", PlistDictionary{{"enabled", true}}}}},
        {"entry is a boolean", PlistDictionary{{"showBorders", true}}},
        {"no enabled", PlistDictionary{{"showBorders", PlistDictionary{}}}},
        {"enabled is an integer", PlistDictionary{{"showBorders", PlistDictionary{{"enabled", 1}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FeatureServiceEnd device;
        device.service.on("get", [&](const auto&) {
            return std::vector<PropertyList>{CoreDeviceFeatureService::output(c.output)};
        });
        const auto failure = device.withClient<Failure>([](CoreDeviceServiceClient& inner) -> Awaitable<Failure> {
            ConfigurationServiceClient client(std::move(inner));
            co_return co_await failureOf(client.getEnabled("get", "showBorders"));
        });
        EXPECT_EQ(failure.text, "device response missing required field `showBorders`");
    }
}

TEST(CoreDeviceOrientation, RotatesAStepAndReportsTheDevicesState) {
    ControlDevice device;
    const auto states = device.run<std::vector<OrientationState>>(
        [](const rsd::RsdHandshake& table, RsdProvider& provider) -> Awaitable<std::vector<OrientationState>> {
            auto client = co_await table.connect<OrientationServiceClient>(provider);
            std::vector<OrientationState> states;
            states.push_back(co_await client.rotate(RotationDirection::left));
            states.push_back(co_await client.rotate(RotationDirection::right));
            states.push_back(co_await client.rotate(RotationDirection::right));
            co_return states;
        });
    auto state = [](const char* name) {
        return OrientationState{Orientation::fromWire(name), Orientation::fromWire(name), false};
    };
    EXPECT_EQ(states, (std::vector<OrientationState>{state("landscapeLeft"), state("portrait"), state("landscapeRight")}));

    const auto received = device.deviceControl.received();
    ASSERT_EQ(received.size(), 3u);
    // Its own request, not the envelope.
    xpc::XPCDictionary step{{"_0", XPCObject("left")}};
    xpc::XPCDictionary payload;
    payload.set("rotate", XPCObject(step));
    xpc::XPCDictionary expected;
    expected.set("featureIdentifier", XPCObject("com.apple.coredevice.feature.remote.devicecontrol.orientation"));
    expected.set("messageType", XPCObject("OrientationRequest"));
    expected.set("payload", XPCObject(payload));
    EXPECT_EQ(received[0].body, XPCObject(expected));
}

TEST(CoreDeviceOrientation, ChecksTheAnswerInItsOrder) {
    using Dict = PlistDictionary;
    struct Case {
        const char* name;
        PropertyList answer;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"not a dictionary", PropertyList(PropertyList::Array{}), "device response field `(root)` had an unexpected type or shape"},
        {"nothing", Dict{}, "device response missing required field `currentDeviceOrientation`"},
        {"orientation an integer", Dict{{"currentDeviceOrientation", 1}, {"currentDeviceNonFlatOrientation", 1}},
         "device response missing required field `currentDeviceOrientation`"},
        {"no non-flat", Dict{{"currentDeviceOrientation", "faceUp"}},
         "device response missing required field `currentDeviceNonFlatOrientation`"},
        {"locked an integer",
         Dict{{"currentDeviceOrientation", "faceUp"}, {"currentDeviceNonFlatOrientation", "portrait"},
              {"currentDeviceOrientationLocked", 1}},
         "device response missing required field `currentDeviceOrientationLocked`"},
        {"whole",
         Dict{{"currentDeviceOrientation", "faceUp"}, {"currentDeviceNonFlatOrientation", "sideways"},
              {"currentDeviceOrientationLocked", true}},
         "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const auto state = readOrientationState(c.answer);
            EXPECT_EQ(state.orientation.kind(), Orientation::Kind::faceUp);
            EXPECT_EQ(state.nonFlatOrientation.kind(), Orientation::Kind::other);
            EXPECT_EQ(state.nonFlatOrientation.name(), "sideways");
            EXPECT_TRUE(state.locked);
            EXPECT_EQ(c.expected, "ok");
        } catch (const QuellinkError& error) {
            EXPECT_EQ(error.what(), c.expected);
        }
    }
}

TEST(CoreDeviceOrientation, ReadsWireNamesExactly) {
    using Kind = Orientation::Kind;
    const std::vector<std::pair<std::string, Kind>> cases = {
        {"portrait", Kind::portrait},           {"portraitUpsideDown", Kind::portraitUpsideDown},
        {"landscapeLeft", Kind::landscapeLeft}, {"landscapeRight", Kind::landscapeRight},
        {"faceUp", Kind::faceUp},               {"faceDown", Kind::faceDown},
        {"Portrait", Kind::other},              {"", Kind::other},
        {"unknown", Kind::other},
    };
    for (const auto& [name, kind] : cases) {
        SCOPED_TRACE(name);
        const auto orientation = Orientation::fromWire(name);
        EXPECT_EQ(orientation.kind(), kind);
        EXPECT_EQ(orientation.name(), name);
    }
    EXPECT_STREQ(wireName(RotationDirection::left), "left");
    EXPECT_STREQ(wireName(RotationDirection::right), "right");
}

Awaitable<std::vector<std::string>> drainApps(AppListStream stream) {
    std::vector<std::string> items;
    while (true) {
        try {
            auto entry = co_await stream.next();
            if (!entry) break;
            items.push_back(entry->bundleIdentifier + (entry->version ? " " + *entry->version : " (no version)"));
        } catch (const QuellinkError& error) {
            // A bad entry fails its own read; the stream goes on.
            items.push_back(error.debugText());
            if (stream.finished()) break;
        }
    }
    co_return items;
}

TEST(CoreDeviceApps, ListsTheAppsTheOptionsAskForAcrossMessages) {
    ControlDevice device;
    auto apps = CoreDeviceSettings::defaultApps();
    apps[3].erase("version");
    auto broken = apps[2];
    broken.erase("path");
    broken.set("bundleIdentifier", "com.example.broken");
    apps.push_back(broken);
    device.settings.setApps(apps);
    const auto items = device.run<std::vector<std::string>>(
        [](const rsd::RsdHandshake& table, RsdProvider& provider) -> Awaitable<std::vector<std::string>> {
            auto client = co_await table.connect<AppServiceClient>(provider);
            auto all = co_await drainApps(client.listApps(appListOptions(false, true, false, false, true)));
            auto removableOnly = co_await drainApps(client.listApps(appListOptions(true, true, true, true, false)));
            all.push_back("--");
            all.insert(all.end(), removableOnly.begin(), removableOnly.end());
            co_return all;
        });
    EXPECT_EQ(items, (std::vector<std::string>{"com.apple.Preferences 1.0", "com.apple.mobilesafari 1.0",
                                               "com.apple.mobilenotes 1.0", "com.example.sample (no version)",
                                               "Plist(Error(\"missing field `path`\"))", "--",
                                               "com.apple.mobilenotes 1.0", "com.example.sample (no version)",
                                               "Plist(Error(\"missing field `path`\"))"}));

    const auto received = device.apps.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(at(received[0].body, "CoreDevice.featureIdentifier"), XPCObject("com.apple.coredevice.feature.streamapplist"));
    const auto& options = at(at(received[1].body, "CoreDevice.input"), "actualInput");
    EXPECT_EQ(keysOf(options),
              (std::vector<std::string>{"includeAppClips", "includeRemovableApps", "includeHiddenApps",
                                        "includeInternalApps", "includeDefaultApps", "includeAppGroupIdentifiers",
                                        "includeContainerPaths", "requireContainerAccess"}));
    for (const char* key : {"includeAppGroupIdentifiers", "includeContainerPaths", "requireContainerAccess"})
        EXPECT_EQ(at(options, key), XPCObject(false)) << key;
    EXPECT_EQ(at(options, "includeDefaultApps"), XPCObject(false));
    EXPECT_EQ(at(options, "includeAppClips"), XPCObject(true));
}

TEST(CoreDeviceApps, ReadsAnEntryOnlyWithItsRequiredKeysOfTheirKinds) {
    const auto whole = CoreDeviceSettings::defaultApps()[3];
    auto without = [&](const char* key) {
        auto entry = whole;
        entry.erase(key);
        return entry;
    };
    auto with = [&](const char* key, PropertyList value) {
        auto entry = whole;
        entry.set(key, std::move(value));
        return entry;
    };
    struct Case {
        const char* name;
        PlistDictionary entry;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"whole", whole, "ok"},
        {"no version", without("version"), "ok"},
        {"no bundle version", without("bundleVersion"), "ok"},
        {"extra keys", with("somethingNew", 1), "ok"},
        {"no path", without("path"), "Plist(Error(\"missing field `path`\"))"},
        {"no isAppClip", without("isAppClip"), "Plist(Error(\"missing field `isAppClip`\"))"},
        {"name an integer", with("name", 3), "Plist(Error(\"invalid type for field `name`, expected a string\"))"},
        {"hidden a string", with("isHidden", "no"), "Plist(Error(\"invalid type for field `isHidden`, expected a boolean\"))"},
        {"version a boolean", with("version", true), "Plist(Error(\"invalid type for field `version`, expected a string\"))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const auto entry = AppListEntry::fromPlist(c.entry);
            EXPECT_EQ(entry.bundleIdentifier, "com.example.sample");
            EXPECT_EQ(entry.version.has_value(), c.entry.contains("version"));
            EXPECT_EQ(c.expected, "ok");
        } catch (const QuellinkError& error) {
            EXPECT_EQ(error.debugText(), c.expected);
        }
    }
}

TEST(CoreDeviceRecords, KeyboardUsagesAndNumbersKeepToTheirRanges) {
    for (auto [usage, valid] : std::vector<std::pair<std::uint32_t, bool>>{{0, false}, {1, true}, {231, true}, {232, false}, {256, false}}) {
        SCOPED_TRACE(usage);
        const auto made = KeyboardUsage::create(usage);
        EXPECT_EQ(made.has_value(), valid);
        if (made) {
            EXPECT_EQ(made->value(), usage);
        }
    }
    EXPECT_EQ(plistU64(PropertyList(-1)), UINT64_MAX);
    EXPECT_EQ(plistU64(PropertyList(std::numeric_limits<std::int64_t>::min())), 0x8000000000000000ull);
    EXPECT_EQ(plistU64(PropertyList(UINT64_MAX)), UINT64_MAX);
    EXPECT_EQ(plistU64(PropertyList(0)), 0u);
    EXPECT_EQ(plistU64(PropertyList(18446744073709551616.0)), std::nullopt);
    EXPECT_EQ(plistU64(PropertyList("1")), std::nullopt);

    const std::vector<std::uint8_t> buffer = {0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    EXPECT_EQ(readU64(buffer, 1), 0x0807060504030201ull);
    EXPECT_EQ(readUuid(buffer, 1).string(), "01020304-0506-0708-090A-0B0C0D0E0F10");

    MainKeyboardService keyboard{0x1234567890ull, {}, true};
    keyboard.pressedKeys.set(4).set(231);
    EXPECT_EQ(keyboard.debugText(), "MainKeyboardService { service_id: \"<redacted>\", pressed_count: 2, active: true }");
    EXPECT_EQ(keyboard.debugText().find("1234567890"), std::string::npos);
    EXPECT_EQ((SysdiagnoseResponse{"sysdiagnose \"1\".tar.gz", 42}.debugText()),
              "SysdiagnoseResponse { preferred_filename: \"sysdiagnose \\\"1\\\".tar.gz\", expected_length: 42 }");
}

}  // namespace
}  // namespace tolvane::quellink::coredevice
