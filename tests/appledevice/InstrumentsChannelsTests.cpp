// The channels other services add to the virtual iPhone's instruments
// server, on one connection over a socket pair, spoken to by the protocol
// library's DTX client: the simulated location, kept while its connection
// lasts and shown on the screen's description, and the announcements of
// app processes that start and end.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <future>
#include <optional>

#include <nlohmann/json.hpp>

#include "RunAwaitable.h"
#include "TestSupport.h"
#include "appledevice/AppLaunches.h"
#include "appledevice/DeviceProcesses.h"
#include "appledevice/DeviceScreen.h"
#include "appledevice/DeviceState.h"
#include "appledevice/InstrumentsServer.h"
#include "appledevice/LocationSimulationService.h"
#include "protocols/dtx/KeyedArchive.h"
#include "protocols/dtx/LocationSimulation.h"
#include "protocols/dtx/RemoteServer.h"
#include "protocols/quellink/ReadWrite.h"
#include "Deadlines.h"
#include "PlistWords.h"

namespace tolvane::appledevice {
namespace {

namespace dtx = quellink::dtx;
using quellink::Awaitable;

// Gives one test a whole virtual device in a temporary folder, with instruments connections served
// on threads of their own. connect() hands the test the host's end, and shown() and location()
// then look at the device directly, past the protocol, so a test can compare what the client asked
// for with what the device holds. The members are built in the order they are declared: the folder
// comes first because the state and the screen take their paths from it. The serving threads hold
// `this`, so the object has to stay where it is while they run.
struct ChannelDevice {
    tolvane::testing::TempDir home;
    DeviceState state{DeviceHome(home.path() / "iphone"), DeviceIdentity{}};
    DeviceScreen screen{home.path(), "iPhone18,3"};
    // Attaching waits for the constructor's body because `screen` is declared after `state` and is
    // not built yet while `state` is initialised.
    ChannelDevice() { state.attachScreen(&screen); }

    // Serves one instruments connection on a thread of its own; the host's end.
    int connect() {
        // The two ends of one stream: ends[1] goes to the server and ends[0] to the caller, so
        // nothing listens on a port or a path.
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw std::runtime_error("socketpair");
        // The descriptor is copied into the closure because `ends` is gone once connect() returns,
        // which may be before the thread first runs. Results are kept in the order of the calls:
        // the second connect() of a test is served.at(1).
        served.push_back(tolvane::testing::aside([this, fd = ends[1]] { return InstrumentsServer(state).serve(fd); }));
        return ends[0];
    }
    // Parses the description afresh on each call, so a test sees the screen as it is now and not
    // as it was at an earlier check.
    nlohmann::json shown() const { return nlohmann::json::parse(screen.describeJson()); }
    SimulatedLocation& location() { return state.part<SimulatedLocation>(); }

