/*
 * Speaks DTX with one host per connection: it announces capabilities, then reads calls one at a
 * time and answers each before reading the next. Calls on channel 0 open and cancel channels;
 * calls on other channels go to a registered channel's own object or to the built-in process and
 * device information handlers. Handlers return an Answer, and serve alone turns it into a reply or
 * an NSError message, so no handler touches the socket here. Registrations made by other sources
 * before main share one map, which is consulted when a host asks for a channel. Built over
 * processes without a device, the server offers the two built-in services alone.
 */
#include "appledevice/InstrumentsServer.h"

#include <atomic>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include "appledevice/AppLaunches.h"
#include "appledevice/CoreDeviceControlService.h"
#include "appledevice/DeviceProcesses.h"
#include "appledevice/DeviceScreen.h"
#include "appledevice/DeviceState.h"
#include "appledevice/DtxSocket.h"
#include "appledevice/TunnelServices.h"
#include "protocols/dtx/KeyedArchive.h"
#include "protocols/dtx/RemoteServer.h"

namespace tolvane::appledevice {

namespace {

namespace dtx = quellink::dtx;

constexpr const char* deviceInfoChannel = "com.apple.instruments.server.services.deviceinfo";
constexpr const char* processControlService = "com.apple.instruments.server.services.processcontrol";
// What one host message may make the server read: its calls are a
// selector and a few archived arguments.
constexpr std::size_t maxInstrumentsMessage = 1024 * 1024;
// Channels one connection may open.
constexpr std::size_t maxChannels = 256;

// Filled by static registrations before main, read-only afterwards.
std::map<std::string, InstrumentsChannelRegistration::Factory>& registeredChannels() {
    // Built on first use, because registrations in other source files may run before this file's
    // own statics are set up. It is never destroyed, so nothing that runs at exit can find it
    // gone.
    static auto* channels = new std::map<std::string, InstrumentsChannelRegistration::Factory>;
    return *channels;
}

// Atomic, since connections served at the same time each take a number from it. The first
// connection gets 1.
std::atomic<std::uint64_t> connectionCount{0};

// Builds the message that opens a connection. It isn't an answer to anything, so it sets its own
// identifier and leaves the channel at its default.
dtx::ByteString capabilitiesMessage(bool withRegistered) {
    PlistDictionary capabilities{{"com.apple.private.DTXBlockCompression", 2},
                                 {"com.apple.private.DTXConnection", 1},
                                 {deviceInfoChannel, 1},
                                 {processControlService, 1}};
    // Must agree with what serve will open: registered services are announced only with a device,
    // as serve refuses them without one.
    if (withRegistered)
        for (const auto& [identifier, factory] : registeredChannels()) capabilities.set(identifier, 1);
    dtx::Message message;
    message.messageHeader.identifier = 1;
    message.payloadHeader.msgType = 2;
    message.data = PropertyList("_notifyOfPublishedCapabilities:");
    // The dictionary travels as an archived argument, not as the message's data, which holds the
    // selector.
    message.aux = dtx::Aux{{dtx::AuxValue::array(dtx::archive(PropertyList(capabilities)))}, {}};
    return message.serialize();
}

// The answer to a call, on its channel and conversation.
dtx::ByteString instrumentsReplyTo(const dtx::Message& call, std::optional<PropertyList> data) {
    // The host matches a reply to its call by channel and identifier, so both are copied. The
    // conversation index goes up by one: a call with index 0 is answered with 1.
    dtx::Message reply;
    reply.messageHeader.channel = call.messageHeader.channel;
    reply.messageHeader.identifier = call.messageHeader.identifier;
    reply.messageHeader.conversationIndex = call.messageHeader.conversationIndex + 1;
    reply.payloadHeader.msgType = 3;
    // With no data the reply still goes out, empty, which tells a waiting host that the call was
    // done.
    reply.data = std::move(data);
    return reply.serialize();
}

// Turns the running processes into the array of dictionaries that runningProcesses answers, one
// entry per process in the order the device gives them.
PropertyList processList(const DeviceProcesses& processes) {
    PropertyList::Array list;
    for (const auto& process : processes.running()) {
        PlistDictionary entry{{"pid", static_cast<std::int64_t>(process.pid)},
                              {"name", process.name},
                              {"realAppName", process.executablePath},
                              {"isApplication", process.isApplication}};
        // The key is left out for a process without a bundle identifier, so a host sees it missing
        // and not as an empty text.
        if (!process.bundleIdentifier.empty()) entry.set("bundleIdentifier", process.bundleIdentifier);
        // fromReferenceSeconds counts from the reference epoch, so the epoch is subtracted first:
        // a process started exactly at the epoch gives 0.
        const auto start = PlistDate::fromReferenceSeconds(process.startDate - PlistDate::referenceEpoch);
        entry.set("startDate", start);
        list.push_back(std::move(entry));
    }
    return list;
}

// The argument at `index` as a number (archived, or a plain one).
std::optional<std::int64_t> numberArgument(const dtx::Message& call, std::size_t index) {
    // A call may carry no arguments at all or fewer than its selector names; both give nothing
    // here, and each caller decides what that means.
    if (!call.aux || call.aux->values.size() <= index) return std::nullopt;
    const auto& value = call.aux->values[index];
    if (value.kind() == dtx::AuxValue::Kind::Array) {
        try {
            // Unarchiving throws on bytes that aren't an archive. The throw is caught here, since
            // one that reached serve would end the whole connection over one bad argument.
            return dtx::unarchive(value.bytes()).int64();
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    // Hosts may send a number without archiving it; such a value is read directly.
    return value.wholeNumber();
}

// The argument at `index` as a process id.
std::optional<std::uint32_t> pidArgument(const dtx::Message& call, std::size_t index) {
    const auto pid = numberArgument(call, index);
    // Checked before narrowing, as the cast would wrap a wrong number onto some other process:
    // 4294967296 would become 0 and -1 would become 4294967295.
    if (!pid || *pid < 0 || *pid > 0xFFFFFFFFll) return std::nullopt;
    return static_cast<std::uint32_t>(*pid);
}

// The argument at `index`, unarchived; nothing when it isn't an archive.
std::optional<PropertyList> objectArgument(const dtx::Message& call, std::size_t index) {
    if (!call.aux || call.aux->values.size() <= index) return std::nullopt;
    const auto& value = call.aux->values[index];
    // A plain number can't be an object, so just the archived kind is tried.
    if (value.kind() != dtx::AuxValue::Kind::Array) return std::nullopt;
    try {
        return dtx::unarchive(value.bytes());
    } catch (const std::exception&) {
        // A malformed archive counts as a missing argument, so the caller refuses the call or uses
        // its default and the connection goes on.
        return std::nullopt;
    }
}

// The texts of an archived array, or the values of an archived
// dictionary, that are texts.
std::vector<std::string> textsOf(const std::optional<PropertyList>& list) {
    std::vector<std::string> texts;
    // A missing argument yields an empty list, not a failure. Items that aren't texts are skipped
    // and the rest keep their order: "-a", 3, "-b" gives "-a", "-b".
    if (const auto* array = list ? list->array() : nullptr)
        for (const auto& item : *array)
            if (item.string()) texts.push_back(*item.string());
    return texts;
}

// Whether an archived option is set: a true boolean or a number but 0.
bool optionSet(const std::optional<PropertyList>& options, const char* key) {
    const auto* dictionary = options ? options->dictionary() : nullptr;
    const auto* value = dictionary ? dictionary->find(key) : nullptr;
    // A missing options argument, one that isn't a dictionary and an absent key all end here as
    // not set.
    if (!value) return false;
    // A boolean settles the answer at once; the number test below is for hosts that send 1 or 0 in
    // its place.
    if (const bool* flag = value->boolean()) return *flag;
    const auto number = value->int64();
    return number && *number != 0;
}

// "launchSuspendedProcessWithDevicePath:bundleIdentifier:environment:arguments:options:":
// the app named by its bundle identifier opens with the environment and
// arguments given ("KillExisting" ends a running one first); its process id.
// The device path before it is the app's folder, which the device finds
// by itself.
InstrumentsChannel::Answer launchProcess(DeviceProcesses& processes, DeviceState* device, const dtx::Message& call) {
    // The arguments are numbered in the selector's order: 0 the device path, 1 the bundle
    // identifier, 2 the environment, 3 the arguments, 4 the options. Only the identifier is
    // required.
    const auto bundle = objectArgument(call, 1);
    if (!bundle || !bundle->string() || bundle->string()->empty())
        return instrumentsFailure("A launch names the app's bundle identifier.");
    const auto& bundleID = *bundle->string();
    // Starts with an empty environment and terminateExisting false; both are filled in below from
    // what the host sent.
    AppLaunch launch{bundleID, textsOf(objectArgument(call, 3)), {}, false, std::nullopt};
    if (const auto environment = objectArgument(call, 2); environment && environment->dictionary())
        for (const auto& [name, value] : *environment->dictionary())
            if (value.string()) launch.environment.emplace(name, *value.string());
    // Without options, or without this key, a running app is not asked to end.
    launch.terminateExisting = optionSet(objectArgument(call, 4), "KillExisting");
    std::uint32_t pid = 0;
    if (device) {
        const auto* screen = device->screen();
        // An app counts as installed when either the device's settings or its screen knows it; a
        // device may have no screen. The test comes before openApp, so a refused launch starts
        // nothing.
        if (!device->coreDeviceSettings().app(bundleID) && !(screen && screen->hasApp(bundleID)))
            return instrumentsFailure("The operation couldn\u2019t be completed. Unable to launch " + bundleID +
                                      " because it is not installed.");
        // The launch is moved into openApp with its environment, arguments and terminateExisting.
        // Ending a running app isn't done here, unlike in the branch below.
        pid = openApp(*device, std::move(launch));
    } else {
        // Over bare processes the old one has to go before the launch: afterwards pidOf could name
        // the new process, and that one would be killed. Only the bundle identifier is used on
        // this path.
        if (launch.terminateExisting)
            if (const auto running = processes.pidOf(bundleID)) processes.kill(*running);
        pid = processes.launch(bundleID);
    }
    InstrumentsChannel::Answer answer;
    // Widened to a signed 64-bit number, which holds any 32-bit process id without turning it
    // negative.
    answer.payload = PropertyList(static_cast<std::int64_t>(pid));
    return answer;
}

// The folders "directoryListingForPath:" lists: the system's own, and those
// on the way to each running program and installed app.
std::set<std::string> knownPaths(const DeviceProcesses& processes, const DeviceState* device) {
    // A set, so a path that several sources name is kept once and folderListing goes through them
    // in order.
    std::set<std::string> paths{"/Applications", "/Developer", "/Library", "/System/Library/CoreServices",
                                "/bin", "/cores", "/dev", "/private/etc", "/private/var/mobile/Media", "/private/var/tmp",
                                "/sbin", "/usr/bin", "/usr/lib", "/usr/libexec"};
    // These are full paths of executables, so a running program's file shows up in the listing of
    // its folder.
    for (const auto& process : processes.running()) paths.insert(process.executablePath);
    if (device)
        for (const auto& app : device->coreDeviceSettings().apps()) {
            // An installed app adds its folder, not its executable: "/a/B.app/B" is cut at the
            // last slash to "/a/B.app". The executable itself appears once the app runs.
            auto path = CoreDeviceSettings::executablePath(app);
            paths.insert(path.substr(0, path.rfind('/')));
        }
    return paths;
}

// The names right inside a folder, in order; nothing when no known path
// lies in it.
std::optional<PropertyList::Array> folderListing(const std::set<std::string>& paths, std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // The slash at the end keeps a folder from matching a longer name: "/usr/lib/" isn't a prefix
    // of "/usr/libexec", while "/usr/lib" would be. The root already ends in one.
    const auto prefix = folder == "/" ? folder : folder + "/";
    // A set sorts the names and folds repeats, as many paths can pass through the same child.
    std::set<std::string> names;
    bool known = false;
    for (const auto& path : paths) {
        // A path that is the folder itself makes it known even with nothing inside: "/cores" may
        // list as empty, while an unknown folder is refused.
        if (path == folder) known = true;
        if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) continue;
        known = true;
        const auto rest = path.substr(prefix.size());
        // Keeps the first step below the folder. For "/private/var", the path
        // "/private/var/mobile/Media" leaves "mobile/Media" and so "mobile", and
        // "/private/var/tmp" leaves "tmp". With no further slash the whole rest is taken.
        names.insert(rest.substr(0, rest.find('/')));
    }
    if (!known) return std::nullopt;
    return PropertyList::Array(names.begin(), names.end());
}

// The deviceinfo channel's calls beside the process list.
std::optional<InstrumentsChannel::Answer> deviceInfoCall(const DeviceProcesses& processes, const DeviceState* device,
                                                        const dtx::Message& call, const std::string& selector) {
    // Filled by the branch whose selector matches. A refusal is returned as an Answer with a
    // failure, which differs from returning nothing: nothing means that the selector isn't one of
    // these.
    InstrumentsChannel::Answer answer;
    if (selector == "directoryListingForPath:") {
        const auto path = objectArgument(call, 0);
        const auto listing = path && path->string() && path->string()->starts_with("/")
                                 ? folderListing(knownPaths(processes, device), *path->string())
                                 : std::nullopt;
        // A missing argument, a path that doesn't start with a slash and an unknown folder all get
        // this one refusal.
        if (!listing) return instrumentsFailure("The folder doesn\u2019t exist.");
        answer.payload = PropertyList(*listing);
    } else if (selector == "hardwareInformation") {
        // These values are fixed; nothing in the device or its processes changes them.
        answer.payload = PlistDictionary{{"numberOfPhysicalCpus", 6},  {"numberOfCpus", 6},
                                         {"hwCPUtype", 16777228},      {"hwCPUsubtype", 2},
                                         {"hwCPU64BitCapable", 1},     {"ProcessorTraceState", PlistDictionary{}},
                                         {"speedOfCpus", 0}};
    } else if (selector == "sysmonProcessAttributes") {
        answer.payload = PropertyList::Array{"pid",          "ppid",          "name",           "cpuUsage",
                                             "memResidentSize", "memVirtualSize", "physFootprint", "threadCount",
                                             "procStatus",   "uid",           "responsiblePID", "diskBytesRead",
                                             "diskBytesWritten"};
    } else if (selector == "sysmonSystemAttributes") {
        answer.payload = PropertyList::Array{"vmFreeCount",  "vmUsedCount",  "vmWireCount",   "threadCount",
                                             "diskBytesRead", "diskBytesWritten", "netBytesIn", "netBytesOut",
                                             "netPacketsIn", "netPacketsOut"};
    } else if (selector == "nameForUID:") {
        const auto uid = numberArgument(call, 0);
        // Two ids have names, and the rest are refused first, so the choice below needs to tell
        // just 0 from 501.
        if (!uid || (*uid != 0 && *uid != 501)) return instrumentsFailure("No user has that id.");
        answer.payload = PropertyList(*uid == 0 ? "root" : "mobile");
    } else {
        // Lets serve go on to its later branches, which end in the unknown selector refusal.
        return std::nullopt;
    }
    return answer;
}

// The processcontrol channel's calls beside ending a process.
std::optional<InstrumentsChannel::Answer> processControlCall(DeviceProcesses& processes, DeviceState* device,
                                                            const dtx::Message& call, const std::string& selector) {
    InstrumentsChannel::Answer answer;
    if (selector == "launchSuspendedProcessWithDevicePath:bundleIdentifier:environment:arguments:options:") {
        return launchProcess(processes, device, call);
    } else if (selector == "processIdentifierForBundleIdentifier:") {
        const auto bundle = objectArgument(call, 0);
        const auto pid = bundle && bundle->string() ? processes.pidOf(*bundle->string()) : std::nullopt;
        // An app that isn't running is no failure: the reply is -1, which no real id can be. A
        // missing or non-text argument gives the same.
        answer.payload = PropertyList(pid ? static_cast<std::int64_t>(*pid) : std::int64_t{-1});
    } else if (selector == "isRunningPid:") {
        const auto pid = pidArgument(call, 0);
        // An id that is missing or out of range is answered false, not refused, as no process can
        // have it.
        answer.payload = PropertyList(pid && processes.process(*pid).has_value());
    } else {
        return std::nullopt;
    }
    return answer;
}

// An error message answering a call: an archived NSError, as the device's
// server refuses.
dtx::ByteString instrumentsErrorTo(const dtx::Message& call, const std::string& description) {
    // The domain and the user info are written first, because the NSError object is built from
    // what the writer returns for them.
    dtx::ArchiveWriter writer;
    const auto domain = writer.value(PropertyList("DTXMessage"));
    const auto userInfo = writer.value(PropertyList(PlistDictionary{{"NSLocalizedDescription", description}}));
    const auto error = writer.object("NSError", {{"NSCode", PropertyList(std::int64_t{1})},
                                                 {"NSDomain", PropertyList(domain)},
                                                 {"NSUserInfo", PropertyList(userInfo)}});
    const auto payload = writer.finish(error);
    // The message is put together by hand since the payload is already a finished archive.
    // Channel, identifier and conversation index follow the same rule as in a normal reply, so the
    // host can match it to its call.
    dtx::MessageHeader header;
    header.channel = call.messageHeader.channel;
    header.identifier = call.messageHeader.identifier;
    header.conversationIndex = call.messageHeader.conversationIndex + 1;
    // Counts everything after the message header, so the payload header is included, while
    // totalLength below counts the payload alone: an archive of 300 bytes gives 300 there and
    // payloadHeaderSize more here. The payload starts with the archive directly, as no arguments
    // are sent.
    header.length = static_cast<std::uint32_t>(dtx::payloadHeaderSize + payload.size());
    dtx::PayloadHeader payloadHeader;
    payloadHeader.msgType = 4;
    payloadHeader.totalLength = static_cast<std::uint32_t>(payload.size());
    // The order on the wire is message header, payload header, payload.
    auto out = header.serialize();
    const auto afterHeader = payloadHeader.serialize();
    out.insert(out.end(), afterHeader.begin(), afterHeader.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Reads the service name out of a channel request, whose arguments are the code and then the
// identifier. A result means that the call has at least two arguments, which serve relies on when
// it reads the first without checking again.
std::optional<std::string> identifierArgument(const dtx::Message& call) {
    if (!call.aux || call.aux->values.size() < 2) return std::nullopt;
    try {
        return dtx::decodeIdentifier(call.aux->values[1]);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

InstrumentsChannelRegistration::InstrumentsChannelRegistration(std::string identifier, Factory factory) {
    // Goes through the function and not a variable, so the map exists whichever registration runs
    // first. A second registration of the same identifier replaces the first.
    registeredChannels()[std::move(identifier)] = std::move(factory);
}

// Leaves reply at true and the payload empty; serve looks at the failure first and sends an error
// message.
InstrumentsChannel::Answer instrumentsFailure(const std::string& description) {
    InstrumentsChannel::Answer answer;
    answer.failure = description;
    return answer;
}

// Shared by the registered channels and by serve, so a host sees the same wording whichever side
// refuses.
InstrumentsChannel::Answer instrumentsUnknownSelector(const std::string& service, const std::string& selector) {
    return instrumentsFailure("Unable to invoke -[<" + service + "> " + selector +
                              "] - it does not respond to the selector");
}

// Takes the device's own processes, so the built-in channels and the device act on the same list.
// The device pointer, null with the other constructor, is what turns on registered channels and
// launches checked against installed apps.
InstrumentsServer::InstrumentsServer(DeviceState& device) : processes_(device.processes()), device_(&device) {}

// Runs on the caller's thread until an exception ends it: the socket's calls throw when the
// connection is over, and the catches below turn that into the returned reason.
std::string InstrumentsServer::serve(int fd) {
    DtxSocket socket(fd, maxInstrumentsMessage);
    const std::uint64_t connection = ++connectionCount;
    // Holds the service name of each open channel, built-in ones included, while the map below has
    // objects for registered services alone. A code that is in this map but not in the other
    // belongs to a built-in service.
    std::map<std::int32_t, std::string> channels;
    // Declared after the socket: they end (and stop sending) before it closes.
    std::map<std::int32_t, std::unique_ptr<InstrumentsChannel>> opened;
    // Without a device nothing registered can be opened, as the context given to a factory needs
    // one by reference.
    auto registered = [&](const std::string& identifier) -> const InstrumentsChannelRegistration::Factory* {
        if (!device_) return nullptr;
        const auto found = registeredChannels().find(identifier);
        return found == registeredChannels().end() ? nullptr : &found->second;
    };
    try {
        // Sent before the first receive, so the host gets the capabilities without asking.
        socket.send(capabilitiesMessage(device_ != nullptr));
        for (;;) {
            const auto call = socket.receive();
            // Points into this call's data and is null when the data is absent or not a text, so
            // each use below tests it first.
            const auto* selector = call.data ? call.data->string() : nullptr;
            const bool wantsReply = call.messageHeader.expectsReply;
            const auto channel = call.messageHeader.channel;
            InstrumentsChannel::Answer answer;  // sent when the host wants a reply
            // Channel 0 exists from the start and manages the others. A selector it doesn't know
            // leaves the answer empty, so a host that waits gets an empty reply and no error.
            if (channel == 0) {
                if (selector && *selector == "_requestChannelWithCode:identifier:") {
                    const auto identifier = identifierArgument(call);
                    // An identifier means there are two arguments.
                    if (!identifier || call.aux->values.front().kind() != dtx::AuxValue::Kind::U32) {
                        answer = instrumentsFailure("A channel request names a code and a service.");
                    } else if (*identifier != deviceInfoChannel && *identifier != processControlService &&
                               !registered(*identifier)) {
                        // Refused before anything is stored, so later calls with this code are
                        // told that there is no such channel.
                        answer = instrumentsFailure("The service " + *identifier + " is not offered.");
                    } else if (channels.size() >= maxChannels) {
                        // Tested before the insertion, so the map never grows past 256 entries
                        // however many requests a host sends.
                        answer = instrumentsFailure("Too many channels are open.");
                    } else {
                        // The code arrives unsigned, while message headers and both maps use
                        // signed channel numbers.
                        const auto code = static_cast<std::int32_t>(call.aux->values.front().u32Value());
                        channels[code] = *identifier;
                        // A host may use a code again. The old object has to go first: it ends
                        // before its successor is made, and if the new service is built in, a
                        // leftover object would catch the calls meant for it.
                        opened.erase(code);
                        if (const auto* factory = registered(*identifier)) {
                            // The context lasts just for this block, so a channel has to keep the
                            // members it needs and not a reference to the context. The device and
                            // socket it refers to outlive the channel.
                            InstrumentsChannelContext context{*device_, socket, code, connection};
                            opened[code] = (*factory)(context);
                        }
                    }
                } else if (selector && *selector == "_channelCanceled:") {
                    // A cancel without a readable code is ignored, and one for a code that isn't
                    // open erases nothing; neither ends the connection.
                    if (call.aux && !call.aux->values.empty()) try {
                            const auto code = dtx::decodeChannelCode(call.aux->values.front());
                            channels.erase(code);
                            // Destroys the channel's object, if it has one, so a registered
                            // channel stops here and not at the end of the connection.
                            opened.erase(code);
                        } catch (const std::exception&) {
                        }
                }
            } else {
                const auto service = channels.find(channel);
                const auto own = opened.find(channel);
                if (service == channels.end()) {
                    answer = instrumentsFailure("No such channel.");
                } else if (own != opened.end() && own->second) {
                    // The channel gets every call on its code, also those that want no reply, and
                    // an empty selector when the message has none. The built-in branches below are
                    // not tried after it.
                    answer = own->second->call(call, selector ? *selector : std::string());
                    // The host is left waiting on purpose, even when it asked for a reply; the
                    // loop goes on with the next message.
                    if (!answer.reply) continue;
                } else if (service->second == deviceInfoChannel && selector &&
                           *selector == "runningProcesses") {
                    answer.payload = processList(processes_);
                } else if (const auto served = service->second == deviceInfoChannel && selector
                                                   ? deviceInfoCall(processes_, device_, call, *selector)
                                                   : std::nullopt) {
                    answer = *served;
                } else if (const auto controlled = service->second == processControlService && selector
                                                       ? processControlCall(processes_, device_, call, *selector)
                                                       : std::nullopt) {
                    answer = *controlled;
                } else if (service->second == processControlService && selector && *selector == "killPid:") {
                    const auto pid = pidArgument(call, 0);
                    // When the process is ended the answer stays empty, and the host gets a reply
                    // without a payload.
                    if (!pid || !processes_.kill(*pid)) answer = instrumentsFailure("No such process.");
                } else if (service->second == processControlService && selector && *selector == "sendSignal:toPid:") {
                    // What current hosts send to end an app: the signal, then the process.
                    const auto signal = numberArgument(call, 0);
                    // The signal is argument 0 and the process argument 1, so the id isn't at the
                    // index that killPid: uses.
                    const auto pid = pidArgument(call, 1);
                    if (!signal || !pid || !processes_.signal(*pid, *signal))
                        answer = instrumentsFailure("No such process.");
                } else {
                    // Reached by known channels whose service has no such selector, and by calls
                    // without a selector.
                    answer = instrumentsUnknownSelector(service->second, selector ? *selector : std::string("(none)"));
                }
            }
            // The call has had its effect by now; a host that wants no reply isn't told of a
            // failure either.
            if (!wantsReply) continue;
            // A failure wins over a payload, so an answer that has both goes out as an error.
            if (answer.failure)
                socket.send(instrumentsErrorTo(call, *answer.failure));
            else
                socket.send(instrumentsReplyTo(call, std::move(answer.payload)));
        }
    } catch (const DtxConnectionEnded& ended) {
        // Stands before the general catch, so a connection that ended isn't reported as bad DTX.
        return ended.what();
    } catch (const std::exception& e) {
        // Also reached when a registered channel or its factory throws, so such an exception costs
        // the host its connection.
        return std::string("not DTX: ") + e.what();
    }
}

namespace {

// Each connection gets a server of its own, which lives as long as serve runs. The reason that
// serve returns isn't used here.
const TunnelServiceRegistration instrumentsService{
    {InstrumentsServer::serviceName,
     {coreDeviceEntitlement, 0, false, {}, 1},
     {},
     [](int fd, TunnelContext& context) { InstrumentsServer(context.device).serve(fd); },
     true}};

}  // namespace

}  // namespace tolvane::appledevice
