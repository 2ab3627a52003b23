#include "appledevice/LocationSimulationService.h"

#include <cmath>
#include <exception>
#include <istream>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "appledevice/DeviceScreen.h"
#include "appledevice/DeviceState.h"
#include "appledevice/InstrumentsServer.h"
#include "appledevice/ServiceControl.h"
#include "protocols/dtx/KeyedArchive.h"
#include "protocols/dtx/RemoteServer.h"

namespace tolvane::appledevice {

namespace {

constexpr const char* locationService = "com.apple.instruments.server.services.LocationSimulation";

nlohmann::json positionJson(const std::optional<SimulatedLocation::Position>& position) {
    if (!position) return nullptr;
    return {{"latitude", position->latitude}, {"longitude", position->longitude}};
}

// An archived number argument, as a double.
std::optional<double> coordinateArgument(const quellink::dtx::AuxValue& value) {
    if (value.kind() != quellink::dtx::AuxValue::Kind::Array) return std::nullopt;
    try {
        const PropertyList number = quellink::dtx::unarchive(value.bytes());
        if (const double* real = number.real()) return *real;
        if (const auto integer = number.int64()) return static_cast<double>(*integer);
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

class LocationChannel : public InstrumentsChannel {
  public:
    explicit LocationChannel(InstrumentsChannelContext& context)
        : location_(context.device.part<SimulatedLocation>()), connection_(context.connection) {
        location_.channelOpened();
    }
    ~LocationChannel() override { location_.connectionEnded(connection_); }

    Answer call(const quellink::dtx::Message& message, const std::string& selector) override {
        if (location_.stalls()) return Answer{std::nullopt, false, std::nullopt};
        if (selector == "simulateLocationWithLatitude:longitude:") {
            const auto* values = message.aux ? &message.aux->values : nullptr;
            std::optional<double> latitude, longitude;
            if (values && values->size() >= 2) {
                latitude = coordinateArgument((*values)[0]);
                longitude = coordinateArgument((*values)[1]);
            }
            if (!latitude || !longitude || !(std::fabs(*latitude) <= 90) || !(std::fabs(*longitude) <= 180))
                return instrumentsFailure("A location needs a latitude and a longitude.");
            location_.set(connection_, {*latitude, *longitude});
            return {};
        }
        if (selector == "stopLocationSimulation") {
            location_.stop();
            return {};
        }
        return instrumentsUnknownSelector(locationService, selector);
    }

  private:
    SimulatedLocation& location_;
    std::uint64_t connection_;
};

const InstrumentsChannelRegistration locationChannel{
    locationService,
    [](InstrumentsChannelContext& context) { return std::make_unique<LocationChannel>(context); }};

const ControlCommand whereCommand{"location", [](DeviceState& state, DeviceScreen&, std::istream&) {
                                      return "ok " + state.part<SimulatedLocation>().describeJson();
                                  }};

const ControlCommand stallCommand{"location-stall", [](DeviceState& state, DeviceScreen&, std::istream& arguments) {
                                      std::string setting;
                                      arguments >> setting;
                                      if (setting != "on" && setting != "off")
                                          return std::string("error location-stall takes on or off");
                                      state.part<SimulatedLocation>().setStalled(setting == "on");
                                      return std::string("ok");
                                  }};

}  // namespace

void SimulatedLocation::set(std::uint64_t connection, Position position) {
    {
        std::lock_guard lock(mutex_);
        position_ = position;
        owner_ = connection;
        ++sets_;
    }
    show();
}

void SimulatedLocation::stop() {
    {
        std::lock_guard lock(mutex_);
        position_.reset();
        owner_ = 0;
        ++clears_;
    }
    show();
}

void SimulatedLocation::channelOpened() {
    std::lock_guard lock(mutex_);
    ++channels_;
}

void SimulatedLocation::connectionEnded(std::uint64_t connection) {
    {
        std::lock_guard lock(mutex_);
        --channels_;
        if (!position_ || owner_ != connection) return;
        position_.reset();
        owner_ = 0;
    }
    show();
}

std::optional<SimulatedLocation::Position> SimulatedLocation::current() const {
    std::lock_guard lock(mutex_);
    return position_;
}

void SimulatedLocation::setStalled(bool stalled) {
    std::lock_guard lock(mutex_);
    stalled_ = stalled;
}

bool SimulatedLocation::stalls() {
    std::lock_guard lock(mutex_);
    if (stalled_) ++unanswered_;
    return stalled_;
}

std::string SimulatedLocation::describeJson() const {
    std::lock_guard lock(mutex_);
    return nlohmann::json{{"channels", channels_},
                          {"clears", clears_},
                          {"connection", owner_},
                          {"location", positionJson(position_)},
                          {"sets", sets_},
                          {"stalled", stalled_},
                          {"unanswered", unanswered_}}
        .dump();
}

void SimulatedLocation::show() {
    DeviceScreen* screen = device_.screen();
    if (!screen) return;
    const auto position = current();
    screen->setShown("location", position ? positionJson(position).dump() : std::string());
}

}  // namespace tolvane::appledevice
