// A control command that shows a lockdown value a host wrote, so that
// tests judge a host's lockdown writes by the device's own state.
#include <nlohmann/json.hpp>

#include "appledevice/DeviceState.h"
#include "appledevice/ServiceControl.h"

namespace tolvane::appledevice {

namespace {

// lockdown-get <domain> <key>: the value a host wrote, as text, number or
// Boolean JSON ("-" for the top level); null when no host wrote one (the
// device's own defaults aren't shown) or it is of another kind.
const ControlCommand lockdownGetCommand{
    "lockdown-get", [](DeviceState& state, DeviceScreen&, std::istream& arguments) -> std::string {
        std::string domain, key;
        arguments >> domain >> key;
        if (key.empty()) return "error lockdown-get takes a domain and a key";
        if (domain == "-") domain.clear();
        const auto value = state.value(domain, key);
        nlohmann::json shown;
        if (value && value->string()) shown = *value->string();
        else if (value && value->boolean()) shown = *value->boolean();
        else if (value && value->int64()) shown = *value->int64();
        return "ok " + shown.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }};

}  // namespace

}  // namespace tolvane::appledevice
