#include "appledevice/AppStateNotifications.h"

#include <atomic>
#include <istream>
#include <set>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "appledevice/CoreDeviceControlService.h"
#include "appledevice/DeviceProcesses.h"
#include "appledevice/DeviceState.h"
#include "appledevice/DtxSocket.h"
#include "appledevice/InstrumentsServer.h"
#include "appledevice/ServiceControl.h"
#include "protocols/dtx/KeyedArchive.h"
#include "protocols/dtx/RemoteServer.h"
#include "foundation/ThreadStart.h"

namespace tolvane::appledevice {

namespace {

constexpr const char* notificationsService = "com.apple.instruments.server.services.mobilenotifications";

// The app service's name of an app, else the executable's.
std::string appName(const DeviceState& device, const DeviceProcess& process) {
    for (const auto& app : device.coreDeviceSettings().apps()) {
        const auto* id = app.find("bundleIdentifier");
        const auto* name = app.find("name");
        if (id && id->string() && *id->string() == process.bundleIdentifier && name && name->string())
            return *name->string();
    }
    return process.name;
}

quellink::dtx::ByteString announcementMessage(std::int32_t channel, std::uint32_t identifier,
                                              const PlistDictionary& announcement) {
    quellink::dtx::Message message;
    message.messageHeader.channel = channel;
    message.messageHeader.identifier = identifier;
    message.payloadHeader.msgType = 2;
    message.data = PropertyList("applicationStateNotification:");
    message.aux = quellink::dtx::Aux{
        {quellink::dtx::AuxValue::array(quellink::dtx::archive(PropertyList(announcement)))}, {}};
    return message.serialize();
}

// The connections whose channels announce app states now, and where they
// announce them. A phone pushes them to the whole connection, on its channel
// 0, as calls that want no answer; hosts' sources disagree whether some
// phones answer on the notifications channel that asked for them instead,
// so a test can have this one do either, or both.
class AppStateListeners {
  public:
    enum class Where { control, ownChannel, both };
    void announceOn(Where where) { where_ = where; }
    Where where() const { return where_; }

    void add(DtxSocket* socket) {
        std::lock_guard lock(mutex_);
        sockets_.insert(socket);
    }
    void remove(DtxSocket* socket) {
        std::lock_guard lock(mutex_);
        sockets_.erase(socket);
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return sockets_.size();
    }
    void endAll() {
        std::lock_guard lock(mutex_);
        for (DtxSocket* socket : sockets_) socket->shutdown();
    }

  private:
    mutable std::mutex mutex_;
    std::set<DtxSocket*> sockets_;
    std::atomic<Where> where_{Where::control};
};

// Announces the app processes that start and end while enabled, on a
// thread of its own that ends with the channel.
class NotificationsChannel : public InstrumentsChannel {
  public:
    explicit NotificationsChannel(InstrumentsChannelContext& context)
        : device_(context.device), socket_(context.socket), code_(context.code) {}
    ~NotificationsChannel() override { disable(); }

    Answer call(const quellink::dtx::Message& message, const std::string& selector) override {
        // Memory warnings are taken and never come: nothing on this device
        // runs short of memory.
        if (selector == "setMemoryNotificationsEnabled:") return {};
        if (selector != "setApplicationStateNotificationsEnabled:")
            return instrumentsUnknownSelector(notificationsService, selector);
        bool enabled = false;
        if (message.aux && !message.aux->values.empty() &&
            message.aux->values.front().kind() == quellink::dtx::AuxValue::Kind::Array) {
            try {
                const PropertyList flag = quellink::dtx::unarchive(message.aux->values.front().bytes());
                if (const bool* value = flag.boolean()) enabled = *value;
            } catch (const std::exception&) {
                return instrumentsFailure("The setting is a boolean.");
            }
        }
        if (enabled)
            enable();
        else
            disable();
        return {};
    }

  private:
    void enable() {
        if (watcher_.joinable()) return;
        stop_ = false;
        watcher_ = OwnThread([this, seen = device_.processes().generation()]() mutable { watch(seen); });
        device_.part<AppStateListeners>().add(&socket_);
    }

    void disable() {
        if (!watcher_.joinable()) return;
        device_.part<AppStateListeners>().remove(&socket_);
        stop_ = true;
        watcher_.join();
    }

    void watch(std::uint64_t seen) {
        auto& processes = device_.processes();
        while (!stop_) {
            // The wait is bounded so that a disabled channel is noticed.
            processes.waitForChange(seen, std::chrono::milliseconds(200));
            for (const auto& change : processes.changesSince(seen)) {
                if (stop_) return;
                seen = change.generation;
                if (!change.process.isApplication) continue;
                try {
                    announce(appStateAnnouncement(device_, change));
                } catch (const std::exception&) {
                    return;  // the host is gone; the connection's end drops the channel
                }
            }
        }
    }

    void announce(const PlistDictionary& announcement) {
        using Where = AppStateListeners::Where;
        const auto where = device_.part<AppStateListeners>().where();
        if (where != Where::ownChannel) socket_.send(announcementMessage(0, ++sent_, announcement));
        // A message the device begins on a channel the host opened carries the
        // channel negated.
        if (where != Where::control) socket_.send(announcementMessage(-code_, ++sent_, announcement));
    }

    DeviceState& device_;
    DtxSocket& socket_;
    std::int32_t code_ = 0;
    std::atomic<bool> stop_{false};
    std::uint32_t sent_ = 0x40000000;  // apart from the host's own message numbers
    OwnThread watcher_;
};

const InstrumentsChannelRegistration notificationsChannel{
    notificationsService,
    [](InstrumentsChannelContext& context) { return std::make_unique<NotificationsChannel>(context); }};

const ControlCommand listenersCommand{"app-states", [](DeviceState& state, DeviceScreen&, std::istream&) {
                                          return "ok {\"listeners\":" +
                                                 std::to_string(state.part<AppStateListeners>().count()) + "}";
                                      }};

// "app-states-on control|channel|both": where the announcements go from now.
const ControlCommand whereCommand{"app-states-on", [](DeviceState& state, DeviceScreen&, std::istream& words) {
                                      using Where = AppStateListeners::Where;
                                      std::string where;
                                      words >> where;
                                      auto& listeners = state.part<AppStateListeners>();
                                      if (where == "control") listeners.announceOn(Where::control);
                                      else if (where == "channel") listeners.announceOn(Where::ownChannel);
                                      else if (where == "both") listeners.announceOn(Where::both);
                                      else return std::string("error app-states-on takes control, channel or both");
                                      return std::string("ok");
                                  }};

const ControlCommand endCommand{"app-states-end", [](DeviceState& state, DeviceScreen&, std::istream&) {
                                    state.part<AppStateListeners>().endAll();
                                    return std::string("ok");
                                }};

}  // namespace

PlistDictionary appStateAnnouncement(const DeviceState& device, const ProcessChange& change) {
    const auto& process = change.process;
    return PlistDictionary{{"appName", appName(device, process)},
                           {"displayID", process.bundleIdentifier},
                           {"execName", process.name},
                           {"pid", static_cast<std::int64_t>(process.pid)},
                           {"state_description", change.started ? "Running" : "Terminated"}};
}

}  // namespace tolvane::appledevice
