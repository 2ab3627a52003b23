#include "RsdService.h"

#include "foundation/Uuid.h"
#include "protocols/xpc/XPCObject.h"

namespace tolvane::appledevice {

struct RsdService::State {
    DeviceIdentity identity;
    std::string uuid = Uuid::random().string();
    mutable std::mutex mutex;
    std::map<std::string, RsdServiceEntry> services = RsdService::defaultServices();
    std::vector<PlistDictionary> received;
    std::function<bool(const std::string&)> visible;
};

RsdService::RsdService(DeviceIdentity identity) : state_(std::make_shared<State>()) {
    state_->identity = std::move(identity);
}

std::map<std::string, RsdServiceEntry> RsdService::defaultServices() {
    const std::string coreDevice = "com.apple.private.CoreDevice.canInstallCustomerContent";
    std::map<std::string, RsdServiceEntry> table;
    std::uint16_t port = 49152;
    auto add = [&](const std::string& name, const std::string& entitlement, bool remoteXpc,
                   std::vector<std::string> features = {}) {
        table[name] = RsdServiceEntry{entitlement, port++, remoteXpc, std::move(features), 1};
    };
    add("com.apple.mobile.lockdown.remote.trusted", "com.apple.mobile.lockdown.remote.trusted", false);
    add("com.apple.coredevice.appservice", coreDevice, true,
        {"com.apple.coredevice.feature.launchapplication", "com.apple.coredevice.feature.listprocesses"});
    add("com.apple.coredevice.deviceinfo", coreDevice, true, {"com.apple.coredevice.feature.getdeviceinfo"});
    add("com.apple.coredevice.devicecontrol", coreDevice, true);
    add("com.apple.coredevice.displayservice", coreDevice, true);
    add("com.apple.coredevice.screencaptureservice", coreDevice, true);
    add("com.apple.coredevice.hid.indigo", coreDevice, true);
    add("com.apple.coredevice.hid.universalhidservice", coreDevice, true);
    add("com.apple.coredevice.pasteboardservice", coreDevice, true);
    add("com.apple.coredevice.configuration", coreDevice, true);
    add("com.apple.security.cryptexd.remote", "com.apple.private.security.cryptexd.remote", true);
    add("com.apple.accessibility.axAuditDaemon.remoteAXService", "com.apple.private.axauditd", false);
    return table;
}

void RsdService::setService(const std::string& name, RsdServiceEntry entry) {
    std::lock_guard lock(state_->mutex);
    state_->services[name] = std::move(entry);
}

void RsdService::setVisible(std::function<bool(const std::string& name)> visible) {
    std::lock_guard lock(state_->mutex);
    state_->visible = std::move(visible);
}

std::map<std::string, RsdServiceEntry> RsdService::services() const {
    std::lock_guard lock(state_->mutex);
    return state_->services;
}

PlistDictionary RsdService::handshakeMessage() const {
    std::lock_guard lock(state_->mutex);
    const auto& identity = state_->identity;
    PlistDictionary services;
    for (const auto& [name, entry] : state_->services) {
        if (state_->visible && !state_->visible(name)) continue;
        PlistDictionary properties;
        properties.set("UsesRemoteXPC", entry.usesRemoteXpc);
        if (!entry.features.empty()) {
            PropertyList::Array features;
            for (const auto& feature : entry.features) features.emplace_back(feature);
            properties.set("Features", std::move(features));
        }
        if (entry.serviceVersion) properties.set("ServiceVersion", *entry.serviceVersion);
        services.set(name, PlistDictionary{{"Entitlement", entry.entitlement},
                                           {"Port", std::to_string(entry.port)},
                                           {"Properties", std::move(properties)}});
    }
    PlistDictionary properties{
        {"DeviceClass", "iPhone"},
        {"OSVersion", identity.productVersion},
        {"ProductName", "iPhone OS"},
        {"ProductType", identity.productType},
        {"RemoteXPCVersionFlags", std::int64_t{0x0100000000000006}},
        {"SensitivePropertiesVisible", true},
        {"UniqueDeviceID", identity.udid},
    };
    // What lockdown also tells, where the device has it.
    if (!identity.buildVersion.empty()) properties.set("BuildVersion", identity.buildVersion);
    if (!identity.serialNumber.empty()) properties.set("SerialNumber", identity.serialNumber);
    if (identity.uniqueChipID != 0) properties.set("UniqueChipID", identity.uniqueChipID);
    return PlistDictionary{
        {"MessageType", "Handshake"},
        {"MessagingProtocolVersion", 7},
        {"Properties", std::move(properties)},
        {"Services", std::move(services)},
        {"UUID", state_->uuid},
    };
}

std::vector<PlistDictionary> RsdService::receivedHandshakes() const {
    std::lock_guard lock(state_->mutex);
    return state_->received;
}

std::shared_ptr<RemoteXpcConnection::Handler> RsdService::handler() {
    class Handler : public RemoteXpcConnection::Handler {
    public:
        explicit Handler(RsdService service) : service_(std::move(service)) {}
        void onMessage(RemoteXpcConnection&, std::uint32_t, const quellink::xpc::XPCMessage& message) override {
            if (message.message) {
                const auto body = message.message->toPlist();
                const auto* dictionary = body.dictionary();
                const auto* type = dictionary ? dictionary->find("MessageType") : nullptr;
                if (type && type->string() && *type->string() == "Handshake") {
                    std::lock_guard lock(service_.state_->mutex);
                    service_.state_->received.push_back(*dictionary);
                }
            }
        }
        // The device speaks first once the host's streams are open.
        void onOpened(RemoteXpcConnection& connection) override {
            connection.sendDictionary(1, service_.handshakeMessage());
        }

    private:
        RsdService service_;
    };
    return std::make_shared<Handler>(*this);
}

}  // namespace tolvane::appledevice
