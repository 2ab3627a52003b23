/*
 * Runs a device core's services inside the process, behind the same connections and ports a client
 * would use. lookup() gives a number for a service, connect() turns that number into a Connection
 * with a Session of its own, and receive() passes a raw message on to the device's own port.
 * Messages sent on a connection run on its session's queue, and replies are posted to the queue
 * the caller named. mutex_ guards the port table, the connection list and the two kept sessions,
 * while each Session has its own mutex for its open and ended state.
 */
#include "HostedVirtualDevice.h"

#include "private/VirtualDeviceProtocol.h"
#include "private/VirtualPorts.h"

namespace tolvane::testing {

using priv::XpcEvent;
using priv::XpcValue;
namespace vd = priv::virtualdevice;

namespace {

XpcValue hostedErrorDictionary(const std::string& description) {
    return XpcValue::dictionary({{priv::xpcErrorDescriptionKey, XpcValue::string(description)}});
}

}  // namespace

// One client's session of one service, taking its messages in order on a
// queue of its own, as a socket's connection thread does.
struct HostedVirtualDevice::Session {
    // The queue's name reads this->service because the parameter of the same name has already been
    // moved from. That works only while the member service is declared before queue.
    Session(simdevice::DeviceServices& services, std::string service)
        : services(services),
          service(std::move(service)),
          queue(std::make_shared<DispatchQueue>("tolvane.hosted." + this->service)) {}

    // Opens the session the first time: why the device refused it, else
    // nothing (and nothing at every later call).
    std::optional<std::string> open(simdevice::EventSink events) {
        std::lock_guard guard(mutex);
        if (opened) return std::nullopt;
        // Set before the outcome is known, so a refused service isn't tried again at the next
        // send.
        opened = true;
        std::string refusal;
        session = services.open(service, std::move(events), &refusal);
        if (session) return std::nullopt;
        // A refusal counts as the end: a later end() returns false, and the event handler isn't
        // told a second time.
        ended = true;
        return refusal;
    }

    // What the session made of a message or request; nothing when it isn't
    // open.
    std::optional<simdevice::ServiceOutcome> take(const XpcValue& message, bool request) {
        // Held while the message is served, so an end() from another thread waits for it instead
        // of destroying the session under it.
        std::lock_guard guard(mutex);
        if (!session) return std::nullopt;
        return simdevice::serveMessage(*session, service, message, request);
    }

    // The session goes, and with it what it registered; true the first time.
    bool end() {
        // Declared before the guard and so destroyed after it: the service session's destructor
        // runs with the mutex released.
        std::unique_ptr<simdevice::ServiceSession> gone;
        std::lock_guard guard(mutex);
        if (ended && !session) return false;
        // Marking it opened as well keeps a later open() from starting a session that was ended
        // before its first use.
        opened = ended = true;
        gone = std::move(session);
        return true;
    }

    // Queued work can keep a Session alive longer than the device that owns the services. An ended
    // session no longer uses this reference, which is why the device ends them all in its
    // destructor.
    simdevice::DeviceServices& services;
    const std::string service;
    const std::shared_ptr<DispatchQueue> queue;
    // Guards session, opened and ended.
    std::mutex mutex;
    std::unique_ptr<simdevice::ServiceSession> session;
    bool opened = false;
    bool ended = false;
};

// A connection to one service: the session opens at resume() (or the first
// send); a refused service, a shutdown or cancel() end it, and then every
// reply still awaited and the event handler (once) get connectionInvalid.
// An error the session gives a request reaches its reply handler as
// connectionInterrupted with the session's description.
class HostedVirtualDevice::Connection : public priv::XpcConnection {
public:
    explicit Connection(std::shared_ptr<Session> session)
        : session_(std::move(session)), events_(std::make_shared<Events>()) {}
    ~Connection() override { end(); }

    void setTargetQueue(std::shared_ptr<DispatchQueue> queue) override {
        std::lock_guard guard(events_->mutex);
        events_->queue = std::move(queue);
    }
    void setEventHandler(Handler handler) override {
        std::lock_guard guard(events_->mutex);
        events_->handler = std::move(handler);
    }
    void resume() override { open(); }
    void cancel() override { end(); }

