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

// The first argument as a process id: archived as a number.
std::optional<std::uint32_t> pidArgument(const dtx::Message& call) {
    if (!call.aux || call.aux->values.empty()) return std::nullopt;
    const auto& first = call.aux->values.front();
    std::optional<std::int64_t> pid;
    if (first.kind() == dtx::AuxValue::Kind::Array) {
        try {
            pid = dtx::unarchive(first.bytes()).int64();
        } catch (const std::exception&) {
        }
    } else if (first.kind() == dtx::AuxValue::Kind::I64) {
        pid = first.i64Value();
    } else if (first.kind() == dtx::AuxValue::Kind::U32) {
        pid = first.u32Value();
    }
    if (!pid || *pid < 0 || *pid > 0xFFFFFFFFll) return std::nullopt;
    return static_cast<std::uint32_t>(*pid);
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

PropertyList instrumentsFailure(const std::string& description) {
    return PlistDictionary{{"NSCode", 1},
                           {"NSDomain", "DTXMessage"},
                           {"NSLocalizedDescription", description}};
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
            std::optional<PropertyList> answer;  // sent when the host wants a reply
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
                    auto served = own->second->call(call, selector ? *selector : std::string());
                    if (!served.reply) continue;
                    answer = std::move(served.payload);
                } else if (service->second == deviceInfoChannel && selector &&
                           *selector == "runningProcesses") {
                    answer = processList(processes_);
                } else if (service->second == processControlService && selector && *selector == "killPid:") {
                    const auto pid = pidArgument(call);
                    if (!pid || !processes_.kill(*pid)) answer = instrumentsFailure("No such process.");
                } else {
                    answer = instrumentsFailure("The selector " + (selector ? *selector : std::string("(none)")) +
                                     " is not understood.");
                }
            }
            if (wantsReply) socket.send(instrumentsReplyTo(call, std::move(answer)));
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
