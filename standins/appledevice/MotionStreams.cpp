/*
 * Serves the device's streaming actions on a connection by wrapping the handler that would
 * otherwise get its messages. onMessage picks out the streaming requests, answers with a first
 * reading and files a subscription; one watcher thread per handler then compares fresh readings
 * with the last ones and pushes what differs. The handler's mutex guards the subscriptions and the
 * connection pointer shared by the two sides, while poses, lock state and the count of ends live
 * in the device state. The watcher has to be joined before the connection or the handler goes
 * away.
 */
#include "appledevice/MotionStreams.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "appledevice/DevicePose.h"
#include "appledevice/DeviceState.h"
#include "appledevice/ServiceControl.h"
#include "protocols/xpc/RemoteXpcClient.h"
#include "protocols/xpc/XPCObject.h"
#include "foundation/ThreadStart.h"

namespace tolvane::appledevice {

namespace {

using quellink::xpc::XPCMessage;
using quellink::xpc::XPCObject;

// A request without this bit goes to the inner handler, even if its action names a stream.
constexpr std::uint32_t motionWantingReply = 0x10000;
// Readings go out on this stream whichever one the request came in on; the message id ties them to
// the request.
constexpr std::uint32_t answerStream = 3;
constexpr auto watchPeriod = std::chrono::milliseconds(200);

enum class MotionStream { hinge, motion, standBy };

// How many times the control channel ended every open stream
// ("motion-streams-end"), as a device does when its sensors restart.
struct MotionStreamEnds {
    // A count rather than a flag, so that one command ends the streams open at that moment on
    // every connection and leaves later ones alone: a stream begun at 2 ends once the count is 3,
    // and one begun at 3 stays open.
    std::atomic<std::uint64_t> count{0};
};

// The command only raises the count, so its "ok" doesn't wait for the watchers to finish their
// streams.
const ControlCommand endStreams{"motion-streams-end", [](DeviceState& state, DeviceScreen&, std::istream&) {
                                    ++state.part<MotionStreamEnds>().count;
                                    return std::string("ok");
                                }};

std::optional<MotionStream> streamOf(const std::string& action) {
    if (action == "com.apple.coredevice.action.streamhingeangle") return MotionStream::hinge;
    if (action == "com.apple.coredevice.action.streamdevicemotionstate") return MotionStream::motion;
    if (action == "com.apple.coredevice.action.streamstandbystate") return MotionStream::standBy;
    return std::nullopt;
}

// Builds the reading afresh from the device. The watcher compares whole readings, so any value
// added here also becomes a reason to push.
PropertyList readingOf(MotionStream stream, DeviceState& device) {
    DevicePose& pose = device.part<DevicePose>();
    switch (stream) {
        case MotionStream::hinge: {
            // A linear conversion that changes nothing: 90 * 1.0 + 0.0 is still 90.
            PlistDictionary converter{{"coefficient", PropertyList(1.0)}, {"constant", PropertyList(0.0)}};
            PlistDictionary unit{{"symbol", PropertyList("\xC2\xB0")},
                                 {"converter", PropertyList(std::move(converter))}};
            PlistDictionary angle{{"value", PropertyList(pose.hinge())},
                                  {"unit", PropertyList(std::move(unit))}};
            return PropertyList(
                PlistDictionary{{"angle", PropertyList(std::move(angle))}, {"isAngleValid", true}});
        }
        case MotionStream::motion: {
            PlistDictionary properties{{"propertyA", PropertyList(pose.orientationNumber())},
                                       {"propertyB", PropertyList(pose.posture())}};
            return PropertyList(PlistDictionary{{"properties", PropertyList(std::move(properties))}});
        }
        case MotionStream::standBy:
            break;
    }
    return PropertyList(
        PlistDictionary{{"standByVisible", pose.standBy()}, {"lockScreenVisible", device.locked()}});
}

// The result points into the dictionary and lives no longer than it does; null when the key is
// missing or its value isn't text.
const std::string* textIn(const PlistDictionary& dictionary, const char* key) {
    const PropertyList* value = dictionary.find(key);
    return value ? value->string() : nullptr;
}

class MotionHandler : public RemoteXpcConnection::Handler {
  public:
    MotionHandler(DeviceState& device, std::shared_ptr<RemoteXpcConnection::Handler> inner)
        : device_(device), inner_(std::move(inner)) {}

    // The watcher uses the members, so it must be joined before they are destroyed. After onClosed
    // there is no thread left to join and this does nothing.
    ~MotionHandler() override { stopWatching(); }

    void onMessage(RemoteXpcConnection& connection, std::uint32_t streamId,
                   const XPCMessage& message) override {
        std::optional<MotionStream> stream;
        if ((message.flags & motionWantingReply) && message.message) {
            // Kept in a local because the request and action pointers below point into it.
            const PropertyList body = message.message->toPlist();
            const PlistDictionary* request = body.dictionary();
            const std::string* action = request ? textIn(*request, "CoreDevice.actionIdentifier") : nullptr;
            if (action) stream = streamOf(*action);
        }
        if (!stream) {
            inner_->onMessage(connection, streamId, message);
            return;
        }
        // The count is taken before the first send, so an end that arrives during that send still
        // finishes this stream. A request without a message id is answered under 0.
        Subscription subscription{*stream, message.messageId.value_or(0), readingOf(*stream, device_),
                                  device_.part<MotionStreamEnds>().count.load()};
        // The first reading goes out before the watcher knows the stream, so
        // that no later reading can overtake it; and with no lock of ours
        // held, since sending takes the connection's.
        send(connection, {pushOf(subscription)});
        std::lock_guard lock(mutex_);
        // Set before the watcher can start, so watch() never finds it null.
        connection_ = &connection;
        subscriptions_.push_back(std::move(subscription));
        // The first stream starts the thread and later ones share it; a connection that never asks
        // for a stream has none.
        if (!watcher_.joinable()) watcher_ = OwnThread([this] { watch(); });
    }

