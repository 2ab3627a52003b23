/*
 * Plays the simulator platform inside the test process, so code under test meets devices,
 * displays, XPC services, legacy input and Mach ports that a test scripts. A service is reached in
 * steps: a lookup turns its name into a port number, the endpoint function finds the owner of that
 * port, and the connection made from the endpoint hands messages to the service, whose answer goes
 * back on the caller's reply queue. One fault table is shared by the platform's device set, kit,
 * devices and displays, and many of their calls ask it first whether to throw. State is changed
 * under a mutex, while client handlers run on their own queues after it is released or are queued
 * with async.
 */
#include "HostedSimulatorPlatform.h"

#include <algorithm>
#include <cstring>

#include "private/VirtualPorts.h"

namespace tolvane::testing {

using priv::XpcEvent;
using priv::XpcValue;

// ---- Faults ----------------------------------------------------------------

void HostedFaults::raise(const std::string& call, priv::PlatformException exception, int times) {
    std::lock_guard guard(mutex_);
    // A second fault for the same call replaces the first, its remaining count included. With
    // times at 2 the next two checks throw and the third passes; at zero or below the count never
    // runs down, so the fault stays until clear().
    faults_.insert_or_assign(call, Fault{std::move(exception), times});
}

void HostedFaults::clear(const std::string& call) {
    std::lock_guard guard(mutex_);
    faults_.erase(call);
}

void HostedFaults::check(const std::string& call) {
    std::lock_guard guard(mutex_);
    // Counted before the fault is looked for, so calls() includes the calls that threw.
    ++calls_[call];
    auto found = faults_.find(call);
    if (found == faults_.end()) return;
    // Copied out because the next line may erase the entry that holds it.
    auto exception = found->second.exception;
    // Times 2 becomes 1 and the entry stays; 1 becomes 0 and it goes, though this call still
    // throws.
    if (found->second.times > 0 && --found->second.times == 0) faults_.erase(found);
    throw exception;
}

int HostedFaults::calls(const std::string& call) const {
    std::lock_guard guard(mutex_);
    auto found = calls_.find(call);
    return found == calls_.end() ? 0 : found->second;
}

// ---- Surfaces --------------------------------------------------------------

HostedSurface::HostedSurface(int width, int height, int bytesPerElement, std::size_t bytesPerRow,
                             std::uint32_t pixelFormat)
    : width_(width),
      height_(height),
      bytesPerElement_(bytesPerElement),
      bytesPerRow_(bytesPerRow ? bytesPerRow : static_cast<std::size_t>(std::max(width, 0)) * bytesPerElement),
      pixelFormat_(pixelFormat),
      bytes_(bytesPerRow_ * static_cast<std::size_t>(std::max(height, 0))) {}

// Locking keeps nobody out: it counts, so that a test can compare locks with unlocks, and hands
// out the surface's own storage rather than a copy.
const std::uint8_t* HostedSurface::lockReadOnly() {
    ++locks_;
    return bytes_.data();
}

void HostedSurface::unlockReadOnly() { ++unlocks_; }

// Goes through setPixel, so the seed rises once per pixel (by 6 on a 2 by 3 surface) and padding
// bytes at the end of a row stay as they were.
void HostedSurface::fill(std::uint64_t value) {
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x) setPixel(x, y, value);
}

// The caller keeps x and y inside the surface, as nothing here checks them. With 4 bytes per
// element and 64 per row, pixel (3, 2) starts at byte 2 * 64 + 3 * 4 = 140. At most the 8 bytes of
// the value are copied; a wider element keeps its remaining bytes.
void HostedSurface::setPixel(int x, int y, std::uint64_t value) {
    const auto size = static_cast<std::size_t>(std::min(bytesPerElement_, 8));
    std::memcpy(bytes_.data() + static_cast<std::size_t>(y) * bytesPerRow_ +
                    static_cast<std::size_t>(x) * static_cast<std::size_t>(bytesPerElement_),
                &value, size);
    // Moves with every pixel written, so equal seeds mean that no setPixel came between two
    // readings.
    ++seed_;
}

