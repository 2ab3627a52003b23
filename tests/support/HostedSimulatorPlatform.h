#pragma once
// A simulator platform that lives inside the test process: a device set of
// hosted devices, their displays and surfaces, services that answer typed
// messages, raw port messages, the legacy input client, and hooks that make
// any named call raise a platform exception, drop or hold replies, take the
// message functions away, refuse to load, or fire device-set notifications.
// Besides these scripted devices it can host real virtual device cores
// (HostedVirtualDevice.h). Install it with priv::ScopedSimulatorPlatform.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "private/SimPlatform.h"

namespace tolvane::testing {

// Calls by name that raise a platform exception instead of answering.
class HostedFaults {
public:
    // The next `times` calls named `call` raise (every later one when
    // `times` is negative).
    void raise(const std::string& call, priv::PlatformException exception, int times = -1);
    void clear(const std::string& call);
    // Throws when a fault is set for `call`; counts every call.
    void check(const std::string& call);
    int calls(const std::string& call) const;

private:
    struct Fault {
        priv::PlatformException exception;
        int times;
    };
    mutable std::mutex mutex_;
    std::map<std::string, Fault> faults_;
    std::map<std::string, int> calls_;
};

// A picture in memory, 'BGRA' unless told otherwise.
class HostedSurface : public priv::Surface {
public:
    HostedSurface(int width, int height, int bytesPerElement = 4, std::size_t bytesPerRow = 0,
                  std::uint32_t pixelFormat = priv::pixelFormatBGRA);
    int width() const override { return width_; }
    int height() const override { return height_; }
    std::size_t bytesPerRow() const override { return bytesPerRow_; }
    int bytesPerElement() const override { return bytesPerElement_; }
    std::uint32_t pixelFormat() const override { return pixelFormat_; }
    const std::uint8_t* lockReadOnly() override;
    void unlockReadOnly() override;
    std::uint64_t seed() const override { return seed_; }

    // Writes the low bytesPerElement bytes of `value` at every pixel, or at one.
    void fill(std::uint64_t value);
    void setPixel(int x, int y, std::uint64_t value);
    std::uint64_t pixel(int x, int y) const;
    int locks() const { return locks_; }
    int unlocks() const { return unlocks_; }

private:
    int width_, height_, bytesPerElement_;
    std::size_t bytesPerRow_;
    std::uint32_t pixelFormat_;
    std::vector<std::uint8_t> bytes_;
    std::atomic<std::uint64_t> seed_{1};
    std::atomic<int> locks_{0}, unlocks_{0};
};

class HostedDisplay : public priv::DisplayDescriptor {
public:
    HostedDisplay(HostedFaults& faults, std::optional<std::uint16_t> displayClass,
                  std::optional<priv::ScreenProperties> properties, std::shared_ptr<priv::Surface> surface);

    bool respondsToFramebufferSurface() const override { return framebufferSelector; }
    bool respondsToScreenCallbacks() const override { return callbacksSelector; }
    std::optional<std::uint16_t> displayClass() const override { return displayClass_; }
    std::optional<priv::ScreenProperties> screenProperties() override;
    std::shared_ptr<priv::Surface> framebufferSurface() override;
    void registerScreenCallbacks(const Uuid& uuid, std::shared_ptr<DispatchQueue> queue, std::function<void()> frame,
                                 std::function<void(std::shared_ptr<priv::Surface>)> surfacesChanged,
                                 std::function<void(std::optional<priv::ScreenProperties>)> properties) override;
    // A registration gets the current surface through surfacesChanged at once.
    void unregisterScreenCallbacks(const Uuid& uuid) override;

    bool framebufferSelector = true;
    bool callbacksSelector = true;
    // Registering callbacks on this display raises this.
    std::optional<priv::PlatformException> refusesCallbacks;

    // What the display does, each reaching the registered callbacks on
    // their queues.
    void drawFrame();
    void replaceSurface(std::shared_ptr<priv::Surface> surface);
    void changeProperties(std::optional<priv::ScreenProperties> properties);
    std::shared_ptr<priv::Surface> surface() const;
    std::vector<Uuid> registrations() const;

private:
    struct Callbacks {
        std::shared_ptr<DispatchQueue> queue;
        std::function<void()> frame;
        std::function<void(std::shared_ptr<priv::Surface>)> surfacesChanged;
        std::function<void(std::optional<priv::ScreenProperties>)> properties;
    };
    std::vector<Callbacks> callbacks() const;

