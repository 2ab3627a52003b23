#include "PairedWatches.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "BlockingJson.h"
#include "Probe.h"
#include "protocols/quellink/Quellink.h"
#include "protocols/quellink/QuellinkError.h"
#include "protocols/quellink/QuellinkService.h"
#include "protocols/usbmux/UsbmuxdDevice.h"
#include "protocols/usbmux/UsbmuxdProvider.h"
#include "tolvane_bridge.h"

namespace tolvane::bridge::watches {

using Json = nlohmann::json;
using quellink::QuellinkError;

namespace {

// Each entry field with the registry keys asked for it, in order.
struct Field {
    const char* name;
    std::vector<const char*> keys;
};
const Field fields[] = {
    {"name", {"DeviceName", "Name"}},
    {"product_type", {"ProductType"}},
    {"os_version", {"ProductVersion", "SystemVersion"}},
};

// The requests are made outside the coroutines: g++ 12 mistranslates
// braced lists of string literals inside a coroutine body.
PlistDictionary registryRequest() { return PlistDictionary{{"Command", "GetDeviceRegistry"}}; }

PlistDictionary valueRequest(const std::string& watch, const char* key) {
    return PlistDictionary{{"Command", "GetValueFromRegistry"}, {"GetValueGizmoUDIDKey", watch}, {"GetValueKeyKey", key}};
}

Awaitable<std::vector<std::string>> pairedDevices(quellink::Quellink& proxy) {
    co_await proxy.sendPlist(registryRequest());
    auto answer = co_await proxy.readPlist();
    auto* list = answer.find("PairedDevicesArray");
    if (!list || !list->array())
        throw QuellinkError::unexpectedResponse("missing PairedDevicesArray in device registry response");
    std::vector<std::string> udids;
    for (const auto& element : *list->array())
        if (auto* udid = element.string()) udids.push_back(*udid);
    co_return udids;
}

// One registry value of one watch: a non-empty text, or nothing for any
// other answer and for a failed exchange.
Awaitable<std::optional<std::string>> registryValue(quellink::Quellink& proxy, const std::string& watch,
                                                    const char* key) {
    try {
        co_await proxy.sendPlist(valueRequest(watch, key));
        auto answer = co_await proxy.readPlist();
        auto* values = answer.find("RetrievedValueDictionary");
        if (!values || !values->dictionary()) co_return std::nullopt;
        auto* value = values->dictionary()->find(key);
        if (!value || !value->string() || value->string()->empty()) co_return std::nullopt;
        co_return *value->string();
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

}  // namespace

std::variant<std::string, std::vector<std::string>> registry(
    std::variant<std::exception_ptr, std::vector<std::string>> outcome) {
    if (auto* udids = std::get_if<std::vector<std::string>>(&outcome)) return std::move(*udids);
    try {
        std::rethrow_exception(std::get<std::exception_ptr>(outcome));
    } catch (const QuellinkError& e) {
        if (e.kind() == QuellinkError::Kind::UnexpectedResponse &&
            e.text().find("PairedDevicesArray") != std::string::npos)
            return std::vector<std::string>{};
        return "companion registry: " + e.debugText();
    } catch (const std::exception&) {
        return "companion registry: " + probe::debugForm(std::current_exception());
    }
}

Awaitable<std::variant<std::string, std::vector<Json>>> list(DeviceIdentifier udid) {
    auto device = co_await probe::findDevice(udid);
    if (auto* failure = std::get_if<probe::Failure>(&device)) co_return failure->text;
    if (std::holds_alternative<std::nullopt_t>(device)) co_return std::string("the iPhone isn't connected");

    std::optional<quellink::Quellink> proxy;
    try {
        auto provider = probe::providerFor(std::get<quellink::UsbmuxdDevice>(device), clientLabel);
        proxy.emplace(co_await quellink::startLockdownService(provider, serviceName));
    } catch (const std::exception&) {
        co_return "companion proxy: " + probe::debugForm(std::current_exception());
    }

    std::variant<std::exception_ptr, std::vector<std::string>> outcome;
    try {
        outcome = co_await pairedDevices(*proxy);
    } catch (...) {
        outcome = std::current_exception();
    }
    auto judged = registry(std::move(outcome));
    if (auto* failure = std::get_if<std::string>(&judged)) co_return std::move(*failure);

    std::vector<Json> entries;
    for (const auto& watch : std::get<std::vector<std::string>>(judged)) {
        Json entry{{"udid", watch}};
        for (const auto& field : fields)
            for (const char* key : field.keys)
                if (auto value = co_await registryValue(*proxy, watch, key)) {
                    entry[field.name] = std::move(*value);
                    break;
                }
        entries.push_back(std::move(entry));
    }
    co_return entries;
}

}  // namespace tolvane::bridge::watches

char* tb_paired_watches(const char* udid) {
    using namespace tolvane::bridge;
    return blockingJson(
        udid, watches::limit, [](tolvane::DeviceIdentifier owned) -> watches::Awaitable<nlohmann::json> {
            auto result = co_await watches::list(std::move(owned));
            if (auto* failure = std::get_if<std::string>(&result))
                co_return nlohmann::json{{"error", *failure}};
            co_return nlohmann::json{{"watches", std::get<std::vector<nlohmann::json>>(result)}};
        });
}
