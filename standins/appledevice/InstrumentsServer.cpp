#include "appledevice/InstrumentsServer.h"

#include <atomic>
#include <cmath>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

#include "appledevice/DeviceProcesses.h"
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
    static auto* channels = new std::map<std::string, InstrumentsChannelRegistration::Factory>;
    return *channels;
}

std::atomic<std::uint64_t> connectionCount{0};

dtx::ByteString capabilitiesMessage(bool withRegistered) {
    PlistDictionary capabilities{{"com.apple.private.DTXBlockCompression", 2},
                                 {"com.apple.private.DTXConnection", 1},
                                 {deviceInfoChannel, 1},
                                 {processControlService, 1}};
    if (withRegistered)
        for (const auto& [identifier, factory] : registeredChannels()) capabilities.set(identifier, 1);
    dtx::Message message;
    message.messageHeader.identifier = 1;
    message.payloadHeader.msgType = 2;
    message.data = PropertyList("_notifyOfPublishedCapabilities:");
    message.aux = dtx::Aux{{dtx::AuxValue::array(dtx::archive(PropertyList(capabilities)))}, {}};
    return message.serialize();
}

// The answer to a call, on its channel and conversation.
dtx::ByteString instrumentsReplyTo(const dtx::Message& call, std::optional<PropertyList> data) {
    dtx::Message reply;
    reply.messageHeader.channel = call.messageHeader.channel;
    reply.messageHeader.identifier = call.messageHeader.identifier;
    reply.messageHeader.conversationIndex = call.messageHeader.conversationIndex + 1;
    reply.payloadHeader.msgType = 3;
    reply.data = std::move(data);
    return reply.serialize();
}

PropertyList processList(const DeviceProcesses& processes) {
    PropertyList::Array list;
    for (const auto& process : processes.running()) {
        PlistDictionary entry{{"pid", static_cast<std::int64_t>(process.pid)},
                              {"name", process.name},
                              {"realAppName", process.executablePath},
                              {"isApplication", process.isApplication}};
        if (!process.bundleIdentifier.empty()) entry.set("bundleIdentifier", process.bundleIdentifier);
        const auto start = PlistDate::fromReferenceSeconds(process.startDate - PlistDate::referenceEpoch);
        entry.set("startDate", start);
        list.push_back(std::move(entry));
    }
    return list;
}

