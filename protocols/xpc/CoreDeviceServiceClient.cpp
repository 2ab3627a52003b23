#include "CoreDeviceServiceClient.h"

#include <charconv>

#include "foundation/Text.h"
#include "foundation/Uuid.h"
#include "protocols/quellink/Log.h"
#include "protocols/quellink/Quellink.h"
#include "protocols/quellink/ServiceErrors.h"

namespace tolvane::quellink::coredevice {

namespace {

QuellinkError coreDeviceFailure(CoreDeviceErrorKind kind, std::string text) {
    return coreDeviceError(CoreDeviceError{kind, std::move(text)});
}

// The canonical lower-case text of a fresh version-4 UUID.
std::string freshIdentifier() { return text::lowercased(Uuid::random().string()); }

// A version piece as a number: an optional "+", then digits only, within
// 64 bits.
std::optional<std::uint64_t> versionComponent(std::string_view piece) {
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    return value;
}

xpc::XPCDictionary dictionaryInput(const PropertyList& input) {
    if (!input.dictionary()) throw coreDeviceFailure(CoreDeviceErrorKind::MalformedField, "(input)");
    return std::move(xpc::XPCObject::fromPlist(input)).intoXpcDict();
}

}  // namespace

xpc::XPCDictionary createXpcVersionFromString(std::string_view version) {
    xpc::XPCObject::Array components;
    std::size_t start = 0;
    while (true) {
        const auto dot = version.find('.', start);
        const auto piece = version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (auto number = versionComponent(piece)) components.emplace_back(*number);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    xpc::XPCDictionary out;
    out.set("originalComponentsCount", xpc::XPCObject(static_cast<std::int64_t>(components.size())));
    out.set("components", xpc::XPCObject(std::move(components)));
    out.set("stringValue", xpc::XPCObject(version));
    return out;
}

xpc::XPCDictionary buildStreamingInput(xpc::XPCObject input, const tolvane::Uuid& sideChannel) {
    xpc::XPCDictionary proxy;
    proxy.set("sideChannel", xpc::XPCObject(sideChannel));
    xpc::XPCDictionary out;
    out.set("actualInput", std::move(input));
    out.set("streamProxy", xpc::XPCObject(std::move(proxy)));
    return out;
}

xpc::XPCDictionary buildEnvelope(std::optional<std::string_view> feature, xpc::XPCDictionary input,
                                 std::optional<std::string_view> action, std::int64_t protocolVersion) {
    xpc::XPCDictionary envelope;
    envelope.set(std::string(keys::protocolVersion), xpc::XPCObject(protocolVersion));
    envelope.set(std::string(keys::action), xpc::XPCObject(xpc::XPCDictionary()));
    envelope.set(std::string(keys::version), xpc::XPCObject(createXpcVersionFromString(coreDeviceVersion)));
    envelope.set(std::string(keys::deviceIdentifier), xpc::XPCObject(freshIdentifier()));
    if (feature) envelope.set(std::string(keys::featureIdentifier), xpc::XPCObject(*feature));
    envelope.set(std::string(keys::input), xpc::XPCObject(std::move(input)));
    envelope.set(std::string(keys::invocationIdentifier), xpc::XPCObject(freshIdentifier()));
    if (action) envelope.set(std::string(keys::actionIdentifier), xpc::XPCObject(*action));
    return envelope;
}

StreamResponse parseStreamResponse(PropertyList message) {
    auto* dict = message.dictionary();
    if (!dict) throw coreDeviceFailure(CoreDeviceErrorKind::MalformedField, "(root)");
    auto* statusValue = dict->find(keys::sideChannelStatus);
    if (!statusValue) {
        if (const auto* error = dict->find(keys::error))
            throw coreDeviceFailure(CoreDeviceErrorKind::DeviceError, compactText(*error));
        throw coreDeviceFailure(CoreDeviceErrorKind::MissingField, "sideChannelStatus");
    }
    const auto* status = statusValue->dictionary();
    if (!status) throw coreDeviceFailure(CoreDeviceErrorKind::MalformedField, "sideChannelStatus");
    if (const auto* error = status->find("receivedError"))
        throw coreDeviceFailure(CoreDeviceErrorKind::DeviceError, compactText(*error));
    if (status->contains("finishStreaming")) return StreamEnd{};
    const auto* pushing = status->find("pushing");
    if (!pushing || !pushing->dictionary()) throw coreDeviceFailure(CoreDeviceErrorKind::MissingField, "pushing");
    const auto* elements = pushing->dictionary()->find("elements");
    if (!elements || !elements->array()) throw coreDeviceFailure(CoreDeviceErrorKind::MalformedField, "elements");
    return *elements->array();
}

// ---- the client ----

CoreDeviceServiceClient::CoreDeviceServiceClient(xpc::RemoteXpcClient inner) : inner_(std::move(inner)) {}

Awaitable<CoreDeviceServiceClient> CoreDeviceServiceClient::create(OwnedStream stream) {
    auto inner = co_await xpc::RemoteXpcClient::create(std::move(stream));
    co_await inner.doHandshake();
    co_return CoreDeviceServiceClient(std::move(inner));
}

Awaitable<PropertyList> CoreDeviceServiceClient::invokeInner(std::optional<std::string_view> feature,
                                                             std::optional<xpc::XPCDictionary> input,
                                                             std::optional<std::string_view> action) {
    const std::int64_t protocolVersion = action ? 2 : 0;
    auto envelope = buildEnvelope(feature, input ? std::move(*input) : xpc::XPCDictionary(), action, protocolVersion);
    co_await inner_.sendObject(xpc::XPCObject(std::move(envelope)), true);
    auto reply = co_await inner_.recvFromChannel(xpc::RemoteXpcClient::replyStream);
    auto* dict = reply.dictionary();
    if (!dict) {
        log::warning("XPC response was not a dictionary");
        throw coreDeviceFailure(CoreDeviceErrorKind::MalformedField, "(root)");
    }
    if (auto* output = dict->find(keys::output)) co_return std::move(*output);
    if (log::enabled(log::Level::warning))
        log::warning("XPC response did not have an output: " + compactText(reply));
    if (const auto* error = dict->find(keys::error))
        throw coreDeviceFailure(CoreDeviceErrorKind::DeviceError, compactText(*error));
    throw coreDeviceFailure(CoreDeviceErrorKind::MissingField, std::string(keys::output));
}

Awaitable<PropertyList> CoreDeviceServiceClient::invoke(std::string_view feature,
                                                        std::optional<xpc::XPCDictionary> input) {
    co_return co_await invokeInner(feature, std::move(input), std::nullopt);
}

Awaitable<PropertyList> CoreDeviceServiceClient::invokeWithPlist(std::string_view feature, const PropertyList& input) {
    co_return co_await invokeInner(feature, dictionaryInput(input), std::nullopt);
}

Awaitable<PropertyList> CoreDeviceServiceClient::invokeActionWithPlist(std::string_view action,
                                                                       const PropertyList& input) {
    co_return co_await invokeInner(std::nullopt, dictionaryInput(input), action);
}

Awaitable<PropertyList> CoreDeviceServiceClient::invokeWithAction(std::string_view feature, std::string_view action,
                                                                  xpc::XPCDictionary input) {
    co_return co_await invokeInner(feature, std::move(input), action);
}

Awaitable<PropertyList> CoreDeviceServiceClient::invokeWithPlistAction(std::string_view feature, std::string_view action,
                                                                       const PropertyList& input) {
    co_return co_await invokeInner(feature, dictionaryInput(input), action);
}

CoreDeviceStream CoreDeviceServiceClient::invokeStreamingAction(std::string feature, std::optional<std::string> action,
                                                                xpc::XPCObject input) {
    return CoreDeviceStream(*this, std::move(feature), std::move(action), std::move(input));
}

// ---- streams ----

CoreDeviceStream::CoreDeviceStream(CoreDeviceServiceClient& client, std::string feature,
                                   std::optional<std::string> action, xpc::XPCObject input)
    : client_(&client), feature_(std::move(feature)), action_(std::move(action)), input_(std::move(input)) {}

Awaitable<std::optional<PropertyList>> CoreDeviceStream::next() {
    if (state_ == State::notStarted) {
        state_ = State::finished;  // until the request is out
        auto streamingInput = buildStreamingInput(std::move(*input_), Uuid::random());
        input_.reset();
        auto envelope = buildEnvelope(feature_, std::move(streamingInput),
                                      action_ ? std::optional<std::string_view>(*action_) : std::nullopt, 2);
        co_await client_->remoteXpc().sendObject(xpc::XPCObject(std::move(envelope)), true);
        state_ = State::streaming;
    }
    while (state_ == State::streaming) {
        if (!pending_.empty()) {
            auto value = std::move(pending_.front());
            pending_.pop_front();
            co_return value;
        }
        state_ = State::finished;  // unless a message says more is coming
        auto message = co_await client_->remoteXpc().recvFromChannel(xpc::RemoteXpcClient::replyStream);
        auto response = parseStreamResponse(std::move(message));
        if (std::holds_alternative<StreamEnd>(response)) co_return std::nullopt;
        for (auto& value : std::get<PropertyList::Array>(response)) pending_.push_back(std::move(value));
        state_ = State::streaming;
    }
    co_return std::nullopt;
}

}  // namespace tolvane::quellink::coredevice