    void send(const XpcValue& message) override {
        open();
        // The task holds the session and not the connection, so it can still run after the
        // connection is gone; take() then does nothing.
        session_->queue->async([session = session_, message] { session->take(message, false); });
    }

    void sendWithReply(const XpcValue& message, std::shared_ptr<DispatchQueue> queue, Handler reply) override {
        open();
        session_->queue->async([session = session_, message, queue = std::move(queue), reply = std::move(reply)] {
            auto outcome = session->take(message, true);
            // The starting values stand for take() returning nothing, as it does when the session
            // was refused or has ended.
            XpcEvent event = XpcEvent::connectionInvalid;
            XpcValue value = hostedErrorDictionary("Connection invalid");
            if (outcome && outcome->reply) {
                event = XpcEvent::message;
                value = std::move(*outcome->reply);
            } else if (outcome) {
                event = XpcEvent::connectionInterrupted;
                value = hostedErrorDictionary(outcome->errorDescription);
            }
            // Unlike the event handler, a reply has no fallback queue, so the caller must pass
            // one.
            queue->async([reply, event, value] { reply(event, value); });
        });
    }

    // Ends the connection once; the event handler hears of it.
    void end() {
        if (!session_->end()) return;
        Events::deliver(events_, XpcEvent::connectionInvalid, hostedErrorDictionary("Connection invalid"));
    }

private:
    // Kept apart from the connection so that a delivery needs only this object, even while the
    // connection is being destroyed.
    struct Events {
        std::mutex mutex;
        std::shared_ptr<DispatchQueue> queue;
        Handler handler;

        static void deliver(const std::shared_ptr<Events>& events, XpcEvent event, const XpcValue& value) {
            std::shared_ptr<DispatchQueue> queue;
            Handler handler;
            {
                // The queue and handler are copied under the lock and used after it, so a handler
                // may set a new handler or queue itself.
                std::lock_guard guard(events->mutex);
                queue = events->queue;
                handler = events->handler;
            }
            // An event that finds no handler is dropped, not kept, so the handler has to be set
            // before resume().
            if (!handler) return;
            auto call = [handler, event, value] { handler(event, value); };
            if (queue)
                queue->async(call);
            else
                DispatchQueue::global().async(call);
        }
    };

    void open() {
        // The sink holds the events weakly, so that the service session doesn't keep the handler
        // and what it captured alive.
        std::weak_ptr<Events> events = events_;
        auto refused = session_->open([events](XpcValue event) {
            if (auto live = events.lock()) Events::deliver(live, XpcEvent::message, event);
        });
        if (refused) Events::deliver(events_, XpcEvent::connectionInvalid, hostedErrorDictionary("Connection invalid"));
    }