std::uint64_t HostedSurface::pixel(int x, int y) const {
    // Starts at zero because an element of fewer than 8 bytes fills only part of the value.
    std::uint64_t value = 0;
    std::memcpy(&value,
                bytes_.data() + static_cast<std::size_t>(y) * bytesPerRow_ +
                    static_cast<std::size_t>(x) * static_cast<std::size_t>(bytesPerElement_),
                static_cast<std::size_t>(std::min(bytesPerElement_, 8)));
    return value;
}

// ---- Displays --------------------------------------------------------------

HostedDisplay::HostedDisplay(HostedFaults& faults, std::optional<std::uint16_t> displayClass,
                             std::optional<priv::ScreenProperties> properties, std::shared_ptr<priv::Surface> surface)
    : faults_(faults), displayClass_(displayClass), properties_(properties), surface_(std::move(surface)) {}

std::optional<priv::ScreenProperties> HostedDisplay::screenProperties() {
    // Asked before the display's lock is taken, so a scripted fault throws without touching the
    // display's state.
    faults_.check("screenProperties");
    std::lock_guard guard(mutex_);
    return properties_;
}

std::shared_ptr<priv::Surface> HostedDisplay::framebufferSurface() {
    faults_.check("framebufferSurface");
    std::lock_guard guard(mutex_);
    return surface_;
}

// Can fail in two scripted ways, by a fault or by refusesCallbacks, and both come before anything
// is stored, so a failed registration leaves nothing to unregister. The same uuid registered twice
// gives two entries, each of them called.
void HostedDisplay::registerScreenCallbacks(const Uuid& uuid, std::shared_ptr<DispatchQueue> queue,
                                            std::function<void()> frame,
                                            std::function<void(std::shared_ptr<priv::Surface>)> surfacesChanged,
                                            std::function<void(std::optional<priv::ScreenProperties>)> properties) {
    faults_.check("registerScreenCallbacks");
    if (refusesCallbacks) throw *refusesCallbacks;
    // Held over both the reading of the surface and the registration, so a replaceSurface on
    // another thread can't slip between them unnoticed. At worst the new surface is announced
    // twice.
    std::lock_guard guard(mutex_);
    Callbacks callbacks{std::move(queue), std::move(frame), std::move(surfacesChanged), std::move(properties)};
    // A new registration learns the current surface at once.
    if (surface_) callbacks.queue->async([callbacks, surface = surface_] { callbacks.surfacesChanged(surface); });
    registered_.emplace_back(uuid, std::move(callbacks));
}

// Removes every entry with this uuid, and does nothing when there is none. Blocks already queued
// hold copies of the callbacks and still run.
void HostedDisplay::unregisterScreenCallbacks(const Uuid& uuid) {
    faults_.check("unregisterScreenCallbacks");
    std::lock_guard guard(mutex_);
    std::erase_if(registered_, [&](const auto& entry) { return entry.first == uuid; });
}

// Gives a copy, so that the callers can post to the queues without holding the display's lock.
std::vector<HostedDisplay::Callbacks> HostedDisplay::callbacks() const {
    std::lock_guard guard(mutex_);
    std::vector<Callbacks> all;
    for (const auto& [uuid, each] : registered_) all.push_back(each);
    return all;
}

// Announces a frame but draws nothing: a test writes the pixels first, then calls this.
void HostedDisplay::drawFrame() {
    for (auto& each : callbacks()) each.queue->async(each.frame);
}

void HostedDisplay::replaceSurface(std::shared_ptr<priv::Surface> surface) {
    {
        std::lock_guard guard(mutex_);
        // Stored before the callbacks are queued, so one that asks for framebufferSurface() in
        // response doesn't get the old surface. A null surface is announced too, but a later
        // registration then gets no first call.
        surface_ = surface;
    }
    for (auto& each : callbacks()) each.queue->async([each, surface] { each.surfacesChanged(surface); });
}

// Works in the same order as replaceSurface. Registration doesn't announce the properties,
// however, so a client learns the first ones only by asking screenProperties().
void HostedDisplay::changeProperties(std::optional<priv::ScreenProperties> properties) {
    {
        std::lock_guard guard(mutex_);
        properties_ = properties;
    }
    for (auto& each : callbacks()) each.queue->async([each, properties] { each.properties(properties); });
}

// For the test's side: gives what framebufferSurface() gives, but neither counts as a call nor
// trips a fault.
std::shared_ptr<priv::Surface> HostedDisplay::surface() const {
    std::lock_guard guard(mutex_);
    return surface_;
}

