#include "appledevice/RsdListing.h"

#include "appledevice/DeviceState.h"
#include "appledevice/ServiceControl.h"

namespace tolvane::appledevice {

bool RsdListing::hidden(const std::string& name) const {
    std::lock_guard lock(mutex_);
    return hidden_.count(name) != 0;
}

void RsdListing::setHidden(const std::string& name, bool hidden) {
    std::lock_guard lock(mutex_);
    if (hidden)
        hidden_.insert(name);
    else
        hidden_.erase(name);
}

namespace {

std::string listing(DeviceState& state, std::istream& arguments, bool hidden) {
    std::string name;
    arguments >> name;
    if (name.empty()) return "error takes a service name";
    state.part<RsdListing>().setHidden(name, hidden);
    return "ok";
}

const ControlCommand hideCommand{"rsd-hide", [](DeviceState& state, DeviceScreen&, std::istream& arguments) {
                                     return listing(state, arguments, true);
                                 }};
const ControlCommand showCommand{"rsd-show", [](DeviceState& state, DeviceScreen&, std::istream& arguments) {
                                     return listing(state, arguments, false);
                                 }};

}  // namespace

}  // namespace tolvane::appledevice
