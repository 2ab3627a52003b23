#pragma once
// One of the stand-in's simulators as a platform device. Its UDID and data
// folder come from its folder; its state is read afresh from device.json at
// every ask; everything else goes to the virtual device's socket, which is
// there while it is booted.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "private/ServedSimDevice.h"

namespace tolvane::priv {

class VirtualConnection;

class VirtualSimDevice : public ServedSimDevice {
  public:
    VirtualSimDevice(std::filesystem::path folder, Uuid udid);
    ~VirtualSimDevice() override;

    Uuid udid() const override { return udid_; }
    std::string dataPath() const override;
    std::uint64_t state() const override;
    std::uint32_t lookup(const std::string& service, std::optional<std::string>* error) override;
    void sendAccessibilityRequest(const XpcValue& request, std::shared_ptr<DispatchQueue> queue,
                                  std::function<void(std::optional<XpcValue>)> answer) override;

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path runtimeFolder() const { return folder_ / "runtime"; }

    // Asks the device's own service (the connection opens on first use and
    // again after it was lost): the reply, or nothing when the device isn't
    // there, refused the request or didn't answer in time.
    std::optional<XpcValue> deviceRequest(const XpcValue& request) override;

  private:
    std::shared_ptr<VirtualConnection> connection(std::shared_ptr<VirtualConnection>& kept,
                                                  const char* service);

    std::filesystem::path folder_;
    Uuid udid_;
    std::mutex mutex_;
    std::shared_ptr<VirtualConnection> deviceConnection_;
    std::shared_ptr<VirtualConnection> accessibilityConnection_;
    std::shared_ptr<DispatchQueue> events_;
};

}  // namespace tolvane::priv
