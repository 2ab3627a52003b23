// Two instruments channels that only list what the virtual iPhone has:
//   com.apple.instruments.server.services.device.applictionListing (the
//       device's own spelling)  installedApplicationsMatching:registerUpdateToken:
//       answers every installed app: its bundle identifier, display and
//       executable names, bundle folder, version and whether it is the
//       system's or the user's
//   com.apple.instruments.server.services.ConditionInducer
//       availableConditionInducers answers the conditions (slow network,
//       hot device...) the device can induce: none, as it induces none.
#include <memory>

#include "appledevice/CoreDeviceControlService.h"
#include "appledevice/DeviceState.h"
#include "appledevice/InstrumentsServer.h"

namespace tolvane::appledevice {

namespace {

constexpr const char* applicationListingService = "com.apple.instruments.server.services.device.applictionListing";
constexpr const char* conditionInducerService = "com.apple.instruments.server.services.ConditionInducer";

PropertyList::Array applicationListing(const CoreDeviceSettings& settings) {
    PropertyList::Array listing;
    for (const auto& app : settings.apps()) {
        const auto text = [&app](const char* key) {
            const auto* value = app.find(key);
            return value ? value->string() : nullptr;
        };
        const auto* bundle = text("bundleIdentifier");
        if (!bundle) continue;
        const auto* name = text("name");
        const auto* version = text("version");
        const auto* firstParty = app.find("isFirstParty");
        // Its bundle is the folder its process's executable is in.
        const std::string executable = CoreDeviceSettings::executablePath(app);
        listing.push_back(PlistDictionary{
            {"CFBundleIdentifier", *bundle},
            {"DisplayName", name ? *name : *bundle},
            {"ExecutableName", executable.substr(executable.rfind('/') + 1)},
            {"BundlePath", executable.substr(0, executable.rfind('/'))},
            {"Version", version ? *version : std::string()},
            {"Type", firstParty && firstParty->boolean() && *firstParty->boolean() ? "System" : "User"},
            {"Placeholder", false},
            {"Restricted", std::int64_t{0}},
            {"AppExtensionUUIDs", PropertyList::Array{}}});
    }
    return listing;
}

class ApplicationListingChannel : public InstrumentsChannel {
  public:
    explicit ApplicationListingChannel(InstrumentsChannelContext& context) : device_(context.device) {}

    Answer call(const quellink::dtx::Message&, const std::string& selector) override {
        if (selector != "installedApplicationsMatching:registerUpdateToken:")
            return instrumentsUnknownSelector(applicationListingService, selector);
        Answer answer;
        answer.payload = PropertyList(applicationListing(device_.coreDeviceSettings()));
        return answer;
    }

  private:
    DeviceState& device_;
};

class ConditionInducerChannel : public InstrumentsChannel {
  public:
    Answer call(const quellink::dtx::Message&, const std::string& selector) override {
        if (selector != "availableConditionInducers") return instrumentsUnknownSelector(conditionInducerService, selector);
        Answer answer;
        answer.payload = PropertyList(PropertyList::Array{});
        return answer;
    }
};

const InstrumentsChannelRegistration applicationListingChannel{
    applicationListingService,
    [](InstrumentsChannelContext& context) { return std::make_unique<ApplicationListingChannel>(context); }};
const InstrumentsChannelRegistration conditionInducerChannel{
    conditionInducerService, [](InstrumentsChannelContext&) { return std::make_unique<ConditionInducerChannel>(); }};

}  // namespace

}  // namespace tolvane::appledevice
