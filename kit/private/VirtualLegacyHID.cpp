/*
 * Decides whether the simulator kit counts as present, and makes clients that carry raw input
 * messages to one device. The kit keeps only a predicate and asks it again on each call.
 * createLegacyHIDClient opens one connection to the device's input service and hands it to the
 * client, which never replaces it and turns each send into one request with one reply.
 */
#include "private/VirtualLegacyHID.h"

#include <filesystem>

#include "private/VirtualConnection.h"
#include "private/VirtualDeviceProtocol.h"
#include "private/VirtualSimDevice.h"

namespace tolvane::priv {

namespace {

class VirtualLegacyHIDClient : public LegacyHIDClient {
  public:
    explicit VirtualLegacyHIDClient(std::shared_ptr<VirtualConnection> connection)
        : connection_(std::move(connection)) {}

    void send(std::vector<std::uint8_t> message, std::shared_ptr<DispatchQueue> queue,
              std::function<void(std::optional<std::string>)> done) override {
        connection_->sendWithReply(
            XpcValue::dictionary({{virtualdevice::bytesKey, XpcValue::data(std::move(message))}}),
            std::move(queue), [done = std::move(done)](XpcEvent event, const XpcValue& reply) {
                // Success means that a reply arrived: its contents aren't read, so done gets
                // nullopt whatever the device put in it.
                if (event == XpcEvent::message) {
                    done(std::nullopt);
                    return;
                }
                const auto* description = reply[xpcErrorDescriptionKey].asString();
                done(description ? *description : std::string("Connection invalid"));
            });
    }

  private:
    std::shared_ptr<VirtualConnection> connection_;
};

}  // namespace

VirtualSimulatorKit::VirtualSimulatorKit(std::function<bool(std::string_view)> isMissing)
    : isMissing_(std::move(isMissing)) {}

std::optional<std::string> VirtualSimulatorKit::load(const std::string& path) {
    const std::filesystem::path file(path);
    // The last two components decide: /x/SimulatorKit.framework/SimulatorKit matches, but in
    // /x/SimulatorKit.framework/A/SimulatorKit the parent is A, so it doesn't.
    const bool namesTheKit =
        file.filename() == "SimulatorKit" && file.parent_path().filename() == "SimulatorKit.framework";
    if (namesTheKit && !isMissing_("SimulatorKit")) return std::nullopt;
    return path + ": cannot open shared object file: No such file or directory";
}

bool VirtualSimulatorKit::hasLegacyHIDClientClass() {
    return !isMissing_("SimDeviceLegacyHIDClient");
}

std::shared_ptr<LegacyHIDClient> VirtualSimulatorKit::createLegacyHIDClient(Device& device) {
    auto* virtualDevice = dynamic_cast<VirtualSimDevice*>(&device);
    if (!virtualDevice) {
        throw PlatformException("NSInvalidArgumentException",
                                "The device isn't one of this platform's simulators");
    }
    auto connection = std::make_shared<VirtualConnection>(
        PortTarget{virtualDevice->runtimeFolder(), virtualdevice::legacyHIDService, 0});
    // open gives a value when it is refused, so true means failure here; the caller gets null
    // without the reason, whereas a foreign device throws.
    if (connection->open()) return nullptr;
    return std::make_shared<VirtualLegacyHIDClient>(std::move(connection));
}

}  // namespace tolvane::priv
