#include "Instruments.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "KeyedArchive.h"
#include "protocols/quellink/DebugText.h"

namespace tolvane::quellink::dtx {
namespace {

const PropertyList* member(const PlistDictionary& dictionary, std::string_view key) { return dictionary.find(key); }

const std::string* stringMember(const PlistDictionary& dictionary, std::string_view key) {
    const auto* value = member(dictionary, key);
    return value ? value->string() : nullptr;
}

// Optional "+", then one or more digits, nothing else, no overflow.
template <class T>
std::optional<T> parseUnsignedDecimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    T value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

double costOf(const PlistDictionary& entry, std::string_view key) {
    const auto* value = member(entry, key);
    if (!value) return 0.0;
    if (const auto* real = value->real()) return *real;
    if (auto integer = value->int64()) return static_cast<double>(*integer);
    return 0.0;
}

std::int64_t saturatingSeconds(const PlistDictionary& entry) {
    const auto* value = member(entry, "kIDEGaugeSecondsSinceInitialQueryKey");
    if (!value) return 0;
    if (auto integer = value->int64()) return *integer;
    if (const auto* real = value->real()) {
        double r = *real;
        if (std::isnan(r)) return 0;
        // 2^63 is exact as a double; anything at or above it saturates.
        if (r >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
        if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(r);
    }
    return 0;
}

// What a rebuilt graph may grow to: shared references are decoded once per
// use, so a small table could otherwise describe an enormous value.
constexpr std::size_t maxDecodedObjects = 262144;

std::string keyText(const PropertyList& key) {
    if (const auto* real = key.real()) {
        char buffer[512];
        auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, *real, std::chars_format::fixed);
        if (error == std::errc()) return std::string(buffer, end);
        return std::to_string(*real);
    }
    if (const auto* integer = key.integer()) return integer->decimal();
    if (const auto* text = key.string()) return *text;
    switch (key.kind()) {
        case PropertyList::Kind::boolean: return *key.boolean() ? "Boolean(true)" : "Boolean(false)";
        case PropertyList::Kind::data: return "Data(" + debugBytes(*key.data()) + ")";
        case PropertyList::Kind::uid: return "Uid(" + std::to_string(key.uid()->value) + ")";
        case PropertyList::Kind::date: return "Date(" + std::to_string(key.date()->seconds) + ")";
        case PropertyList::Kind::array: return "Array(len=" + std::to_string(key.array()->size()) + ")";
        case PropertyList::Kind::dictionary:
            return "Dictionary(len=" + std::to_string(key.dictionary()->size()) + ")";
        default: return "Unknown";
    }
}

class NkaDecoder {
public:
    explicit NkaDecoder(const PropertyList::Array& objects) : objects_(objects) {}

    PropertyList decode(std::uint64_t index, int depth) {
        if (depth > PropertyList::maxDepth)
            throw QuellinkError::unexpectedResponse("keyed archive nests too deeply");
        if (++decoded_ > maxDecodedObjects)
            throw QuellinkError::unexpectedResponse("keyed archive expands beyond " +
                                                    std::to_string(maxDecodedObjects) + " objects");
        // A chain of references longer than the table must loop.
        std::size_t hops = 0;
        while (index < objects_.size() && objects_[index].uid()) {
            if (++hops > objects_.size())
                throw QuellinkError::unexpectedResponse("UID chain at index " + std::to_string(index) + " loops");
            index = objects_[index].uid()->value;
        }
        if (index >= objects_.size())
            throw QuellinkError::unexpectedResponse("UID index " + std::to_string(index) + " out of bounds");
        const auto& object = objects_[index];
        if (const auto* text = object.string(); text && *text == "$null") return PropertyList(PlistDictionary());
        const auto* dictionary = object.dictionary();
        if (!dictionary) return object;
        const auto* classRef = member(*dictionary, "$class");
        if (!classRef || !classRef->uid()) return object;
        std::string className = classNameAt(classRef->uid()->value);
        if (className.find("Dictionary") != std::string::npos) return decodeDictionary(*dictionary, depth);
        if (className.find("Array") != std::string::npos || className.find("Set") != std::string::npos)
            return decodeArray(*dictionary, depth);
        return object;
    }

private:
    std::string classNameAt(std::uint64_t index) const {
        if (index >= objects_.size()) return {};
        const auto* classObject = objects_[index].dictionary();
        if (!classObject) return {};
        const auto* name = stringMember(*classObject, "$classname");
        return name ? *name : std::string();
    }