std::vector<Uuid> HostedDisplay::registrations() const {
    std::lock_guard guard(mutex_);
    std::vector<Uuid> all;
    for (const auto& entry : registered_) all.push_back(entry.first);
    return all;
}

// ---- Services and connections ---------------------------------------------

HostedService::HostedService(std::string name)
    : name_(std::move(name)), answer_([](const XpcValue&, HostedReply reply) { reply({XpcEvent::message, XpcValue::dictionary()}); }) {}

// Until this is called, a message that wants a reply gets an empty dictionary. The function given
// may keep the HostedReply and use it later; a message already being answered stays with the
// earlier function.
void HostedService::setAnswer(std::function<void(const XpcValue&, HostedReply)> answer) {
    std::lock_guard guard(mutex_);
    answer_ = std::move(answer);
}

std::vector<XpcValue> HostedService::received() const {
    std::lock_guard guard(mutex_);
    return received_;
}

// Records the message first, then answers it outside the lock, so the answer function may itself
// call received() or setAnswer().
void HostedService::receive(const XpcValue& message, std::optional<HostedReply> reply) {
    std::function<void(const XpcValue&, HostedReply)> answer;
    {
        std::lock_guard guard(mutex_);
        received_.push_back(message);
        answer = answer_;
    }
    // A message sent without a reply is only recorded; the answer function doesn't see it.
    if (reply) answer(message, std::move(*reply));
}

// Ties a port number to the device that owns it. The reference is weak, so an endpoint doesn't
// keep a device alive, and it stays empty when nobody owns the port.
struct HostedEndpoint : priv::XpcEndpoint {
    std::weak_ptr<HostedPorts> device;
    std::uint32_t port = 0;
};

// The client's end of a connection to one service. Each request waits in pending_ until either its
// answer or the end of the connection removes it under the lock, so its reply handler runs at most
// once. Only connectionInvalid ends it for good. It must be owned by a shared_ptr, because
// sendWithReply takes a weak reference to itself.
class HostedConnection : public priv::XpcConnection, public std::enable_shared_from_this<HostedConnection> {
public:
    explicit HostedConnection(std::shared_ptr<HostedService> service) : service_(std::move(service)) {}

    void setTargetQueue(std::shared_ptr<DispatchQueue> queue) override {
        std::lock_guard guard(mutex_);
        queue_ = std::move(queue);
    }
    void setEventHandler(Handler handler) override {
        std::lock_guard guard(mutex_);
        handler_ = std::move(handler);
    }
    // Nothing is held back before this call: messages reach the service whether or not the
    // connection was resumed.
    void resume() override {}
    // Takes the same path as a connection lost for good, so waiting replies fail and the event
    // handler hears connectionInvalid.
    void cancel() override { end(XpcEvent::connectionInvalid); }
    // The service receives the message on the caller's thread, before this returns. After the end
    // the message is dropped without a sign.
    void send(const XpcValue& message) override {
        if (isEnded()) return;
        service_->receive(message, std::nullopt);
    }
    void sendWithReply(const XpcValue& message, std::shared_ptr<DispatchQueue> queue, Handler reply) override {
        if (isEnded()) {
            // The reply handler still gets its one call, with the error, so a caller waiting for
            // it isn't left hanging.
            queue->async([reply] { reply(XpcEvent::connectionInvalid, invalidDescription()); });
            return;
        }
        auto pending = std::make_shared<Pending>(Pending{queue, std::move(reply)});
        {
            std::lock_guard guard(mutex_);
            // Must come before the service sees the message: an answer given at once looks for
            // this entry and would be dropped if it weren't there.
            pending_.push_back(pending);
        }
        // Weak, so that a reply the service keeps for later doesn't keep the connection alive;
        // once the connection is gone such a reply does nothing.
        std::weak_ptr<HostedConnection> weak = weak_from_this();
        // A reply the service gives at once reaches the reply queue before
        // the send returns, as a peer in the same process would answer.
        auto answering = std::make_shared<std::atomic<bool>>(true);
        service_->receive(message, HostedReply([weak, pending, answering](HostedAnswer answer) {
            auto self = weak.lock();
            // Claims the request. A second answer to it, or one that comes after the connection
            // became invalid, finds no entry and is ignored.
            if (!self || !self->take(pending)) return;
            auto deliver = [pending, answer] { pending->reply(answer.event, answer.value); };
            // True only until receive() has returned; an answer the service kept for later goes
            // out with async instead.
            if (*answering)
                pending->queue->sync(deliver);
            else
                pending->queue->async(deliver);
        }));
        *answering = false;
    }