// The argument at `index` as a number (archived, or a plain one).
std::optional<std::int64_t> numberArgument(const dtx::Message& call, std::size_t index) {
    if (!call.aux || call.aux->values.size() <= index) return std::nullopt;
    const auto& value = call.aux->values[index];
    if (value.kind() == dtx::AuxValue::Kind::Array) {
        try {
            return dtx::unarchive(value.bytes()).int64();
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    if (value.kind() == dtx::AuxValue::Kind::I64) return value.i64Value();
    if (value.kind() == dtx::AuxValue::Kind::U32) return value.u32Value();
    return std::nullopt;
}

// The argument at `index` as a process id.
std::optional<std::uint32_t> pidArgument(const dtx::Message& call, std::size_t index) {
    const auto pid = numberArgument(call, index);
    if (!pid || *pid < 0 || *pid > 0xFFFFFFFFll) return std::nullopt;
    return static_cast<std::uint32_t>(*pid);
}

// Whether a signal's default action ends the process (the device's
// numbering): the rest (0, which only asks, stop, continue, child, window
// and the like) leave it running.
bool signalEnds(std::int64_t signal) {
    if (signal <= 0 || signal > 31) return false;
    return !(signal >= 16 && signal <= 23) && signal != 28 && signal != 29;
}

// An error message answering a call: an archived NSError, as the device's
// server refuses.
dtx::ByteString instrumentsErrorTo(const dtx::Message& call, const std::string& description) {
    dtx::ArchiveWriter writer;
    const auto domain = writer.value(PropertyList("DTXMessage"));
    const auto userInfo = writer.value(PropertyList(PlistDictionary{{"NSLocalizedDescription", description}}));
    const auto error = writer.object("NSError", {{"NSCode", PropertyList(std::int64_t{1})},
                                                 {"NSDomain", PropertyList(domain)},
                                                 {"NSUserInfo", PropertyList(userInfo)}});
    const auto payload = writer.finish(error);
    dtx::MessageHeader header;
    header.channel = call.messageHeader.channel;
    header.identifier = call.messageHeader.identifier;
    header.conversationIndex = call.messageHeader.conversationIndex + 1;
    header.length = static_cast<std::uint32_t>(dtx::payloadHeaderSize + payload.size());
    dtx::PayloadHeader payloadHeader;
    payloadHeader.msgType = 4;
    payloadHeader.totalLength = static_cast<std::uint32_t>(payload.size());
    auto out = header.serialize();
    const auto afterHeader = payloadHeader.serialize();
    out.insert(out.end(), afterHeader.begin(), afterHeader.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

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
    registeredChannels()[std::move(identifier)] = std::move(factory);
}

InstrumentsChannel::Answer instrumentsFailure(const std::string& description) {
    InstrumentsChannel::Answer answer;
    answer.failure = description;
    return answer;
}

InstrumentsChannel::Answer instrumentsUnknownSelector(const std::string& service, const std::string& selector) {
    return instrumentsFailure("Unable to invoke -[<" + service + "> " + selector +
                              "] - it does not respond to the selector");
}

InstrumentsServer::InstrumentsServer(DeviceState& device) : processes_(device.processes()), device_(&device) {}

std::string InstrumentsServer::serve(int fd) {
    DtxSocket socket(fd, maxInstrumentsMessage);
    const std::uint64_t connection = ++connectionCount;
    std::map<std::int32_t, std::string> channels;
    // Declared after the socket: they end (and stop sending) before it closes.
    std::map<std::int32_t, std::unique_ptr<InstrumentsChannel>> opened;
    auto registered = [&](const std::string& identifier) -> const InstrumentsChannelRegistration::Factory* {
        if (!device_) return nullptr;
        const auto found = registeredChannels().find(identifier);
        return found == registeredChannels().end() ? nullptr : &found->second;
    };
    try {
        socket.send(capabilitiesMessage(device_ != nullptr));
        for (;;) {
            const auto call = socket.receive();
            const auto* selector = call.data ? call.data->string() : nullptr;
            const bool wantsReply = call.messageHeader.expectsReply;
            const auto channel = call.messageHeader.channel;
            InstrumentsChannel::Answer answer;  // sent when the host wants a reply
            if (channel == 0) {
                if (selector && *selector == "_requestChannelWithCode:identifier:") {
                    const auto identifier = identifierArgument(call);
                    // An identifier means there are two arguments.
                    if (!identifier || call.aux->values.front().kind() != dtx::AuxValue::Kind::U32) {
                        answer = instrumentsFailure("A channel request names a code and a service.");
                    } else if (*identifier != deviceInfoChannel && *identifier != processControlService &&
                               !registered(*identifier)) {
                        answer = instrumentsFailure("The service " + *identifier + " is not offered.");
                    } else if (channels.size() >= maxChannels) {
                        answer = instrumentsFailure("Too many channels are open.");
                    } else {
                        const auto code = static_cast<std::int32_t>(call.aux->values.front().u32Value());
                        channels[code] = *identifier;
                        opened.erase(code);
                        if (const auto* factory = registered(*identifier)) {
                            InstrumentsChannelContext context{*device_, socket, code, connection};
                            opened[code] = (*factory)(context);
                        }
                    }
                } else if (selector && *selector == "_channelCanceled:") {
                    if (call.aux && !call.aux->values.empty()) try {
                            const auto code = dtx::decodeChannelCode(call.aux->values.front());
                            channels.erase(code);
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
                    answer = own->second->call(call, selector ? *selector : std::string());
                    if (!answer.reply) continue;
                } else if (service->second == deviceInfoChannel && selector &&
                           *selector == "runningProcesses") {
                    answer.payload = processList(processes_);
                } else if (service->second == processControlService && selector && *selector == "killPid:") {
                    const auto pid = pidArgument(call, 0);
                    if (!pid || !processes_.kill(*pid)) answer = instrumentsFailure("No such process.");
                } else if (service->second == processControlService && selector && *selector == "sendSignal:toPid:") {
                    // What current hosts send to end an app: the signal, then the process.
                    const auto signal = numberArgument(call, 0);
                    const auto pid = pidArgument(call, 1);
                    if (!signal || !pid || !processes_.process(*pid) || (signalEnds(*signal) && !processes_.kill(*pid)))
                        answer = instrumentsFailure("No such process.");
                } else {
                    answer = instrumentsUnknownSelector(service->second, selector ? *selector : std::string("(none)"));
                }
            }
            if (!wantsReply) continue;
            if (answer.failure)
                socket.send(instrumentsErrorTo(call, *answer.failure));
            else
                socket.send(instrumentsReplyTo(call, std::move(answer.payload)));
        }
    } catch (const DtxConnectionEnded& ended) {
        return ended.what();
    } catch (const std::exception& e) {
        return std::string("not DTX: ") + e.what();
    }
}

namespace {

const TunnelServiceRegistration instrumentsService{
    {InstrumentsServer::serviceName,
     {coreDeviceEntitlement, 0, false, {}, 1},
     {},
     [](int fd, TunnelContext& context) { InstrumentsServer(context.device).serve(fd); },
     true}};

}  // namespace

}  // namespace tolvane::appledevice
