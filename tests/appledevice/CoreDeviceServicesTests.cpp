// The virtual iPhone's CoreDevice services as its RSD lists them, asked
// with the host's own CoreDevice client for what established tools ask:
// each feature the table claims is one the service answers.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "LoopbackTunnelServices.h"
#include "PlistWords.h"
#include "RunAwaitable.h"
#include "appledevice/DeviceProcesses.h"
#include "protocols/xpc/CoreDeviceServiceClient.h"
#include "protocols/xpc/RsdHandshake.h"

namespace tolvane::testing {
namespace {

using quellink::Awaitable;
using quellink::coredevice::CoreDeviceServiceClient;

// Whether an app list (the output, or a stream's values) names the bundle.
bool listsBundle(const PropertyList::Array& apps, const std::string& bundle) {
    // Only an exact match on an entry's own bundleIdentifier counts. An empty list gives false, so
    // a check that an app is absent means something only beside one that another app is present.
    for (const auto& app : apps)
        if (plistWordAt(app, "bundleIdentifier") == bundle) return true;
    return false;
}

// What one request came to. A service RSD doesn't list leaves all three members empty, a refusal
// fills error and leaves output as it was made, and an answer leaves error empty.
struct Asked {
    std::vector<std::string> features;  // the service's, as RSD lists them
    PropertyList output;
    std::string error;  // the device's refusal, if it refused
};

// Makes its own RSD handshake and its own client connection for each request, so one case reaches
// the next only through the device's state. The arguments are taken by value because the coroutine
// still needs them after it suspends.
Awaitable<Asked> ask(std::uint16_t rsdPort, std::string service, std::string feature, PropertyList input) {
    LoopbackProvider provider;
    const auto table = co_await quellink::rsd::RsdHandshake::create(co_await provider.connectToServicePort(rsdPort));
    Asked asked;
    // The port comes from the handshake's table, not from a fixed number. For an unlisted service
    // the empty result makes the caller's "not listed" check fail, without an exception ending the
    // whole test.
    const auto listed = table.services.find(service);
    if (listed == table.services.end()) co_return asked;
    asked.features = listed->second.features.value_or(std::vector<std::string>{});
    auto client = co_await CoreDeviceServiceClient::create(co_await provider.connectToServicePort(listed->second.port));
    if (feature == "com.apple.coredevice.feature.streamapplist") {
        // Its values arrive over several messages.
        auto stream = client.invokeStreamingAction(feature, std::nullopt,
                                                   quellink::xpc::XPCObject::fromPlist(input));
        // Gathers values until next() gives an empty optional, then wraps them as one array, so
        // the checks written for a plain app list also fit the streamed one.
        PropertyList::Array values;
        while (auto value = co_await stream.next()) values.push_back(std::move(*value));
        asked.output = PropertyList(std::move(values));
    } else {
        // A refusal is a result that some cases expect, so its text is kept for the caller to
        // judge. Where an answer was expected, that text shows up in the failed comparison.
        try {
            asked.output = co_await client.invokeWithPlist(feature, input);
        } catch (const std::exception& refusal) {
            asked.error = refusal.what();
        }
    }
    co_return asked;
}

// One device serves the whole table, and the cases run in order on what earlier ones left behind:
// the launched process must outlive the list and signal cases before signal 15, and the lock set
// for one case is undone by the next one's before step.
TEST(CoreDeviceServices, EachFeatureAServiceListsIsAnswered) {
    LoopbackTunnelServices device(appledevice::TunnelServiceRegistry::builtIn());
    const auto pid = device.state().processes().launch(
        "com.example.sample", "sample", "/private/var/containers/Bundle/Application/com.example.sample/sample.app/sample");
    // With both flags the list holds the sample app and the system's own. The later case that
    // sends only includeRemovableApps must lose com.apple.Preferences and keep com.example.sample.
    const PlistDictionary everyApp{{"includeDefaultApps", true}, {"includeRemovableApps", true}};
    const std::string appService = "com.apple.coredevice.appservice";
    const std::string deviceInfo = "com.apple.coredevice.deviceinfo";
    const std::string signal = "com.apple.coredevice.feature.sendsignaltoprocess";
    // Builds the nested input: signalTo(1, 9) becomes {process: {processIdentifier: 1}, signal:
    // 9}. The numbers follow Darwin, where 17 is SIGSTOP; on a Linux host the same number is
    // SIGCHLD.
    auto signalTo = [](std::int64_t target, std::int64_t number) {
        return PlistDictionary{{"process", PlistDictionary{{"processIdentifier", target}}}, {"signal", number}};
    };
    // Takes the place of the default answered check in cases that must be refused. It accepts any
    // error text, since the wording isn't under test.
    auto refused = [](const Asked& asked) { EXPECT_FALSE(asked.error.empty()) << asked.output.xml(); };
    // Looks in the device's own process table instead of asking the service again, so a signal's
    // effect is checked apart from its reply.
    auto runs = [&] { return device.state().processes().process(pid).has_value(); };
    const struct {
        std::string service;
        std::string feature;
        PlistDictionary input;
        std::function<void(const PropertyList&)> check;
        std::function<void()> before = {};
        std::function<void(const Asked&)> answered = [](const Asked& asked) { EXPECT_EQ(asked.error, ""); };
    } cases[] = {
        {appService, "com.apple.coredevice.feature.listprocesses", {},
         [&](const PropertyList& output) {
             // The pointer is null when the output isn't a dictionary or lacks the key. A failed
             // ASSERT returns from this lambda alone, so the remaining cases still run.
             const auto* tokens = output.dictionary() ? output.dictionary()->find("processTokens") : nullptr;
             ASSERT_TRUE(tokens && tokens->array()) << output.xml();
             bool found = false;
             // The pid's place in the list isn't fixed, so every token is looked at, and found
             // makes a missing process fail instead of passing with nothing compared.
             for (const auto& token : *tokens->array())
                 if (plistWordAt(token, "processIdentifier") == std::to_string(pid)) {
                     found = true;
                     EXPECT_EQ(plistWordAt(token, "executableURL/relative"),
                               "file:///private/var/containers/Bundle/Application/com.example.sample/sample.app/sample");
                 }
             EXPECT_TRUE(found) << output.xml();
             // A number in the path picks an array element, so this reads the first token, which
             // must be launchd.
             EXPECT_EQ(plistWordAt(*tokens, "0/executableURL/relative"), "file:///sbin/launchd");
         }},
        {appService, "com.apple.coredevice.feature.listapps", everyApp,
         [](const PropertyList& output) {
             ASSERT_TRUE(output.array()) << output.xml();
             EXPECT_TRUE(listsBundle(*output.array(), "com.example.sample")) << output.xml();
             EXPECT_TRUE(listsBundle(*output.array(), "com.apple.Preferences")) << output.xml();
         }},
        {appService, "com.apple.coredevice.feature.listapps", {{"includeRemovableApps", true}},
         [](const PropertyList& output) {
             ASSERT_TRUE(output.array()) << output.xml();
             EXPECT_TRUE(listsBundle(*output.array(), "com.example.sample")) << output.xml();
             // The sample app found just above shows the list isn't simply empty.
             EXPECT_FALSE(listsBundle(*output.array(), "com.apple.Preferences")) << output.xml();
         }},
        {appService, "com.apple.coredevice.feature.streamapplist", everyApp,
         [](const PropertyList& output) {
             ASSERT_TRUE(output.array()) << output.xml();
             EXPECT_TRUE(listsBundle(*output.array(), "com.example.sample")) << output.xml();
             EXPECT_TRUE(listsBundle(*output.array(), "com.apple.mobilesafari")) << output.xml();
         }},
        {"com.apple.coredevice.deviceinfo", "com.apple.coredevice.feature.getdeviceinfo", {},
         [&](const PropertyList& output) {
             // The udid is compared with the device's own identity, while the product type and
             // version are fixed words that must change along with the virtual device's defaults.
             EXPECT_EQ(plistWordAt(output, "hardwareProperties/udid"), device.state().identity().udid) << output.xml();
             EXPECT_EQ(plistWordAt(output, "hardwareProperties/productType"), "iPhone18,3") << output.xml();
             EXPECT_EQ(plistWordAt(output, "deviceProperties/osVersionNumber"), "27.0") << output.xml();
         }},
        {deviceInfo, "com.apple.coredevice.feature.getlockstate", {},
         [](const PropertyList& output) {
             // plistWordAt gives booleans as words, hence the comparison with text.
             EXPECT_EQ(plistWordAt(output, "passcodeRequired"), "false") << output.xml();
             EXPECT_EQ(plistWordAt(output, "unlockedSinceBoot"), "true") << output.xml();
         }},
        {deviceInfo, "com.apple.coredevice.feature.getlockstate", {},
         [](const PropertyList& output) { EXPECT_EQ(plistWordAt(output, "passcodeRequired"), "true") << output.xml(); },
         [&] { device.state().setLocked(true); }},
        {deviceInfo, "com.apple.coredevice.feature.querymobilegestalt",
         {{"keys", PropertyList::Array{"ProductType", "UniqueDeviceID", "UserAssignedDeviceName", "DeviceName",
                                       "NoSuchKey"}}},
         [&](const PropertyList& output) {
             EXPECT_EQ(plistWordAt(output, "ProductType"), "iPhone18,3") << output.xml();
             EXPECT_EQ(plistWordAt(output, "UniqueDeviceID"), device.state().identity().udid) << output.xml();
             EXPECT_EQ(plistWordAt(output, "UserAssignedDeviceName"), device.state().identity().name) << output.xml();
             // DeviceName stays the general "iPhone", while UserAssignedDeviceName just above
             // follows the identity's name.
             EXPECT_EQ(plistWordAt(output, "DeviceName"), "iPhone") << output.xml();
             // An unknown key must be left out of the answer, not given an empty value.
             EXPECT_EQ(plistWordAt(output, "NoSuchKey"), "(missing)") << output.xml();
             EXPECT_EQ(plistWordAt(output, "SerialNumber"), "(missing)") << "only what is asked: " << output.xml();
         },
         [&] { device.state().setLocked(false); }},
        // A signal that only asks, or stops, leaves the process running; one
        // that ends a process ends it; a process not listed, or launchd,
        // can't be ended.
        {appService, signal, signalTo(pid, 0),
         [&](const PropertyList& output) {
             // Signal 0 must come back with the process it was sent to and leave that process
             // running, as the later signal cases need it alive.
             EXPECT_EQ(plistWordAt(output, "process/processIdentifier"), std::to_string(pid)) << output.xml();
             EXPECT_TRUE(runs());
         }},
        {appService, signal, signalTo(pid, 17), [&](const PropertyList&) { EXPECT_TRUE(runs()); }},
        {appService, signal, signalTo(1, 9), [&](const PropertyList&) {}, {}, refused},
        {appService, signal, signalTo(pid, 15), [&](const PropertyList&) { EXPECT_FALSE(runs()); }},
        {appService, signal, signalTo(pid, 9), [&](const PropertyList&) {}, {}, refused},
    };
    // Keep the order when adding cases: signal 9 to the sample process is refused only because
    // signal 15 has already ended it.
    for (const auto& c : cases) {
        // The input is part of the trace because features repeat: the two listapps cases differ
        // only there.
        SCOPED_TRACE(c.feature + " " + PropertyList(c.input).xml());
        // Most cases leave before empty, and calling an empty std::function throws.
        if (c.before) c.before();
        const auto asked = runAwaitable(ask(device.rsdPort(), c.service, c.feature, PropertyList(c.input)));
        EXPECT_NE(std::find(asked.features.begin(), asked.features.end(), c.feature), asked.features.end())
            << "not listed";
        // The check runs after a refusal too, on an output that was never filled, which is why the
        // refused cases pass a check that does nothing.
        c.answered(asked);
        c.check(asked.output);
    }
}

}  // namespace
}  // namespace tolvane::testing
