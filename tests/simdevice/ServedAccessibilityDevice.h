#pragma once
// A platform device whose accessibility requests go straight to a hosted
// virtual device's accessibility service, one at a time like a connection;
// the answer comes on the asker's queue, and a refused request gets the
// empty response.
#include <atomic>
#include <mutex>

#include "private/SimPlatform.h"
#include "private/VirtualDeviceProtocol.h"
#include "simdevice/DeviceServices.h"

namespace tolvane::simdevice {

class ServedAccessibilityDevice final : public priv::Device {
public:
    explicit ServedAccessibilityDevice(VirtualDevice& device)
        : services_(device),
          session_(services_.open(priv::virtualdevice::accessibilityService, [](priv::XpcValue) {}, nullptr)) {}

    Uuid udid() const override { return Uuid(); }
    std::string dataPath() const override { return {}; }
    std::uint64_t state() const override { return 3; }
    std::uint32_t lookup(const std::string&, std::optional<std::string>*) override { return 0; }
    std::optional<std::vector<std::shared_ptr<priv::DisplayDescriptor>>> ioPorts() override { return std::nullopt; }
    void sendAccessibilityRequest(const priv::XpcValue& request, std::shared_ptr<DispatchQueue> queue,
                                  std::function<void(std::optional<priv::XpcValue>)> answer) override {
        if (request["request"] == priv::XpcValue::string("attributes")) ++attributeRequests;
        auto reply = priv::XpcValue::dictionary();
        try {
            std::lock_guard guard(mutex_);
            reply = session_->handle(request, true).value_or(reply);
        } catch (const ServiceError&) {
        }
        queue->async([answer = std::move(answer), reply = std::move(reply)] { answer(reply); });
    }

    // How many "attributes" requests reached the device.
    std::atomic<int> attributeRequests{0};

private:
    DeviceServices services_;
    std::mutex mutex_;
    std::unique_ptr<ServiceSession> session_;
};

}  // namespace tolvane::simdevice
