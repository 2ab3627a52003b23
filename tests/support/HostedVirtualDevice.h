#pragma once
// A real virtual device core hosted in the test process as a device of the
// hosted platform (HostedSimulatorPlatform::addDevice(device, device)). Its
// services are the core's own sessions (simdevice::DeviceServices):
// connections made through the platform's message functions open a session
// of the service behind their port, raw messages to its ports reach the
// core's ports, and accessibility requests go to its accessibility session.
// Its displays are the core's, their surfaces its framebuffers mapped
// read-only, their screen callbacks fed by the core's events. Each session
// takes its messages in order on a queue of its own, as a socket's
// connection thread does.
//
// Built into its own library (it needs the device core); link
// tolvane_test_hosted_devices.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "HostedSimulatorPlatform.h"
#include "private/ServedSimDevice.h"
#include "simdevice/DeviceServices.h"
#include "simdevice/VirtualDevice.h"

namespace tolvane::testing {

class HostedVirtualDevice : public priv::ServedSimDevice, public HostedPorts {
public:
    // A core made from `options`, whose folders exist; booted.
    explicit HostedVirtualDevice(simdevice::DeviceOptions options);
    // Ends every connection and session first.
    ~HostedVirtualDevice() override;

    simdevice::VirtualDevice& core() { return *core_; }
    simdevice::DeviceServices& services() { return *services_; }

    // The device shuts down: its state says so and every connection to it
    // ends as invalid, as when the device's program ends.
    void shutDown();

    Uuid udid() const override { return udid_; }
    std::string dataPath() const override;
    std::uint64_t state() const override;
    std::uint32_t lookup(const std::string& service, std::optional<std::string>* error) override;
    void sendAccessibilityRequest(const priv::XpcValue& request, std::shared_ptr<DispatchQueue> queue,
                                  std::function<void(std::optional<priv::XpcValue>)> answer) override;
    std::optional<priv::XpcValue> deviceRequest(const priv::XpcValue& request) override;

    bool ownsPort(std::uint32_t port) const override;
    std::shared_ptr<priv::XpcConnection> connect(std::uint32_t port) override;
    std::optional<int> receive(std::span<const std::uint8_t> message) override;

    struct Session;
    class Connection;

private:
    // The session of one of the platform's own services, opened at first use.
    std::shared_ptr<Session> ownSession(std::shared_ptr<Session>& kept, const char* service);
    void endAll();

    Uuid udid_;
    std::unique_ptr<simdevice::VirtualDevice> core_;
    std::unique_ptr<simdevice::DeviceServices> services_;
    std::atomic<bool> down_{false};
    mutable std::mutex mutex_;
    // The numbers its look-ups gave: the service and the device's own number.
    std::map<std::uint32_t, std::pair<std::string, std::uint32_t>> ports_;
    std::shared_ptr<Session> deviceSession_;
    std::shared_ptr<Session> accessibilitySession_;
    std::vector<std::weak_ptr<Connection>> connections_;
};

}  // namespace tolvane::testing