    void onFileTransfer(RemoteXpcConnection& connection, std::uint32_t streamId, std::uint64_t messageId,
                        std::vector<std::uint8_t> bytes) override {
        inner_->onFileTransfer(connection, streamId, messageId, std::move(bytes));
    }

    void onClosed(RemoteXpcConnection& connection) override {
        // Joined first, so that no push can run during or after the inner handler's own closing.
        stopWatching();
        inner_->onClosed(connection);
    }

  private:
    struct Subscription {
        MotionStream stream;
        std::uint64_t messageId;
        PropertyList last;
        std::uint64_t endsAtStart;
    };

    // One message for a stream: its body and the message id it answers.
    struct Outgoing {
        PropertyList body;
        std::uint64_t messageId;
    };

    // Wraps the stored reading, so `last` must be brought up to date before this is called.
    static Outgoing pushOf(const Subscription& subscription) {
        PropertyList::Array elements{subscription.last};
        return {PropertyList(CoreDeviceFeatureService::pushing(std::move(elements))), subscription.messageId};
    }

    static void send(RemoteXpcConnection& connection, const std::vector<Outgoing>& messages) {
        for (const Outgoing& outgoing : messages)
            connection.send(answerStream, XPCMessage(xpcAnswerFlags, XPCObject::fromPlist(outgoing.body)),
                            outgoing.messageId);
    }

    // Pushes each stream's reading again when it has changed: the pose's
    // changes wake it, the lock and the control channel's ends are looked
    // at every period. What goes out is gathered under the lock and sent
    // after it: the connection's serve loop holds the connection's lock
    // while it hands a new subscription in, which takes ours.
    void watch() {
        DevicePose& pose = device_.part<DevicePose>();
        const std::atomic<std::uint64_t>& ends = device_.part<MotionStreamEnds>().count;
        std::uint64_t seen = pose.generation();
        while (!ended_) {
            // Waking is only a hint, since what is sent depends on comparing readings. A hinge
            // that goes from 90 to 120 and back to 90 between two passes pushes nothing.
            seen = pose.waitForChange(seen, watchPeriod);
            std::vector<Outgoing> outgoing;
            RemoteXpcConnection* connection = nullptr;
            {
                std::lock_guard lock(mutex_);
                // The end may have been asked for during the wait; leaving here sends nothing
                // more.
                if (ended_) break;
                connection = connection_;
                // Ended streams are removed before readings are compared, so a finished stream
                // gets no further reading. The predicate also queues the finishing message, which
                // works because it runs once for each subscription.
                std::erase_if(subscriptions_, [&](const Subscription& subscription) {
                    if (ends.load() == subscription.endsAtStart) return false;
                    outgoing.push_back({PropertyList(CoreDeviceFeatureService::finishStreaming()),
                                        subscription.messageId});
                    return true;
                });
                for (Subscription& subscription : subscriptions_) {
                    PropertyList now = readingOf(subscription.stream, device_);
                    if (now == subscription.last) continue;
                    subscription.last = std::move(now);
                    outgoing.push_back(pushOf(subscription));
                }
            }
            // The pointer can be used without our lock because onClosed joins this thread before
            // it returns.
            send(*connection, outgoing);
        }
    }

    void stopWatching() {
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
        }
        // Joined with the lock released, since the watcher may need it to reach its own check of
        // ended_. Must not be called from the watcher itself.
        if (watcher_.joinable()) watcher_.join();
    }

    DeviceState& device_;
    std::shared_ptr<RemoteXpcConnection::Handler> inner_;
    std::mutex mutex_;
    RemoteXpcConnection* connection_ = nullptr;
    std::vector<Subscription> subscriptions_;
    // Written under the mutex but atomic, as the watcher's loop condition reads it without the
    // lock. It is never set back.
    std::atomic<bool> ended_{false};
    OwnThread watcher_;
};

}  // namespace

// The callback keeps a reference to the device, which must outlive the service.
void serveMotionCapabilities(CoreDeviceFeatureService& service, DeviceState& device) {
    service.on("com.apple.coredevice.action.querymotioncapabilities", [&device](const CoreDeviceRequest&) {
        // Both capabilities follow the hinge, so a device without one answers false twice rather
        // than failing.
        const bool hinge = device.part<DevicePose>().hasHinge();
        PlistDictionary capabilities{{"hingeAngle", hinge}, {"deviceMotionState", hinge}};
        return std::vector<PropertyList>{
            CoreDeviceFeatureService::output(PropertyList(std::move(capabilities)))};
    });
}

// Make one for each connection: a handler keeps a single connection pointer and pushes all its
// streams there.
std::shared_ptr<RemoteXpcConnection::Handler> withMotionStreams(
    DeviceState& device, std::shared_ptr<RemoteXpcConnection::Handler> inner) {
    return std::make_shared<MotionHandler>(device, std::move(inner));
}

}  // namespace tolvane::appledevice