    HostedFaults& faults_;
    std::optional<std::uint16_t> displayClass_;
    mutable std::mutex mutex_;
    std::optional<priv::ScreenProperties> properties_;
    std::shared_ptr<priv::Surface> surface_;
    std::vector<std::pair<Uuid, Callbacks>> registered_;
};

// What a hosted service sends back for one request.
struct HostedAnswer {
    priv::XpcEvent event = priv::XpcEvent::message;
    priv::XpcValue value;
};
using HostedReply = std::function<void(HostedAnswer)>;

// A service inside a hosted device: it records every message and answers
// requests through `answer`, which may reply at once, later, or never.
class HostedService {
public:
    explicit HostedService(std::string name);
    const std::string& name() const { return name_; }
    // The default answers every request with an empty dictionary.
    void setAnswer(std::function<void(const priv::XpcValue& request, HostedReply reply)> answer);
    std::vector<priv::XpcValue> received() const;
    void receive(const priv::XpcValue& message, std::optional<HostedReply> reply);

private:
    std::string name_;
    mutable std::mutex mutex_;
    std::function<void(const priv::XpcValue&, HostedReply)> answer_;
    std::vector<priv::XpcValue> received_;
};

class HostedConnection;

// A port number for a service inside a hosted device: each is new in the
// process, as port names are the task's own.
std::uint32_t newHostedPort();

// What the hosted platform's message functions and raw sends reach inside
// one device: the ports its look-ups gave.
class HostedPorts {
public:
    virtual ~HostedPorts() = default;
    virtual bool ownsPort(std::uint32_t port) const = 0;
    // A connection to the service behind one of its ports; null when none.
    virtual std::shared_ptr<priv::XpcConnection> connect(std::uint32_t port) = 0;
    // The kernel's return code of a raw message to one of its ports; nothing
    // when the device takes no raw messages (the platform answers then).
    virtual std::optional<int> receive(std::span<const std::uint8_t>) { return std::nullopt; }
};

class HostedDevice : public priv::Device, public HostedPorts {
public:
    HostedDevice(HostedFaults& faults, Uuid udid, std::string dataPath);

    Uuid udid() const override {
        faults_.check("udid");
        return udid_;
    }
    std::string dataPath() const override { return dataPath_; }
    std::uint64_t state() const override;
    std::uint32_t lookup(const std::string& service, std::optional<std::string>* error) override;
    std::optional<std::vector<std::shared_ptr<priv::DisplayDescriptor>>> ioPorts() override;
    void sendAccessibilityRequest(const priv::XpcValue& request, std::shared_ptr<DispatchQueue> queue,
                                  std::function<void(std::optional<priv::XpcValue>)> answer) override;

    void setState(std::uint64_t state) { state_ = state; }
    // A display on the next I/O port (null: a port without a descriptor).
    void addPort(std::shared_ptr<priv::DisplayDescriptor> descriptor);
    void removeIO() { hasIO_ = false; }
    // Displays that appear only after `reads` reads of the ports.
    void showPortsAfter(int reads) { portsHiddenFor_ = reads; }
    int portReads() const { return portReads_; }

    std::shared_ptr<HostedService> addService(const std::string& name);
    std::shared_ptr<HostedService> service(const std::string& name) const;
    // A look-up of `name` fails, with `description` as the platform's error.
    void refuseService(const std::string& name, std::optional<std::string> description);
    int lookups(const std::string& name) const;

    // Every open connection to `service` ends: its handler gets the event,
    // and an invalid connection fails its pending replies.
    void endConnections(const std::string& service, priv::XpcEvent event);

    // The platform side of the port table.
    std::shared_ptr<HostedService> serviceOnPort(std::uint32_t port) const;
    bool ownsPort(std::uint32_t port) const override { return serviceOnPort(port) != nullptr; }
    std::shared_ptr<priv::XpcConnection> connect(std::uint32_t port) override;

private:
    HostedFaults& faults_;
    Uuid udid_;
    std::string dataPath_;
    std::atomic<std::uint64_t> state_{3};
    mutable std::mutex mutex_;
    bool hasIO_ = true;
    int portsHiddenFor_ = 0;
    std::atomic<int> portReads_{0};
    std::vector<std::shared_ptr<priv::DisplayDescriptor>> ports_;
    std::map<std::uint32_t, std::shared_ptr<HostedService>> servicesByPort_;
    std::map<std::string, std::optional<std::string>> refused_;
    std::map<std::string, int> lookups_;
    std::vector<std::weak_ptr<HostedConnection>> connections_;
};

class HostedDeviceSet : public priv::DeviceSet {
public:
    explicit HostedDeviceSet(HostedFaults& faults) : faults_(faults) {}
    std::vector<std::shared_ptr<priv::Device>> devices() override;
    std::uint64_t registerNotificationHandler(std::shared_ptr<DispatchQueue> queue,
                                              std::function<void(const priv::XpcValue&)> handler) override;
    void unregisterNotificationHandler(std::uint64_t token) override;

