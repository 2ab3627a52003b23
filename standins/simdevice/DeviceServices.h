#pragma once
// The services a virtual device offers, apart from any socket: each client
// connection to a service is a session that takes the client's messages and
// requests and may send events of its own. The socket server (DeviceServer)
// hosts them; tests may host them in their own process.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "private/XpcValue.h"

namespace tolvane::simdevice {

class VirtualDevice;

// Why a message or request was not served: its code (the error names of
// private/VirtualDeviceProtocol.h) and a description. A message with wrong
// keys, types or sizes is logged and dropped; a request gets an error frame.
class ServiceError : public std::runtime_error {
public:
    ServiceError(std::string code, const std::string& description)
        : std::runtime_error(description), code_(std::move(code)) {}
    const std::string& code() const { return code_; }

private:
    std::string code_;
};
// A ServiceError for wrong keys, types or sizes (badRequest).
[[noreturn]] void badMessage(const std::string& why);

// Events a session sends its client on its own.
using EventSink = std::function<void(priv::XpcValue event)>;

// One client's connection to one service.
class ServiceSession {
public:
    virtual ~ServiceSession() = default;
    // A one-way message (`request` false) or a request. A request's reply is
    // what this returns, an empty dictionary when nothing; a message's is
    // dropped. Throws ServiceError.
    virtual std::optional<priv::XpcValue> handle(const priv::XpcValue& message, bool request) = 0;
};

// What a session made of one message or request: the reply a request gets
// (an empty dictionary when the session gave none), or the error code and
// description it gets instead.
struct ServiceOutcome {
    std::optional<priv::XpcValue> reply;
    std::string errorCode;  // empty when served
    std::string errorDescription;
};
// Hands a message (`request` false) or a request to the session of
// `service`. What wasn't served is logged ("<service>: request dropped
// (<why>)"); a message's outcome is only that log.
ServiceOutcome serveMessage(ServiceSession& session, std::string_view service, const priv::XpcValue& message,
                     bool request);

// The services of one device, by name, and its raw ports.
class DeviceServices {
public:
    explicit DeviceServices(VirtualDevice& device);
    VirtualDevice& device() const { return device_; }

    // The device's state as the platform numbers it (DeviceState): booted
    // while it serves, shutting down once it is told to end.
    std::uint64_t state() const { return state_.load(); }
    void setState(std::uint64_t state) { state_.store(state); }

    // A session of the named service, or null when the device offers none
    // by that name (then `refusal` says what a look-up would).
    std::unique_ptr<ServiceSession> open(const std::string& service, EventSink events, std::string* refusal);
    // The port of a named service or raw port; 0 when there is none.
    std::uint32_t port(std::string_view name) const;
    // What a look-up of a name the device doesn't offer says.
    static std::string unknownDescription(std::string_view name);

    // Delivers a raw port message; the kernel's return code of the send.
    int sendToPort(std::span<const std::uint8_t> message);

private:
    VirtualDevice& device_;
    std::atomic<std::uint64_t> state_;
};

// ---- The sessions (one source each)
std::unique_ptr<ServiceSession> makeHIDSession(VirtualDevice& device, std::string service);
std::unique_ptr<ServiceSession> makeDisplayInfoSession(VirtualDevice& device);
std::unique_ptr<ServiceSession> makeDeviceSession(DeviceServices& services, EventSink events);
std::unique_ptr<ServiceSession> makeLookupSession(DeviceServices& services);
std::unique_ptr<ServiceSession> makeMachSession(DeviceServices& services);
std::unique_ptr<ServiceSession> makeAccessibilitySession(VirtualDevice& device);
std::unique_ptr<ServiceSession> makeLegacyHIDSession(VirtualDevice& device);
// The workspace port's receiver: what a message to it does to the device.
void receiveWorkspaceMessage(VirtualDevice& device, std::span<const std::uint8_t> message);

// ---- Reading a message's fields: each throws badMessage naming the key.
namespace fields {
// The dictionary's keys are exactly `required` plus any of `optional`.
void exactKeys(const priv::XpcValue& dictionary, std::initializer_list<std::string_view> required,
               std::initializer_list<std::string_view> optional = {});
const priv::XpcValue& dictionary(const priv::XpcValue& in, std::string_view key);
const std::string& string(const priv::XpcValue& in, std::string_view key);
std::uint64_t uint64(const priv::XpcValue& in, std::string_view key);
double real(const priv::XpcValue& in, std::string_view key);
bool boolean(const priv::XpcValue& in, std::string_view key);
const priv::XpcValue::Data& data(const priv::XpcValue& in, std::string_view key);
}  // namespace fields

}  // namespace tolvane::simdevice