    // What serve() returned for each connection, ready once that connection has ended. Declared
    // last, so it is destroyed before the screen, state and folder.
    std::vector<tolvane::testing::Aside<std::string>> served;
};

// Adopts the host's descriptor and reads the first message on channel 0, the one the server sends
// unasked when a connection opens. Taking it here matters to tests that read channel 0 later:
// otherwise their first readMessage(0) would return this greeting and not the message they wait
// for.
Awaitable<dtx::RemoteServerClient> announcedInstruments(int fd) {
    auto client = co_await dtx::RemoteServerClient::fromStream(co_await quellink::SocketStream::adopt(fd, "instruments"));
    co_await client.readMessage(0);
    co_return client;
}

// Walks one position through set, clear and set again, looking at the device after each step, then
// lets the coroutine end with a position still set. The client lives in the coroutine, so its end
// closes the connection, and that is what has to remove the last position.
TEST(InstrumentsChannels, ALocationHoldsWhileItsConnectionLastsAndShowsOnTheScreen) {
    ChannelDevice device;
    const int first = device.connect();
    tolvane::testing::runAwaitable([&]() -> Awaitable<void> {
        auto client = co_await announcedInstruments(first);
        auto location = co_await dtx::LocationSimulationClient::create(client);
        co_await location.set(48.8566, 2.3522);
        // Checked straight after the await, without polling: the test relies on set() finishing
        // after the device has taken the position.
        EXPECT_EQ(device.location().current(), (SimulatedLocation::Position{48.8566, 2.3522}));
        EXPECT_EQ(device.shown()["location"], (nlohmann::json{{"latitude", 48.8566}, {"longitude", 2.3522}}));
        co_await location.clear();
        EXPECT_EQ(device.location().current(), std::nullopt);
        // With no position the key is left out of the screen's description altogether, whereas the
        // location's own description further down keeps the key with a null value.
        EXPECT_FALSE(device.shown().contains("location"));
        // Left uncleared on purpose, so that what removes this position is the end of the
        // connection and not a call.
        co_await location.set(-33.5, 151);
    }());
    // The connection is gone, and the position with it.
    EXPECT_TRUE(tolvane::testing::waitUntil([&] { return !device.location().current(); }, std::chrono::seconds(20)));
    // The screen has to follow when the position goes with its connection, just as it did after
    // the explicit clear.
    EXPECT_FALSE(device.shown().contains("location"));
    const auto described = nlohmann::json::parse(device.location().describeJson());
    // Two set() calls and one clear() were made. The position dropped at the connection's end does
    // not count as a clear, or this would show 2 clears.
    EXPECT_EQ(described["sets"], 2);
    EXPECT_EQ(described["clears"], 1);
    EXPECT_EQ(described["location"], nullptr);
}

// Two connections to one device: the first sets a position, the second opens the same service,
// sets nothing and ends. The position belongs to the connection that set it, so the second one's
// end must not take it away.
TEST(InstrumentsChannels, AnotherConnectionsEndLeavesTheLocationAlone) {
    ChannelDevice device;
    const int holder = device.connect();
    const int other = device.connect();
    tolvane::testing::runAwaitable([&]() -> Awaitable<void> {
        auto holding = co_await announcedInstruments(holder);
        auto location = co_await dtx::LocationSimulationClient::create(holding);
        co_await location.set(10, 20);
        {
            // The inner block bounds the second client's life: both objects are destroyed at its
            // closing brace while `holding` stays open outside it.
            auto passing = co_await announcedInstruments(other);
            auto seen = co_await dtx::LocationSimulationClient::create(passing);
            (void)seen;
        }
        // The other connection's server ends (its channel with it) once the
        // client's reader has wound down on this runtime.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // A poll with a zero wait, then a sleep that is awaited. A blocking wait here would hold
        // the thread this runtime needs to wind the client's reader down, so the server would not
        // see the end it is waiting for. Index 1 is the second connect(), the passing connection.
        while (device.served.at(1).wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
               std::chrono::steady_clock::now() < deadline)
            co_await quellink::sleepFor(std::chrono::milliseconds(20));
        // The loop also stops at its deadline, so this tells a server that ended from one that ran
        // out of time. Without it the next check could pass merely because nothing had ended yet.
        EXPECT_EQ(device.served.at(1).wait_for(std::chrono::seconds(0)), std::future_status::ready);
        EXPECT_EQ(device.location().current(), (SimulatedLocation::Position{10, 20}));
    }());
}

// The fields of an announcement message.
nlohmann::json announcedFields(const dtx::Message& message) {
    // Flattens the message into one JSON object, with the selector beside the fields of its first
    // argument, so that a test can compare a whole announcement at once.
    nlohmann::json out;
    out["selector"] = message.data && message.data->string() ? *message.data->string() : "";
    // Kept in a named variable because the loop walks a dictionary that lives inside it.
    const auto fields = dtx::unarchive(message.aux.value().values.at(0).bytes());
    for (const auto& [key, value] : *fields.dictionary()) {
        // Strings and integers are carried over; a field of another type is left out of the
        // result, and so out of the comparisons made with it.
        if (value.string()) out[key] = *value.string();
        if (value.int64()) out[key] = *value.int64();
    }
    return out;
}

// One app runs before announcements are enabled and one starts afterwards. Three messages must
// follow, in the order things happened: the later app's start, the early app's end, the later
// app's end. The early app's start is not among them, since nobody had asked yet.
TEST(InstrumentsChannels, AppProcessesThatStartAndEndAreAnnouncedOnceEnabled) {
    ChannelDevice device;
    const int fd = device.connect();
    auto& processes = device.state.processes();
    // Launched with a name of its own, so its announcement can be told from the other app's by
    // name as well as by pid.
    const auto before = processes.launch("com.example.early", "Early");
    tolvane::testing::runAwaitable([&]() -> Awaitable<void> {
        auto client = co_await announcedInstruments(fd);
        auto channel = co_await client.makeChannel("com.apple.instruments.server.services.mobilenotifications");
        std::vector<dtx::AuxValue> on{dtx::AuxValue::array(dtx::archive(PropertyList(true)))};
        // With a reply: the announcements are on once it comes.
        co_await channel.callMethod(PropertyList("setApplicationStateNotificationsEnabled:"), std::move(on), true);
        // The reply is read before any process is touched. A launch made sooner could come before
        // the announcements are on, and its message would then be missing.
        co_await client.readMessage(channel.channelCode);

        // No name is given here, unlike for the early app; the announcement is expected to say
        // "Sample" and "sample" all the same.
        const auto pid = processes.launch("com.example.sample");
        processes.kill(before);
        processes.kill(pid);
        // As a phone sends them: to the whole connection, on its channel 0,
        // as calls that want no answer.
        const auto first = co_await client.readMessage(0);
        // Type 2 is a method call, the same type that a host's own calls carry.
        EXPECT_EQ(int(first.payloadHeader.msgType), 2);
        EXPECT_FALSE(first.messageHeader.expectsReply);
        const auto started = announcedFields(first);
        const auto endedEarly = announcedFields(co_await client.readMessage(0));
        const auto ended = announcedFields(co_await client.readMessage(0));
        // Compares the whole object, so an extra string or integer field fails the test as surely
        // as a missing one.
        EXPECT_EQ(started, (nlohmann::json{{"selector", "applicationStateNotification:"},
                                           {"appName", "Sample"},
                                           {"displayID", "com.example.sample"},
                                           {"execName", "sample"},
                                           {"pid", pid},
                                           {"state_description", "Running"}}))
            << started.dump();
        // The early app was killed first, so its end is announced first, although its launch is
        // the one that was not announced.
        EXPECT_EQ(endedEarly["pid"], before);
        EXPECT_EQ(endedEarly["appName"], "Early");
        EXPECT_EQ(endedEarly["state_description"], "Terminated");
        EXPECT_EQ(ended["pid"], pid);
        EXPECT_EQ(ended["state_description"], "Terminated");
    }());
}

// Wraps a value as a method argument: a keyed archive of the value, carried as an array entry of
// the message's auxiliary part.
dtx::AuxValue archived(PropertyList value) { return dtx::AuxValue::array(dtx::archive(value)); }

// A reply's payload as one line: the word at `path`, every entry of an
// array (joined by spaces), or the description of the error it carries.
std::string replyWords(const dtx::Message& reply, const std::string& path) {
    // An empty reply gets words of its own, so it can't be mistaken for an empty array, which
    // comes out as an empty string.
    if (!reply.data) return "(nothing)";
    // Errors are looked at before arrays and paths, so a refused call reads "refused: ..."
    // whichever path its case asked for.
    if (reply.payloadHeader.msgType == 4)
        return "refused: " + tolvane::testing::plistWordAt(*reply.data, "NSUserInfo/NSLocalizedDescription");
    // Taken when no path is given. An entry that isn't a string shows as "?", so it still counts
    // in the result: a string, a number and a string give "a ? b".
    if (const auto* array = reply.data->array(); array && path.empty()) {
        std::string words;
        for (const auto& item : *array) words += (words.empty() ? "" : " ") + (item.string() ? *item.string() : "?");
        return words;
    }
    // Also reached with an empty path when the payload is a single value, as with the name for a
    // user number, which comes back as "mobile".
    return tolvane::testing::plistWordAt(*reply.data, path);
}

// The sample app launched through the process control channel, with an
// argument and a variable, killing a running one or not; the reply.
Awaitable<std::string> launchSample(dtx::RemoteServerClient& client, dtx::Channel& channel, std::int64_t killExisting) {
    // The order follows the parts of the selector: device path, bundle identifier, environment,
    // arguments, options. Both options travel as integers, with KillExisting as 0 or 1.
    std::vector<dtx::AuxValue> arguments{
        archived(PropertyList("/private/")), archived(PropertyList("com.example.sample")),
        archived(PlistDictionary{{"GREETING", "hello"}}), archived(PropertyList::Array{"--fast"}),
        archived(PlistDictionary{{"StartSuspendedKey", std::int64_t{0}}, {"KillExisting", killExisting}})};
    co_await channel.callMethod(
        PropertyList("launchSuspendedProcessWithDevicePath:bundleIdentifier:environment:arguments:options:"),
        std::move(arguments), true);
    // On success the text is the pid of the app. The client and the channel are held by reference,
    // so the caller must keep both alive until this has been awaited.
    co_return replyWords(co_await client.readMessage(channel.channelCode), "");
}

// The device information and process calls hosts make beside listing and
// ending processes, answered from what the device runs and has installed.
TEST(InstrumentsChannels, DeviceInfoAndProcessCallsAnswerFromTheDevice) {
    ChannelDevice device;
    const int fd = device.connect();
    // Running before the first call, so its pid can stand in the table below as an expected
    // answer.
    const auto sample = device.state.processes().launch("com.example.sample", "sample");
    const std::string deviceInfo = "com.apple.instruments.server.services.deviceinfo";
    const std::string processControl = "com.apple.instruments.server.services.processcontrol";
    const std::string appListing = "com.apple.instruments.server.services.device.applictionListing";
    const std::string conditions = "com.apple.instruments.server.services.ConditionInducer";
    const std::string listApps = "installedApplicationsMatching:registerUpdateToken:";
    const std::vector<dtx::AuxValue> everyApp{archived(PlistDictionary{}), archived(PropertyList(""))};
    // One row for each call: where it goes, what it sends, which part of the answer to look at and
    // the words expected there. Rows that ask for the same list look at different entries, so a
    // failure points at one field.
    const struct {
        // A reference, so it must name one of the strings declared above, which outlive the table;
        // a literal would leave it referring to a temporary.
        const std::string& service;
        std::string selector;
        std::vector<dtx::AuxValue> arguments;
        std::string path;  // empty: every entry of an array
        std::string expected;
    } cases[] = {
        {deviceInfo, "directoryListingForPath:", {archived(PropertyList("/"))}, "",
         "Applications Developer Library System bin cores dev private sbin usr"},
        {deviceInfo, "directoryListingForPath:", {archived(PropertyList("/private/var/containers/Bundle/Application/"))},
         "", "com.example.sample com.vantorel.tolvane.testapp"},
        {deviceInfo, "directoryListingForPath:", {archived(PropertyList("/no/such/folder"))}, "",
         "refused: The folder doesn\u2019t exist."},
        {deviceInfo, "hardwareInformation", {}, "numberOfCpus", "6"},
        {deviceInfo, "hardwareInformation", {}, "hwCPU64BitCapable", "1"},
        {deviceInfo, "sysmonProcessAttributes", {}, "0", "pid"},
        {deviceInfo, "sysmonSystemAttributes", {}, "0", "vmFreeCount"},
        {deviceInfo, "nameForUID:", {archived(PropertyList(std::int64_t{501}))}, "", "mobile"},
        {deviceInfo, "nameForUID:", {archived(PropertyList(std::int64_t{0}))}, "", "root"},
        {processControl, "processIdentifierForBundleIdentifier:", {archived(PropertyList("com.example.sample"))}, "",
         std::to_string(sample)},
        {processControl, "processIdentifierForBundleIdentifier:", {archived(PropertyList("com.apple.Preferences"))}, "",
         "-1"},
        {processControl, "isRunningPid:", {archived(PropertyList(std::int64_t{sample}))}, "", "true"},
        {processControl, "isRunningPid:", {archived(PropertyList(std::int64_t{999999}))}, "", "false"},
        {processControl,
         "launchSuspendedProcessWithDevicePath:bundleIdentifier:environment:arguments:options:",
         {archived(PropertyList("/private/")), archived(PropertyList("com.example.absent")),
          archived(PlistDictionary{}), archived(PropertyList::Array{}), archived(PlistDictionary{})},
         "",
         "refused: The operation couldn\u2019t be completed. Unable to launch com.example.absent because it is not "
         "installed."},
        // The installed apps, in the order they were installed: the system's
        // under /Applications, the developer's in its container.
        {appListing, listApps, everyApp, "0/CFBundleIdentifier", "com.apple.Preferences"},
        {appListing, listApps, everyApp, "0/BundlePath", "/Applications/Settings.app"},
        {appListing, listApps, everyApp, "0/Type", "System"},
        {appListing, listApps, everyApp, "3/CFBundleIdentifier", "com.example.sample"},
        {appListing, listApps, everyApp, "3/DisplayName", "Sample"},
        {appListing, listApps, everyApp, "3/BundlePath",
         "/private/var/containers/Bundle/Application/com.example.sample/sample.app"},
        {appListing, listApps, everyApp, "3/ExecutableName", "sample"},
        {appListing, listApps, everyApp, "3/Type", "User"},
        {appListing, listApps, everyApp, "3/Version", "1.0"},
        {conditions, "availableConditionInducers", {}, "", ""},
    };
    tolvane::testing::runAwaitable([&]() -> Awaitable<void> {
        auto client = co_await announcedInstruments(fd);
        // One channel for each service, opened once and shared by every row and by the launches
        // after them.
        std::map<std::string, dtx::Channel> channels;
        for (const auto& service : {deviceInfo, processControl, appListing, conditions})
            channels.emplace(service, co_await client.makeChannel(service));
        for (const auto& c : cases) {
            SCOPED_TRACE(c.selector);
            auto& channel = channels.at(c.service);
            // The arguments are copied out of the constant row. Each answer is read before the
            // next call is made, so the next message on that channel belongs to the row at hand.
            co_await channel.callMethod(PropertyList(c.selector), c.arguments, true);
            EXPECT_EQ(replyWords(co_await client.readMessage(channel.channelCode), c.path), c.expected);
        }

        // A launch that kills the running app starts it under a new pid;
        // one that doesn't keeps the pid it runs under.
        EXPECT_EQ(co_await launchSample(client, channels.at(processControl), 0), std::to_string(sample));
        const auto relaunched = co_await launchSample(client, channels.at(processControl), 1);
        EXPECT_NE(relaunched, std::to_string(sample));
        // The reply is turned back into a number and compared with the device's own answer. A
        // refusal would not parse and would end the test with an exception.
        EXPECT_EQ(device.state.processes().pidOf("com.example.sample"), std::stoul(relaunched));
        // The old process has to be gone, not merely joined by a second one under the new pid.
        EXPECT_FALSE(device.state.processes().process(sample));
        // The newest recorded launch is the one with KillExisting set to 1, which is why
        // terminateExisting is expected to be true; the launch before it passed 0.
        const auto last = device.state.part<AppLaunches>().all().back();
        EXPECT_EQ(last.arguments, std::vector<std::string>{"--fast"});
        EXPECT_EQ(last.environment.at("GREETING"), "hello");
        EXPECT_TRUE(last.terminateExisting);
    }());
}

}  // namespace
}  // namespace tolvane::appledevice
