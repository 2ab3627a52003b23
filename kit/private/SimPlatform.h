#pragma once
// What the simulator platform offers the simulator device services: the set
// of simulator devices and its change notifications, a device's services,
// displays and framebuffers, typed message connections into a device, raw
// port messages, the legacy input client and the accessibility translator.
//
// The calls are shaped like the platform's own so that the code above reads
// the same on every host. Calls that the platform would answer with an
// exception throw PlatformException; everything else reports through its
// result. One implementation talks to virtual simulator devices over their
// sockets (VirtualPlatform); tests can install another that hosts devices in
// the test process.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "foundation/DispatchQueue.h"
#include "foundation/Uuid.h"
#include "private/PlatformException.h"
#include "private/XpcValue.h"

namespace tolvane::priv {

class AccessibilityTranslation;  // private/AccessibilityTranslation.h

// ---- Typed message connections -------------------------------------------

// What a connection's event handler or a reply handler receives: a message
// (or reply), or one of the two connection errors. An error comes with a
// dictionary holding xpcErrorDescriptionKey.
enum class XpcEvent { message, connectionInvalid, connectionInterrupted };
inline constexpr const char* xpcErrorDescriptionKey = "XPC_ERROR_KEY_DESCRIPTION";

class XpcConnection {
public:
    using Handler = std::function<void(XpcEvent, const XpcValue&)>;
    virtual ~XpcConnection() = default;
    // Both are set before resume(); handlers run on the target queue.
    virtual void setTargetQueue(std::shared_ptr<DispatchQueue> queue) = 0;
    virtual void setEventHandler(Handler handler) = 0;
    virtual void resume() = 0;
    // Ends the connection: pending replies get connectionInvalid, and the
    // event handler gets connectionInvalid once.
    virtual void cancel() = 0;
    virtual void send(const XpcValue& message) = 0;
    // The reply, or the error that ended the wait, arrives on `queue`.
    virtual void sendWithReply(const XpcValue& message, std::shared_ptr<DispatchQueue> queue, Handler reply) = 0;
};

struct XpcEndpoint {
    virtual ~XpcEndpoint() = default;
};

// The three simulator functions of the message library, looked up by name;
// an empty member is one the host does not have.
struct XpcSimFunctions {
    std::function<std::shared_ptr<XpcEndpoint>(std::uint32_t port, int flags)> endpointCreateMachPort4Sim;
    std::function<std::shared_ptr<XpcConnection>(std::shared_ptr<XpcEndpoint>)> connectionCreateFromEndpoint;
    std::function<void(XpcConnection&)> connectionEnableSim2Host4Sim;
};

// ---- Raw port messages ---------------------------------------------------

// Kernel return codes of a port send.
inline constexpr int kernSuccess = 0;
inline constexpr int machSendInvalidDest = 0x10000003;
inline constexpr int machSendTimedOut = 0x10000004;
inline constexpr int machSendMsgTooSmall = 0x10000008;

class MachPorts {
public:
    virtual ~MachPorts() = default;
    // Sends a whole message (its header names the destination port) and
    // gives the kernel's return code. Waits at most `timeout` for room.
    virtual int send(std::span<const std::uint8_t> message, std::chrono::milliseconds timeout) = 0;
    // Gives back a send right that a look-up returned.
    virtual void deallocate(std::uint32_t port) = 0;
};
std::string machErrorString(int kern);  // "(ipc/send) timed out" style
std::uint64_t machAbsoluteTime();       // nanoseconds of the monotonic clock

// ---- Surfaces ------------------------------------------------------------

inline constexpr std::uint32_t pixelFormatBGRA = 0x42475241;  // 'BGRA'

// A framebuffer surface. Reads happen between lockReadOnly and
// unlockReadOnly; the bytes are rows of bytesPerRow, top row first.
class Surface {
public:
    virtual ~Surface() = default;
    virtual int width() const = 0;
    virtual int height() const = 0;
    virtual std::size_t bytesPerRow() const = 0;
    virtual int bytesPerElement() const = 0;
    virtual std::uint32_t pixelFormat() const = 0;
    virtual const std::uint8_t* lockReadOnly() = 0;
    virtual void unlockReadOnly() = 0;
    // Changes whenever the contents change.
    virtual std::uint64_t seed() const = 0;
};

// ---- Devices -------------------------------------------------------------

struct ScreenProperties {
    std::uint32_t uiOrientation = 1;  // 1 portrait, 2 upside down, 3 landscape right, 4 landscape left
    double pixelWidth = 0;
    double pixelHeight = 0;
    double dotPitch = 0;
    std::uint32_t screenID = 0;
};

// One I/O port's display descriptor.
class DisplayDescriptor {
public:
    virtual ~DisplayDescriptor() = default;
    virtual bool respondsToFramebufferSurface() const = 0;
    virtual bool respondsToScreenCallbacks() const = 0;
    virtual std::optional<std::uint16_t> displayClass() const = 0;  // nothing: the port has no state
    virtual std::optional<ScreenProperties> screenProperties() = 0;
    virtual std::shared_ptr<Surface> framebufferSurface() = 0;
    // The callbacks run on `queue` until unregistered with the same UUID. A
    // new registration gets the display's current surface through
    // surfacesChanged at once.
    // surfacesChanged gets null when the new surface isn't one; properties
    // gets nothing when the display's properties are gone.
    virtual void registerScreenCallbacks(const Uuid& uuid, std::shared_ptr<DispatchQueue> queue,
                                         std::function<void()> frame,
                                         std::function<void(std::shared_ptr<Surface>)> surfacesChanged,
                                         std::function<void(std::optional<ScreenProperties>)> properties) = 0;
    virtual void unregisterScreenCallbacks(const Uuid& uuid) = 0;
};

// Device states as the platform numbers them.
enum class DeviceState : std::uint64_t { creating = 0, shutdown = 1, booting = 2, booted = 3, shuttingDown = 4 };

class Device {
public:
    virtual ~Device() = default;
    virtual Uuid udid() const = 0;
    virtual std::string dataPath() const = 0;
    virtual std::uint64_t state() const = 0;
    // The port of a named service inside the device, 0 when it has none
    // (then `error` may hold the platform's description).
    virtual std::uint32_t lookup(const std::string& service, std::optional<std::string>* error) = 0;
    // The device's I/O ports' display descriptors in port order (null for a
    // port without one); nothing when the device has no I/O object.
    virtual std::optional<std::vector<std::shared_ptr<DisplayDescriptor>>> ioPorts() = 0;
    // Asks the device's accessibility server; the answer (nothing when it
    // gave none) arrives on `queue`.
    virtual void sendAccessibilityRequest(const XpcValue& request, std::shared_ptr<DispatchQueue> queue,
                                          std::function<void(std::optional<XpcValue>)> answer) = 0;
};

class DeviceSet {
public:
    virtual ~DeviceSet() = default;
    virtual std::vector<std::shared_ptr<Device>> devices() = 0;
    // The handler gets dictionaries {"notification": name, ...} on `queue`.
    virtual std::uint64_t registerNotificationHandler(std::shared_ptr<DispatchQueue> queue,
                                                      std::function<void(const XpcValue&)> handler) = 0;
    virtual void unregisterNotificationHandler(std::uint64_t token) = 0;
};

class ServiceContext {
public:
    virtual ~ServiceContext() = default;
    // Nothing, with the platform's error when it gives one, when no set.
    virtual std::shared_ptr<DeviceSet> defaultDeviceSet(std::optional<std::string>* error) = 0;
};

// ---- Legacy input client ------------------------------------------------

class LegacyHIDClient {
public:
    virtual ~LegacyHIDClient() = default;
    // Sends one raw input message; `done` gets nothing on success or the
    // failure's description, on `queue`.
    virtual void send(std::vector<std::uint8_t> message, std::shared_ptr<DispatchQueue> queue,
                      std::function<void(std::optional<std::string>)> done) = 0;
};

class SimulatorKit {
public:
    virtual ~SimulatorKit() = default;
    // Loads the kit from `path`: nothing when it loaded, else the loader's
    // message (an empty text when it gave none).
    virtual std::optional<std::string> load(const std::string& path) = 0;
    virtual bool hasLegacyHIDClientClass() = 0;
    // Null when the device refused; may throw PlatformException.
    virtual std::shared_ptr<LegacyHIDClient> createLegacyHIDClient(Device& device) = 0;
};

// ---- The platform ------------------------------------------------------

class SimulatorPlatform {
public:
    virtual ~SimulatorPlatform() = default;
    // Opens the simulator framework at `path`; false when it can't be had.
    virtual bool loadFramework(const std::string& path) = 0;
    virtual bool hasServiceContextClass() = 0;
    // Nothing, with the platform's error when it gives one, when no context.
    virtual std::shared_ptr<ServiceContext> sharedServiceContext(const std::string& developerDir,
                                                                 std::optional<std::string>* error) = 0;
    // Null when the global symbol scope can't be opened.
    virtual const XpcSimFunctions* xpcSimFunctions() = 0;
    virtual MachPorts& machPorts() = 0;
    virtual SimulatorKit& simulatorKit() = 0;
    virtual AccessibilityTranslation& accessibilityTranslation() = 0;
};

// The process's platform: the virtual one unless a test installed another.
std::shared_ptr<SimulatorPlatform> simulatorPlatform();
// Installs `platform` until the guard goes (tests); null installs none, a
// host without the simulator framework.
class ScopedSimulatorPlatform {
public:
    explicit ScopedSimulatorPlatform(std::shared_ptr<SimulatorPlatform> platform);
    ~ScopedSimulatorPlatform();
    ScopedSimulatorPlatform(const ScopedSimulatorPlatform&) = delete;
    ScopedSimulatorPlatform& operator=(const ScopedSimulatorPlatform&) = delete;

private:
    std::optional<std::shared_ptr<SimulatorPlatform>> previous_;
};

}  // namespace tolvane::priv