    std::shared_ptr<Session> session_;
    std::shared_ptr<Events> events_;
};

// udid_ has to be initialised before core_, which takes the options by move. An identifier that
// doesn't parse is replaced by a random one here.
HostedVirtualDevice::HostedVirtualDevice(simdevice::DeviceOptions options)
    : udid_(Uuid::parse(options.udid).value_or(Uuid::random())),
      core_(std::make_unique<simdevice::VirtualDevice>(std::move(options))),
      services_(std::make_unique<simdevice::DeviceServices>(*core_)) {}

// What is still queued finds every session ended.
HostedVirtualDevice::~HostedVirtualDevice() { endAll(); }

std::string HostedVirtualDevice::dataPath() const { return core_->options().dataPath.string(); }

std::uint64_t HostedVirtualDevice::state() const { return services_->state(); }

void HostedVirtualDevice::shutDown() {
    services_->setState(static_cast<std::uint64_t>(priv::DeviceState::shutdown));
    // Set before endAll() takes mutex_. A connect() that had the lock earlier has its connection
    // in the list and is ended below; one that gets it later sees down_ and starts out ended.
    down_ = true;
    endAll();
}

// Collects strong references under mutex_ and ends them after releasing it, since ending a session
// may wait for a message still being served. The kept sessions stay in their members, so later
// requests find them ended rather than opening new ones.
void HostedVirtualDevice::endAll() {
    std::vector<std::shared_ptr<Connection>> open;
    std::vector<std::shared_ptr<Session>> own;
    {
        std::lock_guard guard(mutex_);
        for (auto& weak : connections_)
            if (auto each = weak.lock()) open.push_back(std::move(each));
        connections_.clear();
        for (auto* kept : {&deviceSession_, &accessibilitySession_})
            if (*kept) own.push_back(*kept);
    }
    for (auto& each : open) each->end();
    for (auto& each : own) each->end();
}

std::shared_ptr<HostedVirtualDevice::Session> HostedVirtualDevice::ownSession(std::shared_ptr<Session>& kept,
                                                                              const char* service) {
    std::lock_guard guard(mutex_);
    if (!kept) {
        // With down_ set the session isn't opened at all. That case and a refusal both leave a
        // kept session whose take() returns nothing.
        kept = std::make_shared<Session>(*services_, service);
        // The device service's events are its screen callbacks'.
        if (down_ || kept->open(&kept == &deviceSession_ ? simdevice::EventSink(screenEventHandler()) : nullptr))
            kept->end();
    }
    return kept;
}

std::optional<XpcValue> HostedVirtualDevice::deviceRequest(const XpcValue& request) {
    // Runs on the caller's thread, past the session's queue, and returns when the request has been
    // served. An error and a session that isn't open both come back as nothing.
    auto outcome = ownSession(deviceSession_, vd::deviceService)->take(request, true);
    return outcome ? outcome->reply : std::nullopt;
}

void HostedVirtualDevice::sendAccessibilityRequest(const XpcValue& request, std::shared_ptr<DispatchQueue> queue,
                                                   std::function<void(std::optional<XpcValue>)> answer) {
    auto session = ownSession(accessibilitySession_, vd::accessibilityService);
    session->queue->async([session, request, queue = std::move(queue), answer = std::move(answer)] {
        auto outcome = session->take(request, true);
        auto reply = outcome ? outcome->reply : std::nullopt;
        queue->async([answer, reply] { answer(reply); });
    });
}

std::uint32_t HostedVirtualDevice::lookup(const std::string& service, std::optional<std::string>* error) {
    // 0 stands for an unknown service, both from the device and to the caller; error is written
    // only in that case.
    const auto devicePort = services_->port(service);
    if (devicePort == 0) {
        if (error) *error = simdevice::DeviceServices::unknownDescription(service);
        return 0;
    }
    const auto port = newHostedPort();
    std::lock_guard guard(mutex_);
    ports_.emplace(port, std::pair(service, devicePort));
    return port;
}

bool HostedVirtualDevice::ownsPort(std::uint32_t port) const {
    std::lock_guard guard(mutex_);
    return ports_.contains(port);
}

std::shared_ptr<priv::XpcConnection> HostedVirtualDevice::connect(std::uint32_t port) {
    std::lock_guard guard(mutex_);
    auto found = ports_.find(port);
    if (found == ports_.end()) return nullptr;
    // Each connection gets its own session, even on the same port, and it isn't opened before
    // resume() or the first send.
    auto session = std::make_shared<Session>(*services_, found->second.first);
    if (down_) session->end();
    auto connection = std::make_shared<Connection>(std::move(session));
    connections_.push_back(connection);
    return connection;
}

std::optional<int> HostedVirtualDevice::receive(std::span<const std::uint8_t> message) {
    const auto destination = priv::machDestination(message);
    if (!destination) return priv::machSendMsgTooSmall;
    std::uint32_t devicePort = 0;
    {
        std::lock_guard guard(mutex_);
        auto found = ports_.find(*destination);
        if (found == ports_.end() || down_) return priv::machSendInvalidDest;
        devicePort = found->second.second;
    }
    // Sent after the lock is released, with the hosted number in the message replaced by the
    // device's own.
    return services_->sendToPort(priv::machReaddressed(message, devicePort));
}

}  // namespace tolvane::testing