    const std::string& serviceName() const { return service_->name(); }

    // The connection ends with `event`; an invalid one fails what waits.
    void end(XpcEvent event) {
        Handler handler;
        std::shared_ptr<DispatchQueue> queue;
        std::vector<std::shared_ptr<Pending>> waiting;
        {
            std::lock_guard guard(mutex_);
            // An invalid connection stays invalid: further events, a second cancel among them, do
            // nothing.
            if (ended_) return;
            // An interruption skips this block, so the connection goes on working and its waiting
            // requests can still be answered.
            if (event == XpcEvent::connectionInvalid) {
                ended_ = true;
                // Emptying the list under the lock means that a late answer no longer finds its
                // request, so nobody is told twice.
                waiting.swap(pending_);
            }
            handler = handler_;
            queue = queue_;
        }
        // Queued ahead of the event, so on a serial queue used for both the failed replies come
        // first and connectionInvalid after them.
        for (auto& each : waiting)
            each->queue->async([each] { each->reply(XpcEvent::connectionInvalid, invalidDescription()); });
        // Without both a handler and a target queue the event isn't delivered, though the
        // connection has ended all the same.
        if (handler && queue)
            queue->async([handler, event] {
                handler(event, event == XpcEvent::connectionInvalid ? invalidDescription() : interruptedDescription());
            });
    }

private:
    struct Pending {
        std::shared_ptr<DispatchQueue> queue;
        Handler reply;
    };
    static XpcValue interruptedDescription() {
        return XpcValue::dictionary({{priv::xpcErrorDescriptionKey, XpcValue::string("Connection interrupted")}});
    }
    static XpcValue invalidDescription() {
        return XpcValue::dictionary({{priv::xpcErrorDescriptionKey, XpcValue::string("Connection invalid")}});
    }
    bool isEnded() const {
        std::lock_guard guard(mutex_);
        return ended_;
    }
    // Finds the request by the identity of its shared pointer. Only one caller gets true for a
    // given request, and that one delivers the reply.
    bool take(const std::shared_ptr<Pending>& pending) {
        std::lock_guard guard(mutex_);
        auto found = std::find(pending_.begin(), pending_.end(), pending);
        if (found == pending_.end()) return false;
        pending_.erase(found);
        return true;
    }

    std::shared_ptr<HostedService> service_;
    mutable std::mutex mutex_;
    std::shared_ptr<DispatchQueue> queue_;
    Handler handler_;
    bool ended_ = false;
    std::vector<std::shared_ptr<Pending>> pending_;
};

// ---- Devices ---------------------------------------------------------------

std::uint32_t newHostedPort() {
    // One counter for the whole process, so services of different devices don't share a number and
    // a port leads to one owner. It starts well above 0, which lookup() returns for "not found".
    static std::atomic<std::uint32_t> next{0x1000};
    return next++;
}

HostedDevice::HostedDevice(HostedFaults& faults, Uuid udid, std::string dataPath)
    : faults_(faults), udid_(udid), dataPath_(std::move(dataPath)) {}

std::uint64_t HostedDevice::state() const {
    faults_.check("state");
    return state_;
}

// Gives the service a fresh port and lifts an earlier refusal of the name, so a test can refuse a
// service first and let it appear later.
std::shared_ptr<HostedService> HostedDevice::addService(const std::string& name) {
    auto service = std::make_shared<HostedService>(name);
    std::lock_guard guard(mutex_);
    servicesByPort_[newHostedPort()] = service;
    refused_.erase(name);
    return service;
}

std::shared_ptr<HostedService> HostedDevice::service(const std::string& name) const {
    std::lock_guard guard(mutex_);
    for (const auto& [port, service] : servicesByPort_)
        if (service->name() == name) return service;
    return nullptr;
}