    void add(std::shared_ptr<priv::Device> device);
    // Hands `notification` to every registered handler on its queue, and
    // returns when they have run.
    void post(const priv::XpcValue& notification);
    std::size_t handlers() const;

private:
    HostedFaults& faults_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<priv::Device>> devices_;
    std::uint64_t nextToken_ = 1;
    std::map<std::uint64_t, std::pair<std::shared_ptr<DispatchQueue>, std::function<void(const priv::XpcValue&)>>>
        handlers_;
};

class HostedLegacyHIDClient : public priv::LegacyHIDClient {
public:
    void send(std::vector<std::uint8_t> message, std::shared_ptr<DispatchQueue> queue,
              std::function<void(std::optional<std::string>)> done) override;
    std::vector<std::vector<std::uint8_t>> sent() const;
    // What the next completions report (nothing: success).
    std::optional<std::string> refusal;
    // Sending raises this instead.
    std::optional<priv::PlatformException> raises;

private:
    mutable std::mutex mutex_;
    std::vector<std::vector<std::uint8_t>> sent_;
};

class HostedSimulatorKit : public priv::SimulatorKit {
public:
    explicit HostedSimulatorKit(HostedFaults& faults) : faults_(faults) {}
    std::optional<std::string> load(const std::string& path) override;
    bool hasLegacyHIDClientClass() override { return hasClientClass; }
    std::shared_ptr<priv::LegacyHIDClient> createLegacyHIDClient(priv::Device& device) override;

    std::optional<std::string> loadFailure;  // the loader's message when loading fails
    bool hasClientClass = true;
    bool refusesClient = false;
    std::vector<std::string> loadedPaths;
    std::shared_ptr<HostedLegacyHIDClient> client = std::make_shared<HostedLegacyHIDClient>();

private:
    HostedFaults& faults_;
};

// Records every raw message; one to a port of a device that takes raw
// messages goes to it, every other gets `answer`.
class HostedMachPorts : public priv::MachPorts {
public:
    int send(std::span<const std::uint8_t> message, std::chrono::milliseconds timeout) override;
    void deallocate(std::uint32_t port) override;
    // The devices whose ports there are, under `mutex`.
    std::vector<std::shared_ptr<HostedPorts>> owners;
    int answer = priv::kernSuccess;
    std::vector<std::vector<std::uint8_t>> sent;
    std::vector<std::uint32_t> deallocated;
    std::mutex mutex;
};

class HostedSimulatorPlatform : public priv::SimulatorPlatform {
public:
    HostedSimulatorPlatform();
    ~HostedSimulatorPlatform() override;

    bool loadFramework(const std::string& path) override;
    bool hasServiceContextClass() override { return serviceContextClass; }
    std::shared_ptr<priv::ServiceContext> sharedServiceContext(const std::string& developerDir,
                                                               std::optional<std::string>* error) override;
    const priv::XpcSimFunctions* xpcSimFunctions() override;
    priv::MachPorts& machPorts() override { return mach; }
    priv::SimulatorKit& simulatorKit() override { return kit; }
    // `translation`, else a platform exception.
    priv::AccessibilityTranslation& accessibilityTranslation() override;

    // Switches of the framework itself.
    bool loads = true;
    bool serviceContextClass = true;
    bool hasContext = true;
    std::optional<std::string> contextError;
    bool hasDeviceSet = true;
    std::optional<std::string> deviceSetError;
    bool globalScope = true;  // false: the message functions can't even be looked up
    // Takes one of the three functions away ("xpc_endpoint_create_mach_port_4sim", ...).
    void removeXpcFunction(const std::string& name);
    // The endpoint or connection functions give nothing.
    bool endpointsFail = false;

    // A booted device with one display of `width` x `height` showing a
    // uniform picture, and no services.
    std::shared_ptr<HostedDevice> addDevice(Uuid udid = Uuid::random(), std::string dataPath = "/tmp/hosted");
    std::shared_ptr<HostedDisplay> addDisplay(HostedDevice& device, int width = 40, int height = 80,
                                              std::uint16_t displayClass = 0, std::uint32_t screenID = 1);
    // Puts a device in the set whose ports are `ports`.
    void addDevice(std::shared_ptr<priv::Device> device, std::shared_ptr<HostedPorts> ports);
    // The accessibility translator; none by default.
    std::shared_ptr<priv::AccessibilityTranslation> translation;

    HostedFaults faults;
    std::shared_ptr<HostedDeviceSet> set;
    HostedMachPorts mach;
    HostedSimulatorKit kit;
    std::vector<std::string> loadedFrameworks;
    std::vector<std::string> contextFolders;
    int endpointsMade() const { return endpointsMade_; }

private:
    struct Context;
    std::shared_ptr<Context> context_;
    priv::XpcSimFunctions functions_;
    std::atomic<int> endpointsMade_{0};
};

// A hosted platform installed as the process's for the object's lifetime.
struct InstalledHostedPlatform {
    std::shared_ptr<HostedSimulatorPlatform> platform = std::make_shared<HostedSimulatorPlatform>();
    priv::ScopedSimulatorPlatform installed{platform};
};

}  // namespace tolvane::testing
