#include "protocols/remotepairing/RpPairingSocket.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "foundation/Base64.h"
#include "foundation/Json.h"
#include "foundation/Text.h"
#include "protocols/quellink/DebugText.h"
#include "protocols/quellink/IoError.h"
#include "protocols/quellink/Log.h"
#include "protocols/quellink/QuellinkError.h"

namespace tolvane::quellink::remotepairing {

namespace {

QuellinkError jsonError(const std::string& message) {
    return QuellinkError::lowerLayer(QuellinkError::Kind::Json, "Error(" + debugQuoted(message) + ")", message);
}

template <class Json>
Json toJsonOf(const PropertyList& value) {
    switch (value.kind()) {
        case PropertyList::Kind::dictionary: {
            Json object = Json::object();
            for (const auto& [key, element] : *value.dictionary()) object[key] = toJsonOf<Json>(element);
            return object;
        }
        case PropertyList::Kind::array: {
            Json array = Json::array();
            for (const auto& element : *value.array()) array.push_back(toJsonOf<Json>(element));
            return array;
        }
        case PropertyList::Kind::string: return *value.string();
        case PropertyList::Kind::boolean: return *value.boolean();
        case PropertyList::Kind::integer: {
            const auto& integer = *value.integer();
            if (integer.isNegative()) return static_cast<std::int64_t>(integer.bits());
            return integer.bits();
        }
        case PropertyList::Kind::real: return *value.real();
        case PropertyList::Kind::data: return base64Encode(*value.data());
        case PropertyList::Kind::date:
        case PropertyList::Kind::uid: break;
    }
    throw jsonError("a date or UID has no JSON form");
}

template <class Json>
PropertyList fromJsonOf(const Json& value) {
    if (value.is_object()) {
        PlistDictionary dictionary;
        for (auto it = value.begin(); it != value.end(); ++it) dictionary.set(it.key(), fromJsonOf<Json>(it.value()));
        return dictionary;
    }
    if (value.is_array()) {
        PropertyList::Array array;
        array.reserve(value.size());
        for (const auto& element : value) array.push_back(fromJsonOf<Json>(element));
        return array;
    }
    if (value.is_string()) return value.template get<std::string>();
    if (value.is_boolean()) return value.template get<bool>();
    if (value.is_number_unsigned()) return value.template get<std::uint64_t>();
    if (value.is_number_integer()) return value.template get<std::int64_t>();
    if (value.is_number_float()) return value.template get<double>();
    throw jsonError("null has no property-list form");
}

template <class Json>
std::string compact(const Json& value) {
    try {
        return value.dump();
    } catch (const nlohmann::json::exception& e) {
        throw jsonError(e.what());
    }
}

}  // namespace

namespace rppairing {

std::vector<std::uint8_t> frame(std::string_view jsonText) {
    if (jsonText.size() > rppairingMaxBody)
        throw jsonError(fmt::format("message of {} bytes exceeds the frame's 65535", jsonText.size()));
    std::vector<std::uint8_t> out;
    out.reserve(rppairingHeaderSize + jsonText.size());
    out.insert(out.end(), rppairingMagic.begin(), rppairingMagic.end());
    out.push_back(static_cast<std::uint8_t>(jsonText.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(jsonText.size()));
    out.insert(out.end(), jsonText.begin(), jsonText.end());
    return out;
}

nlohmann::json toJson(const PropertyList& value) { return toJsonOf<nlohmann::json>(value); }

PropertyList parseBody(std::string_view body) {
    nlohmann::json parsed;
    try {
        parsed = readJson(body, true);
    } catch (const nlohmann::json::exception& e) {
        throw jsonError(e.what());
    }
    return fromJsonOf(parsed);
}

const PropertyList* find(const PropertyList& value, std::initializer_list<const char*> keys) {
    const PropertyList* at = &value;
    for (const char* key : keys) {
        const auto* dictionary = at->dictionary();
        at = dictionary ? dictionary->find(key) : nullptr;
        if (!at) return nullptr;
    }
    return at;
}

PropertyList plainPayload(PropertyList body) {
    if (const auto* payload = find(body, {"message", "plain", "_0"})) return PropertyList(*payload);
    return body;
}

nlohmann::json plainEnvelope(const PropertyList& payload, const std::string& sender, std::uint64_t sequenceNumber) {
    return {{"message", {{"plain", {{"_0", toJson(payload)}}}}},
            {"originatedBy", sender},
            {"sequenceNumber", sequenceNumber}};
}

nlohmann::json encryptedEnvelope(std::span<const std::uint8_t> ciphertext, const std::string& sender,
                                 std::uint64_t sequenceNumber) {
    return {{"message", {{"streamEncrypted", {{"_0", base64Encode(ciphertext)}}}}},
            {"originatedBy", sender},
            {"sequenceNumber", sequenceNumber}};
}

std::string orderedJsonText(const PropertyList& value) { return compact(toJsonOf<nlohmann::ordered_json>(value)); }

PropertyList parseOrderedJson(std::string_view text) {
    try {
        // The house reader bounds the nesting; the ordered parse keeps the
        // members' order.
        readJson(text, true);
        return fromJsonOf(nlohmann::ordered_json::parse(text));
    } catch (const nlohmann::json::exception& e) {
        throw QuellinkError(QuellinkError::Kind::InternalError, std::string(e.what()));
    } catch (const QuellinkError& e) {
        throw QuellinkError(QuellinkError::Kind::InternalError, std::string(e.text()));
    }
}

}  // namespace rppairing

RpPairingSocket::RpPairingSocket(OwnedStream stream, std::string sender)
    : stream_(std::move(stream)), sender_(std::move(sender)) {}

Awaitable<void> RpPairingSocket::sendRppairing(const nlohmann::json& value) {
    auto bytes = rppairing::frame(compact(value));
    try {
        co_await writeAll(*stream_, bytes);
        co_await stream_->flush();
    } catch (const IoError& e) {
        throw QuellinkError::socket(e);
    }
}

Awaitable<void> RpPairingSocket::sendPlain(const PropertyList& payload, std::uint64_t sequenceNumber) {
    auto envelope = rppairing::plainEnvelope(payload, sender_, sequenceNumber);
    co_await sendRppairing(envelope);
}

Awaitable<void> RpPairingSocket::sendEncrypted(std::span<const std::uint8_t> ciphertext, std::uint64_t sequenceNumber) {
    auto envelope = rppairing::encryptedEnvelope(ciphertext, sender_, sequenceNumber);
    co_await sendRppairing(envelope);
}

Awaitable<PropertyList> RpPairingSocket::recvPlain() {
    std::array<std::uint8_t, rppairingHeaderSize> header{};
    std::vector<std::uint8_t> body;
    try {
        co_await readExact(*stream_, header);
        // The length field is 16 bits wide, so a body is at most 64 KiB.
        body.resize(static_cast<std::size_t>(header[9]) << 8 | header[10]);
        co_await readExact(*stream_, body);
    } catch (const IoError& e) {
        throw QuellinkError::socket(e);
    }
    std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
    if (log::enabled(log::Level::debug)) {
        log::debug(fmt::format("recv_rppairing: {} json bytes", body.size()));
        log::debug("recv_rppairing payload: " + text::fromBytesLossy(text));
    }
    co_return rppairing::plainPayload(rppairing::parseBody(text));
}

}  // namespace tolvane::quellink::remotepairing