// A refusal wins over a service that exists under the name: lookup() fails, while service() still
// finds it for the test. Without a description the lookup fails with no error text.
void HostedDevice::refuseService(const std::string& name, std::optional<std::string> description) {
    std::lock_guard guard(mutex_);
    refused_[name] = std::move(description);
}

int HostedDevice::lookups(const std::string& name) const {
    std::lock_guard guard(mutex_);
    auto found = lookups_.find(name);
    return found == lookups_.end() ? 0 : found->second;
}

// Returns 0 on failure. A refused name also sets the error, if the caller passed one; an unknown
// name leaves it untouched. Both count in lookups(), but a call that a fault stopped doesn't.
std::uint32_t HostedDevice::lookup(const std::string& name, std::optional<std::string>* error) {
    faults_.check("lookup");
    std::lock_guard guard(mutex_);
    ++lookups_[name];
    if (auto refused = refused_.find(name); refused != refused_.end()) {
        if (error) *error = refused->second;
        return 0;
    }
    for (const auto& [port, service] : servicesByPort_)
        if (service->name() == name) return port;
    return 0;
}

std::optional<std::vector<std::shared_ptr<priv::DisplayDescriptor>>> HostedDevice::ioPorts() {
    faults_.check("ioPorts");
    std::lock_guard guard(mutex_);
    // Every read counts, which lets displays appear late: with portsHiddenFor_ at 2, the first two
    // reads give an empty list and the third gives the ports. No IO at all is a different answer,
    // nullopt.
    ++portReads_;
    if (!hasIO_) return std::nullopt;
    if (portReads_ <= portsHiddenFor_) return std::vector<std::shared_ptr<priv::DisplayDescriptor>>{};
    return ports_;
}

void HostedDevice::sendAccessibilityRequest(const XpcValue&, std::shared_ptr<DispatchQueue> queue,
                                            std::function<void(std::optional<XpcValue>)> answer) {
    // Answers with nothing, but on the caller's queue and not from inside the call.
    queue->async([answer] { answer(std::nullopt); });
}

void HostedDevice::addPort(std::shared_ptr<priv::DisplayDescriptor> descriptor) {
    std::lock_guard guard(mutex_);
    ports_.push_back(std::move(descriptor));
}

std::shared_ptr<HostedService> HostedDevice::serviceOnPort(std::uint32_t port) const {
    std::lock_guard guard(mutex_);
    auto found = servicesByPort_.find(port);
    return found == servicesByPort_.end() ? nullptr : found->second;
}

std::shared_ptr<priv::XpcConnection> HostedDevice::connect(std::uint32_t port) {
    // Looked up before the lock below, since serviceOnPort takes the same mutex itself.
    auto service = serviceOnPort(port);
    if (!service) return nullptr;
    auto connection = std::make_shared<HostedConnection>(service);
    std::lock_guard guard(mutex_);
    // Kept as a weak reference: the client owns the connection, and one it has let go is skipped
    // in endConnections.
    connections_.push_back(connection);
    return connection;
}

// Ends the open connections to the service of this name. The service itself stays registered, so a
// client can connect to its port again afterwards.
void HostedDevice::endConnections(const std::string& service, XpcEvent event) {
    std::vector<std::shared_ptr<HostedConnection>> open;
    {
        std::lock_guard guard(mutex_);
        for (auto& weak : connections_)
            if (auto each = weak.lock(); each && each->serviceName() == service) open.push_back(each);
    }
    // Done outside the device's lock, on strong references that keep each connection alive until
    // it has ended.
    for (auto& each : open) each->end(event);
}

// ---- The device set -------------------------------------------------------

std::vector<std::shared_ptr<priv::Device>> HostedDeviceSet::devices() {
    faults_.check("devices");
    std::lock_guard guard(mutex_);
    return devices_;
}

std::uint64_t HostedDeviceSet::registerNotificationHandler(std::shared_ptr<DispatchQueue> queue,
                                                           std::function<void(const XpcValue&)> handler) {
    faults_.check("registerNotificationHandler");
    std::lock_guard guard(mutex_);
    const auto token = nextToken_++;
    handlers_[token] = {std::move(queue), std::move(handler)};
    return token;
}

