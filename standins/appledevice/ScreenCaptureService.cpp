// The virtual iPhone's "com.apple.coredevice.screencaptureservice" and its
// instruments server's screenshot channel: a screenshot of what its screen
// shows, as a PNG image.
#include "appledevice/CoreDeviceFeatureService.h"
#include "appledevice/DeviceScreen.h"
#include "appledevice/DeviceState.h"
#include "appledevice/InstrumentsServer.h"
#include "appledevice/TunnelServices.h"

namespace tolvane::appledevice {

namespace {

// The handler holds a reference to the device, not a copy, so the device must outlive it. Errors
// and the image alike go back as a list of one property list.
std::shared_ptr<RemoteXpcConnection::Handler> screenCaptureHandler(DeviceState& device) {
    CoreDeviceFeatureService service;
    // Asked for by the action that the feature carries.
    service.on("com.apple.coredevice.action.capturescreenshot", [&device](const CoreDeviceRequest& request) {
        // Input that isn't a dictionary and a dictionary without "requestedFormat" both leave this
        // null, and so end in the format error below.
        const auto* input = request.input.dictionary();
        const auto* format = input ? input->find("requestedFormat") : nullptr;
        // The match is exact: "png" passes, while "PNG" or a value that isn't a string is refused
        // before the screen is looked at.
        if (!format || !format->string() || *format->string() != "png")
            return std::vector<PropertyList>{CoreDeviceFeatureService::error("Only PNG screenshots are taken.")};
        // Looked up anew for each request, since the pointer is null while the screen is off.
        DeviceScreen* screen = device.screen();
        if (!screen) return std::vector<PropertyList>{CoreDeviceFeatureService::error("The screen is off.")};
        return std::vector<PropertyList>{
            CoreDeviceFeatureService::output(PlistDictionary{{"image", PropertyList::Data(screen->png())}})};
    });
    return service.handler();
}

const TunnelServiceRegistration screenCaptureService{TunnelService{
    "com.apple.coredevice.screencaptureservice",
    {coreDeviceEntitlement, 0, true, {"com.apple.coredevice.feature.capturescreenshot"}, 1},
    [](TunnelContext& context) { return screenCaptureHandler(context.device); },
    {},
    false}};

// Used for the registration and for the unknown-selector answer, so that both name the same
// channel.
constexpr const char* screenshotService = "com.apple.instruments.server.services.screenshot";

// "takeScreenshot": the PNG image's bytes.
class ScreenshotChannel : public InstrumentsChannel {
  public:
    explicit ScreenshotChannel(InstrumentsChannelContext& context) : device_(context.device) {}

    // The selector alone decides the answer; the message is left unread.
    Answer call(const quellink::dtx::Message&, const std::string& selector) override {
        if (selector != "takeScreenshot") return instrumentsUnknownSelector(screenshotService, selector);
        DeviceScreen* screen = device_.screen();
        if (!screen) return instrumentsFailure("The screen is off.");
        return Answer{PropertyList(PropertyList::Data(screen->png())), true, std::nullopt};
    }

  private:
    // A reference, so the channel must not outlive the device.
    DeviceState& device_;
};

// Each call of the factory makes a channel of its own.
const InstrumentsChannelRegistration screenshotChannel{
    screenshotService,
    [](InstrumentsChannelContext& context) { return std::make_unique<ScreenshotChannel>(context); }};

}  // namespace

}  // namespace tolvane::appledevice