    PropertyList decodeDictionary(const PlistDictionary& archived, int depth) {
        const auto* keys = member(archived, "NS.keys");
        const auto* values = member(archived, "NS.objects");
        PlistDictionary out;
        if (!keys || !keys->array() || !values || !values->array()) return PropertyList(std::move(out));
        std::size_t n = std::min(keys->array()->size(), values->array()->size());
        for (std::size_t i = 0; i < n; ++i) {
            const auto* keyRef = (*keys->array())[i].uid();
            const auto* valueRef = (*values->array())[i].uid();
            if (!keyRef || !valueRef) continue;
            auto key = decode(keyRef->value, depth + 1);
            auto value = decode(valueRef->value, depth + 1);
            out.set(keyText(key), std::move(value));
        }
        return PropertyList(std::move(out));
    }

    PropertyList decodeArray(const PlistDictionary& archived, int depth) {
        PropertyList::Array out;
        const auto* values = member(archived, "NS.objects");
        if (!values || !values->array()) return PropertyList(std::move(out));
        for (const auto& element : *values->array())
            if (const auto* ref = element.uid()) out.push_back(decode(ref->value, depth + 1));
        return PropertyList(std::move(out));
    }

    const PropertyList::Array& objects_;
    std::size_t decoded_ = 0;
};

}  // namespace

RunningProcess RunningProcess::fromDictionary(const PlistDictionary& entry) {
    RunningProcess process;
    if (const auto* pid = member(entry, "pid"); pid && pid->integer())
        if (auto value = pid->integer()->uint64()) process.pid = static_cast<std::uint32_t>(*value);
    if (const auto* name = stringMember(entry, "name")) process.name = *name;
    if (const auto* name = stringMember(entry, "realAppName")) process.realAppName = *name;
    if (const auto* flag = member(entry, "isApplication"); flag && flag->boolean())
        process.isApplication = *flag->boolean();
    if (const auto* count = member(entry, "startPageCount"); count && count->integer())
        if (auto value = count->integer()->uint64()) process.startPageCount = *value;
    return process;
}

Awaitable<DeviceInfoClient> DeviceInfoClient::create(RemoteServerClient& connection) {
    auto channel = co_await connection.makeChannel(std::string(serviceName));
    co_return DeviceInfoClient(connection, std::move(channel));
}

Awaitable<std::vector<RunningProcess>> DeviceInfoClient::runningProcesses() {
    co_await channel_.callMethod(PropertyList("runningProcesses"), std::nullopt, true);
    auto answer = co_await connection_->readMessage(channel_.channelCode);
    if (!answer.data) throw QuellinkError::unexpectedResponse("no data in reply");
    const auto* list = answer.data->array();
    if (!list) throw QuellinkError::unexpectedResponse("expected array");
    std::vector<RunningProcess> processes;
    for (const auto& element : *list)
        if (const auto* entry = element.dictionary()) processes.push_back(RunningProcess::fromDictionary(*entry));
    co_return processes;
}

Awaitable<ProcessControlClient> ProcessControlClient::create(RemoteServerClient& connection) {
    auto channel = co_await connection.makeChannel(std::string(serviceName));
    co_return ProcessControlClient(std::move(channel));
}

Awaitable<void> ProcessControlClient::killApp(std::int64_t pid) {
    std::vector<AuxValue> arguments{AuxValue::array(archive(PropertyList(pid)))};
    co_await channel_.callMethod(PropertyList("killPid:"), std::move(arguments), false);
}

std::optional<std::uint64_t> parseU64Value(const PropertyList& value) {
    if (const auto* text = value.string()) return parseUnsignedDecimal<std::uint64_t>(*text);
    if (const auto* integer = value.integer()) return integer->uint64();
    return std::nullopt;
}

std::optional<std::string> extractNsErrorMessage(const PropertyList& value) {
    const auto* error = value.dictionary();
    if (!error) return std::nullopt;
    const auto* userInfo = member(*error, "NSUserInfo");
    if (!userInfo || !userInfo->array()) {
        if (const auto* description = stringMember(*error, "NSLocalizedDescription")) return *description;
        return std::nullopt;
    }
    std::optional<std::string> description, reason;
    if (const auto* text = stringMember(*error, "NSLocalizedDescription")) description = *text;
    if (const auto* text = stringMember(*error, "NSLocalizedFailureReason")) reason = *text;
    for (const auto& element : *userInfo->array()) {
        const auto* entry = element.dictionary();
        if (!entry) continue;
        const auto* key = stringMember(*entry, "key");
        if (!key) continue;
        const auto* entryValue = member(*entry, "value");
        if (*key == "NSUnderlyingError") {
            // Nesting is bounded by the property list's own depth limit.
            if (entryValue)
                if (auto inner = extractNsErrorMessage(*entryValue)) return inner;
        } else if (*key == "NSLocalizedDescription") {
            if (entryValue && entryValue->string() && !description) description = *entryValue->string();
        } else if (*key == "NSLocalizedFailureReason") {
            if (entryValue && entryValue->string() && !reason) reason = *entryValue->string();
        }
    }
    if (description && reason) return *description + ": " + *reason;
    if (description) return description;
    return reason;
}

std::vector<EnergySample> EnergySample::fromBytes(std::span<const std::uint8_t> bytes) {
    auto root = decodeNkaIntKeys(bytes);
    const auto* entries = root.dictionary();
    if (!entries) throw QuellinkError::unexpectedResponse("energy response is not a dict");
    std::vector<EnergySample> samples;
    for (const auto& [key, value] : *entries) {
        const auto* entry = value.dictionary();
        if (!entry) continue;
        EnergySample sample;
        sample.pid = parseUnsignedDecimal<std::uint32_t>(key).value_or(0);
        sample.secondsSinceInitialQuery = saturatingSeconds(*entry);
        sample.energyCost = costOf(*entry, "energy.cost");
        sample.cpuCost = costOf(*entry, "energy.cpu.cost");
        sample.gpuCost = costOf(*entry, "energy.gpu.cost");
        sample.networkingCost = costOf(*entry, "energy.networking.cost");
        sample.displayCost = costOf(*entry, "energy.display.cost");
        sample.locationCost = costOf(*entry, "energy.location.cost");
        sample.appstateCost = costOf(*entry, "energy.appstate.cost");
        samples.push_back(sample);
    }
    return samples;
}

PropertyList decodeNkaIntKeys(std::span<const std::uint8_t> bytes) {
    PropertyList top;
    try {
        top = PropertyList::read(bytes);
    } catch (const std::exception& e) {
        throw QuellinkError::unexpectedResponse(std::string("plist parse error: ") + e.what());
    }
    const auto* archive = top.dictionary();
    if (!archive) throw QuellinkError::unexpectedResponse("NSKeyedArchive root is not a dict");
    const auto* objects = member(*archive, "$objects");
    if (!objects || !objects->array()) throw QuellinkError::unexpectedResponse("missing $objects");
    const auto* topEntry = member(*archive, "$top");
    if (!topEntry || !topEntry->dictionary()) throw QuellinkError::unexpectedResponse("missing $top");
    const auto* root = member(*topEntry->dictionary(), "root");
    if (!root || !root->uid()) throw QuellinkError::unexpectedResponse("missing $top.root UID");
    return decodeNkaObject(*objects->array(), root->uid()->value);
}

PropertyList decodeNkaObject(const PropertyList::Array& objects, std::uint64_t index) {
    return NkaDecoder(objects).decode(index, 0);
}

}  // namespace tolvane::quellink::dtx