// An unknown token is ignored. A post() that has already copied the handlers may still call this
// one once more.
void HostedDeviceSet::unregisterNotificationHandler(std::uint64_t token) {
    faults_.check("unregisterNotificationHandler");
    std::lock_guard guard(mutex_);
    handlers_.erase(token);
}

void HostedDeviceSet::add(std::shared_ptr<priv::Device> device) {
    std::lock_guard guard(mutex_);
    devices_.push_back(std::move(device));
}

// Returns only when every handler has run, so a test can check the effects straight away. The
// handlers run without the set's lock and may register or unregister.
void HostedDeviceSet::post(const XpcValue& notification) {
    std::vector<std::pair<std::shared_ptr<DispatchQueue>, std::function<void(const XpcValue&)>>> handlers;
    {
        std::lock_guard guard(mutex_);
        for (const auto& [token, entry] : handlers_) handlers.push_back(entry);
    }
    for (auto& entry : handlers) entry.first->sync([&] { entry.second(notification); });
}

std::size_t HostedDeviceSet::handlers() const {
    std::lock_guard guard(mutex_);
    return handlers_.size();
}

// ---- Legacy input ---------------------------------------------------------

void HostedLegacyHIDClient::send(std::vector<std::uint8_t> message, std::shared_ptr<DispatchQueue> queue,
                                 std::function<void(std::optional<std::string>)> done) {
    std::optional<std::string> outcome;
    {
        std::lock_guard guard(mutex_);
        // A message that raises isn't recorded, whereas a refused one is recorded and its refusal
        // text goes to `done`.
        if (raises) throw *raises;
        sent_.push_back(std::move(message));
        outcome = refusal;
    }
    queue->async([done, outcome] { done(outcome); });
}

std::vector<std::vector<std::uint8_t>> HostedLegacyHIDClient::sent() const {
    std::lock_guard guard(mutex_);
    return sent_;
}

std::optional<std::string> HostedSimulatorKit::load(const std::string& path) {
    // Recorded even when the load is scripted to fail.
    loadedPaths.push_back(path);
    return loadFailure;
}

std::shared_ptr<priv::LegacyHIDClient> HostedSimulatorKit::createLegacyHIDClient(priv::Device&) {
    faults_.check("createLegacyHIDClient");
    // A null client is a failure of its own, apart from a fault that throws. Otherwise every call
    // returns the same client, whose sent() then holds the messages of all users in order.
    if (refusesClient) return nullptr;
    return client;
}

// Records every message, then lets the owner of its destination port handle it. The owner's result
// wins; with no destination, no owner or no result from the owner, the preset answer as it stood
// at the time of sending is returned.
int HostedMachPorts::send(std::span<const std::uint8_t> message, std::chrono::milliseconds) {
    std::shared_ptr<HostedPorts> receiver;
    int given;
    {
        std::lock_guard guard(mutex);
        sent.emplace_back(message.begin(), message.end());
        given = answer;
        if (auto port = priv::machDestination(message))
            for (auto& owner : owners)
                if (owner->ownsPort(*port)) receiver = owner;
    }
    // Called after the lock is released, so the receiver may use the ports again while it handles
    // the message.
    if (receiver)
        if (auto kern = receiver->receive(message)) return *kern;
    return given;
}

void HostedMachPorts::deallocate(std::uint32_t port) {
    std::lock_guard guard(mutex);
    deallocated.push_back(port);
}

// ---- The platform ---------------------------------------------------------

struct HostedSimulatorPlatform::Context : priv::ServiceContext {
    // A plain pointer, set in the platform's constructor: a context handed out must not be used
    // once the platform is gone.
    HostedSimulatorPlatform* platform = nullptr;
    std::shared_ptr<priv::DeviceSet> defaultDeviceSet(std::optional<std::string>* error) override {
        // Read on each call, so a test can take the device set away or bring it back after the
        // context was fetched.
        if (!platform->hasDeviceSet) {
            if (error) *error = platform->deviceSetError;
            return nullptr;
        }
        return platform->set;
    }
};

