#pragma once
// The registry the app makes, with every device source the app has, on a
// main loop of its own, pointed at a virtual iPhone's usbmuxd. The process
// must run no other main loop meanwhile.
//
//   VirtualIPhone phone;
//   AppleRegistry app(phone);
//   auto listed = app.once(phone.udid(), [](const DeviceRecord& r) { return r.probe.has_value(); });
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "TestSupport.h"
#include "VirtualIPhone.h"
#include "devices/DeviceRecord.h"
#include "foundation/MainQueue.h"
#include "foundation/UserDefaults.h"
#include "registry/DeviceRegistry.h"
#include "Deadlines.h"

namespace tolvane::testing {

class AppleRegistry {
  public:
    explicit AppleRegistry(const VirtualIPhone& phone)
        : usbmuxd_("USBMUXD_SOCKET_ADDRESS", phone.socketPath()), mainLoop_([] { MainQueue::run(); }) {
        registry_ = DeviceRegistry::create(DeviceRegistry::Sources::all(UserDefaults::inMemory()));
        MainQueue::sync([&] { registry_->start(); });
    }
    ~AppleRegistry() {
        MainQueue::sync([&] { registry_->stop(); });
        registry_.reset();
        MainQueue::stop();
        mainLoop_.join();
    }
    AppleRegistry(const AppleRegistry&) = delete;
    AppleRegistry& operator=(const AppleRegistry&) = delete;

    // The listed device with that UDID, now.
    std::optional<DeviceRecord> record(const std::string& udid) {
        std::optional<DeviceRecord> found;
        MainQueue::sync([&] {
            for (const auto& record : registry_->devices())
                if (record.udid.text() == udid) found = record;
        });
        return found;
    }
    // The device once it is listed and `ready` holds for it (within 60 s);
    // else what is listed by then.
    std::optional<DeviceRecord> once(const std::string& udid, const std::function<bool(const DeviceRecord&)>& ready) {
        std::optional<DeviceRecord> listed;
        waitUntil(
            [&] {
                listed = record(udid);
                return listed && ready(*listed);
            },
            std::chrono::seconds(60));
        return listed;
    }

  private:
    ScopedEnv usbmuxd_;
    EndingThread mainLoop_;
    std::shared_ptr<DeviceRegistry> registry_;
};

}  // namespace tolvane::testing
