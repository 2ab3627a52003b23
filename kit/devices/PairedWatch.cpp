/*
 * Asks the bridge which watches a phone is paired with and turns its JSON answer into PairedWatch
 * values, with the parsing kept static so that it needs no phone.
 */
#include "devices/PairedWatch.h"

#include <algorithm>
#include <memory>

#include <nlohmann/json.hpp>

#include "foundation/Json.h"
#include "foundation/JsonMembers.h"
#include "foundation/TolvaneError.h"
#include "tolvane_bridge.h"

namespace tolvane {

using nlohmann::json;

BridgePairedWatchSource::BridgePairedWatchSource() : call(tb_paired_watches) {}

std::vector<PairedWatch> BridgePairedWatchSource::fromAnswer(std::string_view answer) {
    json object = readJson(answer);
    if (!object.is_object()) return {};
    // Read before the list, so an answer that has both an error and watches throws.
    if (auto error = jsonmember::text(object, "error")) throw TolvaneError(*error);

    std::vector<PairedWatch> watches;
    auto list = object.find("watches");
    if (list == object.end() || !list->is_array()) return watches;
    // One element that is no object empties the whole result, while an object without a usable
    // udid loses only itself.
    if (!std::all_of(list->begin(), list->end(), [](const json& e) { return e.is_object(); })) return watches;
    for (const auto& entry : *list) {
        auto udid = jsonmember::text(entry, "udid");
        if (!udid || udid->empty()) continue;
        watches.push_back({DeviceIdentifier(*udid), jsonmember::text(entry, "name"),
                           jsonmember::text(entry, "product_type"), jsonmember::text(entry, "os_version")});
    }
    return watches;
}

std::vector<PairedWatch> BridgePairedWatchSource::watches(const std::string& phoneUDID) {
    // Owns the bridge's text, so it is freed even when fromAnswer throws.
    std::unique_ptr<char, void (*)(char*)> answer(call(phoneUDID.c_str()), tb_string_free);
    return fromAnswer(answer ? std::string_view(answer.get()) : std::string_view());
}

}  // namespace tolvane