HostedSimulatorPlatform::HostedSimulatorPlatform()
    : set(std::make_shared<HostedDeviceSet>(faults)), kit(faults), context_(std::make_shared<Context>()) {
    context_->platform = this;
    functions_.endpointCreateMachPort4Sim = [this](std::uint32_t port, int) -> std::shared_ptr<priv::XpcEndpoint> {
        // Counts the attempts that are told to fail as well.
        ++endpointsMade_;
        if (endpointsFail) return nullptr;
        // Made even for a port nobody owns; the failure then shows one step later, when the
        // connection function returns null.
        auto endpoint = std::make_shared<HostedEndpoint>();
        endpoint->port = port;
        std::lock_guard guard(mach.mutex);
        for (auto& owner : mach.owners)
            if (owner->ownsPort(port)) endpoint->device = owner;
        return endpoint;
    };
    functions_.connectionCreateFromEndpoint =
        [](std::shared_ptr<priv::XpcEndpoint> endpoint) -> std::shared_ptr<priv::XpcConnection> {
        // A null endpoint, one of another type and one whose device is gone all end in a null
        // connection.
        auto hosted = std::dynamic_pointer_cast<HostedEndpoint>(endpoint);
        auto device = hosted ? hosted->device.lock() : nullptr;
        return device ? device->connect(hosted->port) : nullptr;
    };
    // Does nothing, but has to be there: an empty entry stands for a function the system lacks, as
    // removeXpcFunction arranges.
    functions_.connectionEnableSim2Host4Sim = [](priv::XpcConnection&) {};
}

HostedSimulatorPlatform::~HostedSimulatorPlatform() = default;

bool HostedSimulatorPlatform::loadFramework(const std::string& path) {
    loadedFrameworks.push_back(path);
    return loads;
}

std::shared_ptr<priv::ServiceContext> HostedSimulatorPlatform::sharedServiceContext(const std::string& developerDir,
                                                                                    std::optional<std::string>* error) {
    // The folder is only noted; whichever is asked for, the same context comes back.
    contextFolders.push_back(developerDir);
    if (!hasContext) {
        if (error) *error = contextError;
        return nullptr;
    }
    return context_;
}

const priv::XpcSimFunctions* HostedSimulatorPlatform::xpcSimFunctions() {
    // Null stands for having none of the functions, while removeXpcFunction takes away single
    // ones.
    return globalScope ? &functions_ : nullptr;
}

// Changes the table that xpcSimFunctions() points to, so a pointer fetched earlier sees the gap
// too. Other names are ignored.
void HostedSimulatorPlatform::removeXpcFunction(const std::string& name) {
    if (name == "xpc_endpoint_create_mach_port_4sim") functions_.endpointCreateMachPort4Sim = nullptr;
    if (name == "xpc_connection_create_from_endpoint") functions_.connectionCreateFromEndpoint = nullptr;
    if (name == "xpc_connection_enable_sim2host_4sim") functions_.connectionEnableSim2Host4Sim = nullptr;
}

priv::AccessibilityTranslation& HostedSimulatorPlatform::accessibilityTranslation() {
    if (translation) return *translation;
    throw priv::PlatformException("NSGenericException", "no accessibility translation in the hosted platform");
}

std::shared_ptr<HostedDevice> HostedSimulatorPlatform::addDevice(Uuid udid, std::string dataPath) {
    auto device = std::make_shared<HostedDevice>(faults, udid, std::move(dataPath));
    // The one object serves both as the device the set lists and as the owner of its ports.
    addDevice(device, device);
    return device;
}

void HostedSimulatorPlatform::addDevice(std::shared_ptr<priv::Device> device, std::shared_ptr<HostedPorts> ports) {
    {
        std::lock_guard guard(mach.mutex);
        // Comes before the device joins the set, so whoever finds the device there can already
        // reach its ports.
        mach.owners.push_back(std::move(ports));
    }
    set->add(std::move(device));
}

std::shared_ptr<HostedDisplay> HostedSimulatorPlatform::addDisplay(HostedDevice& device, int width, int height,
                                                                   std::uint16_t displayClass, std::uint32_t screenID) {
    priv::ScreenProperties properties;
    properties.pixelWidth = width;
    properties.pixelHeight = height;
    properties.dotPitch = 1.0 / 460;
    properties.screenID = screenID;
    // The surface is made in the same size as the properties say. Later changes to one don't alter
    // the other.
    auto display = std::make_shared<HostedDisplay>(faults, displayClass, properties,
                                                   std::make_shared<HostedSurface>(width, height));
    device.addPort(display);
    return display;
}

}  // namespace tolvane::testing
